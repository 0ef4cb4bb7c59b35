// The spool file on Windows: a temporary file deleted by the system when closed.

#include "platform/spool_file.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/exception.h"
#include "platform/file_system.h"
#include "platform/runtime_dir.h"
#include "platform/win32/wide.h"

namespace olm::platform {

namespace {

TFileHandle OpenUnnamed(const std::filesystem::path& folder) {
  static std::atomic<unsigned> counter{0};
  const std::wstring name = (folder / ("spool-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                       std::to_string(counter++))).wstring();
  const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw EOSError::FromCode(static_cast<int>(::GetLastError()), "\r\n" + win32::Utf8(name));
  return TFileHandle(win32::NativeOf(file));
}

}  // namespace

TSpoolFile::TSpoolFile() : FFile(OpenUnnamed(PrivateTempFolder())) {}

TSpoolFile::~TSpoolFile() = default;

void TSpoolFile::Append(const char* data, std::size_t size) {
  if (const std::error_code ec = WriteAllAt(FFile, std::string_view(data, size), FSize))
    throw EOSError::FromCode(ec.value());
  FSize += size;
}

std::string TSpoolFile::ReadAll() const {
  std::string text;
  if (const std::error_code ec = ReadRangeOf(FFile, 0, FSize, text)) throw EOSError::FromCode(ec.value());
  return text;
}

// Handles and sockets have no per-process limit worth raising; the C runtime's
// streams have, and are raised to its most.
std::size_t RaiseOpenFileLimit() {
  ::_setmaxstdio(8192);
  return static_cast<std::size_t>(::_getmaxstdio());
}

}  // namespace olm::platform
