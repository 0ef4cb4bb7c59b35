// Processes on Windows: process handles stay bound to their process, so a reused
// id is never mistaken for it; programs start through CreateProcessW.

#include "platform/process.h"

#include <algorithm>
#include <limits>

#include "platform/exception.h"
#include "platform/win32/wide.h"

namespace olm::platform {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using TClock = std::chrono::steady_clock;

fs::path ExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) throw EOSError::FromCode(static_cast<int>(::GetLastError()));
    // A buffer that is too small is filled and its full size returned, so only a shorter length
    // proves that the path fitted. A path of 260 characters fills the first buffer and is read
    // again with 520.
    if (length < path.size()) {
      path.resize(length);
      return fs::path(path);
    }
    path.resize(path.size() * 2);
  }
}

fs::path ProgramFolder() { return ExecutablePath().parent_path(); }

TProcessId CurrentProcessId() { return ::GetCurrentProcessId(); }

std::optional<TProcessHandle> TProcessHandle::Open(TProcessId pid) {
  // Checked before the cast to 32 bits, which would turn 4294967300 into 4 and open an unrelated
  // process.
  if (pid <= 0 || pid > std::numeric_limits<DWORD>::max()) return std::nullopt;
  const HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return std::nullopt;  // gone, or never there
  DWORD code = 0;
  // A process object outlives its process while someone holds a handle, so opening it proves
  // nothing. A process that ended with the very code STILL_ACTIVE passes this test, but Wait then
  // reports it ended at once.
  if (::GetExitCodeProcess(process, &code) && code != STILL_ACTIVE &&
      ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
    ::CloseHandle(process);
    return std::nullopt;  // has ended; only its handle lives on
  }
  return TProcessHandle(pid, TFileHandle(win32::NativeOf(process)));
}

std::optional<TProcessHandle> TProcessHandle::OpenPolling(TProcessId pid) { return Open(pid); }

TWaitResult TProcessHandle::Wait(milliseconds timeout) const {
  if (!FProcess.Valid()) return TWaitResult::Ended;
  // A negative timeout becomes a plain check. The upper limit stays one below INFINITE, so a huge
  // timeout cannot turn into an endless wait.
  const auto wait = static_cast<DWORD>(std::clamp<milliseconds::rep>(timeout.count(), 0, INFINITE - 1));
  const DWORD result = ::WaitForSingleObject(win32::HandleOf(FProcess.Native()), wait);
  if (result == WAIT_OBJECT_0) return TWaitResult::Ended;
  if (result == WAIT_TIMEOUT) return TWaitResult::Timeout;
  throw EOSError::FromCode(static_cast<int>(::GetLastError()), "\rWaitForSingleObject " + std::to_string(FPid));
}

TWaitResult TProcessHandle::PollWait(milliseconds timeout) const { return Wait(timeout); }

// Waits in slices so that `between` can run on the calling thread. With a timeout of 250 ms and a
// slice of 100 ms the waits are about 100, 100 and 50, with `between` after the first two. `slice`
// must not be negative, as std::clamp needs ordered bounds.
TWaitResult TProcessHandle::Wait(milliseconds timeout, milliseconds slice,
                                 const std::function<void()>& between) const {
  const auto deadline = TClock::now() + timeout;
  while (true) {
    // Rounded up, so 0.4 ms left waits 1 ms instead of spinning with zero waits until the
    // deadline.
    const auto left = std::chrono::ceil<milliseconds>(deadline - TClock::now());
    if (Wait(std::clamp(left, milliseconds(0), slice)) == TWaitResult::Ended) return TWaitResult::Ended;
    // Tested after the wait, so even a zero timeout looks at the process once, and `between` does
    // not run once time is up.
    if (TClock::now() >= deadline) return TWaitResult::Timeout;
    if (between) between();
  }
}

// If Open gives no handle, the answer is Ended without any wait.
TWaitResult WaitForProcess(TProcessId pid, milliseconds timeout) {
  const std::optional<TProcessHandle> handle = TProcessHandle::Open(pid);
  return handle ? handle->Wait(timeout) : TWaitResult::Ended;
}

TWaitResult WaitForProcess(TProcessId pid, milliseconds timeout, milliseconds slice,
                           const std::function<void()>& between) {
  const std::optional<TProcessHandle> handle = TProcessHandle::Open(pid);
  return handle ? handle->Wait(timeout, slice, between) : TWaitResult::Ended;
}

namespace {

// The command line of CreateProcessW: the program quoted, then the argument line as
// SwitchLine wrote it (its quoting rules are the ones the program's own parser reads).
std::wstring CommandLineOf(const fs::path& program, std::string_view argumentLine) {
  std::wstring line = L"\"" + program.wstring() + L"\"";
  if (!argumentLine.empty()) line += L" " + win32::Wide(argumentLine);
  return line;
}

}  // namespace

TProcessId StartDetached(const fs::path& program, std::string_view argumentLine, const fs::path& workingDir) {
  const fs::path absolute = fs::absolute(program);
  // Not const: CreateProcessW may write into the command line buffer.
  std::wstring commandLine = CommandLineOf(absolute, argumentLine);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  const std::wstring folder = workingDir.empty() ? std::wstring() : workingDir.wstring();
  // No handles are inherited. The null environment passes ours on, and a null folder starts the
  // program in our current one.
  if (!::CreateProcessW(absolute.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &started))
    throw EOSError::FromCode(static_cast<int>(::GetLastError()), "\r" + win32::Utf8(absolute.wstring()));
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  // Closing both handles does not end the program. The caller gets only the id, which the system
  // may reuse after the program has ended.
  return started.dwProcessId;
}

}  // namespace olm::platform
