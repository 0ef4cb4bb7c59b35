#pragma once
// Our texts are UTF-8; the Win32 W functions take and give UTF-16. The
// conversion happens here and nowhere else.
//
// Threads: any.

#include <string>
#include <string_view>

#include "updater/ui/win32/win32_api.h"

namespace olm::ui::win32 {

std::wstring Wide(std::string_view text);
std::string Utf8(std::wstring_view text);

// The system's line breaks ("\r\n", or a lone "\r" or "\n") as an edit control
// or a static control shows them: "\r\n".
std::wstring DisplayText(std::string_view text);

// The text of a window (a control's caption, an edit's contents) as UTF-8.
std::string WindowText(HWND window);
void SetWindowText(HWND window, std::string_view text);

}  // namespace olm::ui::win32
