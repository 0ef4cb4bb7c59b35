#pragma once
// Processes: our own identity, waiting for another process to end, and starting a
// program detached from us.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_handle.h"

namespace olm::platform {

// A process id of the system (a pid on POSIX, a process id on Windows); wide
// enough for either, so that a number from a command line is checked, not cut.
using TProcessId = std::int64_t;

// The path of the running executable (/proc/self/exe on Linux) and its folder.
std::filesystem::path ExecutablePath();
std::filesystem::path ProgramFolder();
TProcessId CurrentProcessId();

enum class TWaitResult { Ended, Timeout };

// A handle that stays bound to one process, so that a reused process id cannot be
// mistaken for it (a process handle on Windows; a pidfd on Linux, or where the kernel
// lacks pidfds, kill(pid, 0) polling that also counts a zombie as ended). Movable;
// use from one thread at a time.
class TProcessHandle {
 public:
  // Nothing when no process `pid` exists (it has ended) or pid is not positive.
  static std::optional<TProcessHandle> Open(TProcessId pid);
  // Opens a handle that always polls; for the case that pidfds are missing.
  static std::optional<TProcessHandle> OpenPolling(TProcessId pid);

  TProcessHandle(TProcessHandle&& other) noexcept = default;
  TProcessHandle& operator=(TProcessHandle&& other) noexcept = default;
  TProcessHandle(const TProcessHandle&) = delete;
  TProcessHandle& operator=(const TProcessHandle&) = delete;
  ~TProcessHandle() = default;

  TProcessId Pid() const { return FPid; }
  // Waits up to `timeout` for the process to end (a zombie has ended).
  TWaitResult Wait(std::chrono::milliseconds timeout) const;
  // Waits in slices of at most `slice`, calling `between` after every slice but the
  // last that ended without the process ending, so that a user interface can
  // process its messages. An exception of `between` ends the wait and propagates.
  TWaitResult Wait(std::chrono::milliseconds timeout, std::chrono::milliseconds slice,
                   const std::function<void()>& between) const;

 private:
  TProcessHandle(TProcessId pid, TFileHandle process) : FPid(pid), FProcess(std::move(process)) {}
  TWaitResult PollWait(std::chrono::milliseconds timeout) const;

  TProcessId FPid;
  TFileHandle FProcess;  // nothing: polling
};

// Waits up to `timeout` for process `pid` to end; a process that does not exist
// counts as ended.
TWaitResult WaitForProcess(TProcessId pid, std::chrono::milliseconds timeout);
// The same in slices with a callback between them (see TProcessHandle::Wait).
TWaitResult WaitForProcess(TProcessId pid, std::chrono::milliseconds timeout,
                           std::chrono::milliseconds slice, const std::function<void()>& between);

// The argument-line rules of the command line: parameters separated by single
// spaces; a parameter that is empty or contains a space, a control character (codes
// up to 32, and 127) or a double quote is enclosed in double quotes with every inner
// double quote doubled. A list of one empty parameter gives "\"\"", an empty list an
// empty text. SplitArgumentLine(JoinArgumentLine(x)) == x for every list.
std::string JoinArgumentLine(const std::vector<std::string>& params);
// Splits a line by the rules above. Blanks (space, tab) outside quotes separate
// parameters, runs of them count as one. A double quote opens a quoted section
// anywhere in a parameter; inside it "" stands for one quote and a single quote
// closes it; an unterminated section runs to the end of the line.
std::vector<std::string> SplitArgumentLine(std::string_view line);

// Starts `program` with the parameters of `argumentLine` (SplitArgumentLine) in
// `workingDir` (empty: ours), detached: in a session of its own, standard input from
// /dev/null, default signal handling and an empty signal mask, no descriptors of ours
// beyond standard output and error, and reparented so that no zombie is left with
// us. A relative `program` is taken relative to our current folder. Returns the
// process id of the started program. Raises EOSError (suffix CR + the path) when the
// working folder cannot be entered or the program cannot be executed.
TProcessId StartDetached(const std::filesystem::path& program, std::string_view argumentLine,
                    const std::filesystem::path& workingDir = {});

}  // namespace olm::platform
