/*
 * Converts text on its way into and out of windows. Both converters call the system twice, first
 * for the length and then to fill a string of that length. SetWindowText also rewrites line
 * breaks, while WindowText returns them as the window gives them.
 */
#include "updater/ui/win32/win32_text.h"

namespace olm::ui::win32 {

std::wstring Wide(std::string_view text) {
  // The system call treats a length of 0 as an error, so empty text never reaches it.
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring result(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, result.data(), length);
  return result;
}

std::string Utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, result.data(), length, nullptr, nullptr);
  return result;
}

std::wstring DisplayText(std::string_view text) {
  const std::wstring wide = Wide(text);
  std::wstring result;
  result.reserve(wide.size() + 8);
  for (size_t i = 0; i < wide.size(); ++i) {
    const wchar_t c = wide[i];
    if (c == L'\r') {
      result += L"\r\n";
      // Steps over the second half of a pair: "a\r\nb" keeps one break, while "a\n\nb" gets two.
      if (i + 1 < wide.size() && wide[i + 1] == L'\n') ++i;
    } else if (c == L'\n') {
      result += L"\r\n";
    } else {
      result += c;
    }
  }
  return result;
}

std::string WindowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  // The extra place takes the terminating null; the copied count leaves it out, so the resize cuts
  // it off.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<size_t>(copied));
  return Utf8(text);
}

void SetWindowText(HWND window, std::string_view text) {
  SetWindowTextW(window, DisplayText(text).c_str());
}

}  // namespace olm::ui::win32
