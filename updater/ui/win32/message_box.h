#pragma once
// The system's standard message box with Russian button captions ("OK",
// "Отмена", "Да", "Нет"), whatever the language of the system: the program
// speaks Russian in every window.
//
// Threads: main thread only.

#include <cstdint>
#include <string>

#include "updater/ui/win32/win32_api.h"

namespace olm::ui::win32 {

// MessageBoxW with `flags` (the system's MB_ values); without `owner` the box is
// modal for all windows of the thread. Returns the pressed button's identifier.
int ShowMessageBox(HWND owner, const std::string& caption, const std::string& text, UINT flags);

}  // namespace olm::ui::win32
