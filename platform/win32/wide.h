#pragma once
// UTF-8 <-> UTF-16 at the Win32 boundary: every call of this folder goes through
// the W functions with the texts converted here, never through the ANSI ones.

#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>

namespace olm::platform::win32 {

inline std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

inline std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr,
                        nullptr);
  return utf8;
}

// The calling thread's last Win32 error.
inline std::error_code LastError() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

inline HANDLE HandleOf(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }
inline std::intptr_t NativeOf(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

}  // namespace olm::platform::win32
