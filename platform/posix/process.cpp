#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>
#include <utility>

#include "platform/exception.h"
#include "platform/posix/unique_fd.h"

extern char** environ;

namespace olm::platform {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using TClock = std::chrono::steady_clock;

fs::path ExecutablePath() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (!error) return path;
  // Without /proc (a chroot or container that does not mount it) the kernel still
  // hands every program the name it was started by.
  if (const auto* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN)); started && *started) {
    std::error_code resolved;
    fs::path canonical = fs::canonical(started, resolved);
    if (!resolved) return canonical;
  }
  throw EOSError::FromCode(error.value(), "\r/proc/self/exe");
}

fs::path ProgramFolder() { return ExecutablePath().parent_path(); }

TProcessId CurrentProcessId() { return getpid(); }

// ---------------------------------------------------------------------------
// Waiting

namespace {

// A zombie has ended although kill(pid, 0) still finds it.
bool IsZombie(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t nameEnd = text.rfind(')');  // the command name may hold anything
  return nameEnd != std::string::npos && nameEnd + 2 < text.size() && text[nameEnd + 2] == 'Z';
}

// Through syscall(): the glibc wrapper's header lacks C linkage for C++ callers.
int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0U)); }

bool IsRunning(pid_t pid) { return (kill(pid, 0) == 0 || errno == EPERM) && !IsZombie(pid); }

int PollMilliseconds(TClock::time_point deadline) {
  const auto left = std::chrono::ceil<milliseconds>(deadline - TClock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 1'000'000));
}

// A number that no process of this system can have.
bool IsImpossiblePid(TProcessId pid) { return pid <= 0 || pid > std::numeric_limits<pid_t>::max(); }

}  // namespace

std::optional<TProcessHandle> TProcessHandle::Open(TProcessId id) {
  if (IsImpossiblePid(id)) return std::nullopt;
  const auto pid = static_cast<pid_t>(id);
  const int fd = PidfdOpen(pid);
  if (fd >= 0) return TProcessHandle(pid, TFileHandle(fd));
  if (errno == ESRCH) return std::nullopt;
  if (errno == ENOSYS || errno == EPERM) return OpenPolling(pid);  // old kernel or filtered
  throw EOSError::Last("\rpidfd_open " + std::to_string(pid));
}

std::optional<TProcessHandle> TProcessHandle::OpenPolling(TProcessId pid) {
  if (IsImpossiblePid(pid) || (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) return std::nullopt;
  return TProcessHandle(pid, TFileHandle());
}

TWaitResult TProcessHandle::Wait(milliseconds timeout) const {
  if (!FProcess.Valid()) return PollWait(timeout);
  const auto deadline = TClock::now() + timeout;
  for (;;) {
    pollfd entry{posix::FdOf(FProcess), POLLIN, 0};
    const int ready = poll(&entry, 1, PollMilliseconds(deadline));
    if (ready > 0) return TWaitResult::Ended;
    if (ready == 0 && TClock::now() >= deadline) return TWaitResult::Timeout;
    if (ready < 0 && errno != EINTR) throw EOSError::Last("\rpoll pidfd " + std::to_string(FPid));
  }
}

// Polls with growing pauses (1 ms up to 50 ms) until the process is gone.
TWaitResult TProcessHandle::PollWait(milliseconds timeout) const {
  const auto deadline = TClock::now() + timeout;
  milliseconds pause(1);
  for (;;) {
    if (!IsRunning(static_cast<pid_t>(FPid))) return TWaitResult::Ended;
    const auto now = TClock::now();
    if (now >= deadline) return TWaitResult::Timeout;
    std::this_thread::sleep_for(std::min<TClock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, milliseconds(50));
  }
}

TWaitResult TProcessHandle::Wait(milliseconds timeout, milliseconds slice,
                                 const std::function<void()>& between) const {
  const auto deadline = TClock::now() + timeout;
  slice = std::max(slice, milliseconds(1));
  for (;;) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - TClock::now());
    if (Wait(std::clamp(left, milliseconds(0), slice)) == TWaitResult::Ended) return TWaitResult::Ended;
    if (TClock::now() >= deadline) return TWaitResult::Timeout;
    if (between) between();
  }
}

TWaitResult WaitForProcess(TProcessId pid, milliseconds timeout) {
  const auto handle = TProcessHandle::Open(pid);
  return handle ? handle->Wait(timeout) : TWaitResult::Ended;
}

TWaitResult WaitForProcess(TProcessId pid, milliseconds timeout, milliseconds slice,
                           const std::function<void()>& between) {
  const auto handle = TProcessHandle::Open(pid);
  return handle ? handle->Wait(timeout, slice, between) : TWaitResult::Ended;
}

// ---------------------------------------------------------------------------
// Detached start

namespace {

// What the children report through the close-on-exec pipe. A successful exec closes
// the pipe without a failure report.
enum TStartStage : std::int32_t { kStarted, kForkFailed, kInputFailed, kChdirFailed, kExecFailed };

struct TStartReport {
  std::int32_t Stage;
  std::int32_t Value;  // the program's pid for kStarted, errno otherwise
};

// Everything the children need, prepared before fork: after fork in a threaded
// process only async-signal-safe calls are allowed, so nothing may allocate.
struct TStartPlan {
  std::string Program;
  std::string WorkingDir;
  std::vector<std::string> Args;
  std::vector<char*> Argv;
  int ReportFd = -1;
  int FdLimit = 0;  // for marking descriptors close-on-exec without close_range
};

void Report(int fd, TStartStage stage, int value) {
  const TStartReport report{stage, value};
  [[maybe_unused]] const ssize_t written = write(fd, &report, sizeof report);
}

// Puts the signal state back to what a freshly started program expects.
void ResetSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  for (int signo = 1; signo < NSIG; ++signo) sigaction(signo, &action, nullptr);  // errors: KILL, STOP
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

void MarkDescriptorsCloseOnExec(int fdLimit) {
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  for (int fd = 3; fd < fdLimit; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

[[noreturn]] void RunProgram(const TStartPlan& plan) {
  ResetSignals();
  const int input = open("/dev/null", O_RDONLY);
  if (input < 0 || dup2(input, STDIN_FILENO) < 0) {
    Report(plan.ReportFd, kInputFailed, errno);
    _exit(127);
  }
  if (input != STDIN_FILENO) close(input);
  MarkDescriptorsCloseOnExec(plan.FdLimit);
  if (!plan.WorkingDir.empty() && chdir(plan.WorkingDir.c_str()) != 0) {
    Report(plan.ReportFd, kChdirFailed, errno);
    _exit(127);
  }
  execve(plan.Program.c_str(), plan.Argv.data(), environ);
  Report(plan.ReportFd, kExecFailed, errno);
  _exit(127);
}

// The middle child: a new session, then the program in a grandchild, and leave at
// once so that init adopts the grandchild and reaps it.
[[noreturn]] void RunMiddle(const TStartPlan& plan) {
  setsid();
  const pid_t program = fork();
  if (program == 0) RunProgram(plan);
  if (program < 0)
    Report(plan.ReportFd, kForkFailed, errno);
  else
    Report(plan.ReportFd, kStarted, program);
  _exit(0);
}

TStartPlan MakeStartPlan(const fs::path& program, std::string_view argumentLine,
                         const fs::path& workingDir) {
  TStartPlan plan;
  plan.Program = fs::absolute(program).string();
  plan.WorkingDir = workingDir.string();
  // Built front to back: inserting the program name in front of the split arguments
  // would shift every string, and GCC 12 at -O3 then warns of a null dereference
  // inside std::string that cannot happen.
  std::vector<std::string> arguments = SplitArgumentLine(argumentLine);
  plan.Args.reserve(arguments.size() + 1);
  plan.Args.push_back(plan.Program);
  std::move(arguments.begin(), arguments.end(), std::back_inserter(plan.Args));
  for (std::string& arg : plan.Args) plan.Argv.push_back(arg.data());
  plan.Argv.push_back(nullptr);
  rlimit limit{};
  plan.FdLimit = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                     ? static_cast<int>(limit.rlim_cur)
                     : 65536;
  return plan;
}

// Reads every report until the last writer has gone. Reports are written whole
// (a pipe write of this size is atomic).
std::vector<TStartReport> ReadReports(int fd) {
  std::vector<TStartReport> reports;
  TStartReport report{};
  for (;;) {
    const ssize_t got = read(fd, &report, sizeof report);
    if (got == static_cast<ssize_t>(sizeof report))
      reports.push_back(report);
    else if (got >= 0 || errno != EINTR)
      return reports;
  }
}

}  // namespace

TProcessId StartDetached(const fs::path& program, std::string_view argumentLine, const fs::path& workingDir) {
  TStartPlan plan = MakeStartPlan(program, argumentLine, workingDir);
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw EOSError::Last("\r" + plan.Program);
  plan.ReportFd = pipeFds[1];
  const pid_t middle = fork();
  if (middle == 0) {
    close(pipeFds[0]);
    RunMiddle(plan);
  }
  const int forkError = errno;
  close(pipeFds[1]);
  if (middle < 0) {
    close(pipeFds[0]);
    throw EOSError::FromCode(forkError, "\r" + plan.Program);
  }
  const std::vector<TStartReport> reports = ReadReports(pipeFds[0]);
  close(pipeFds[0]);
  while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_t started = -1;
  for (const TStartReport& report : reports) {
    switch (report.Stage) {
      case kStarted:
        started = report.Value;
        break;
      case kChdirFailed:
        throw EOSError::FromCode(report.Value, "\r" + plan.WorkingDir);
      case kInputFailed:
        throw EOSError::FromCode(report.Value, "\r/dev/null");
      default:
        throw EOSError::FromCode(report.Value, "\r" + plan.Program);
    }
  }
  if (started < 0) throw EOSError::FromCode(ECHILD, "\r" + plan.Program);  // the middle child died
  return started;
}

}  // namespace olm::platform
