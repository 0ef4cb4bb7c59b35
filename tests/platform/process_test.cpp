/*
 * Exercises argument lines, waiting for a process by pid, and starting a program detached. The
 * waiting tests run against both ways of opening a handle and mostly hold a forked child on a
 * pipe, so that the parent decides when it exits. The main start test launches the helper program,
 * which writes a record of its own state to a file, and compares that record with what the parent
 * knows. Tests have to reap the children they fork, because that start test expects this process
 * to have no child left.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "platform/exception.h"
#include "tests/platform/fixtures/fixtures.h"
#include "tests/support/temp_dir.h"

namespace olm::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TParams = std::vector<std::string>;
using test::ForkChild;
using test::ReapChild;
using test::TPipe;

// ---------------------------------------------------------------------------
// Argument lines

TEST(ArgumentLine, JoinQuotesWhereNeeded) {
  // A parameter is quoted when it is empty or holds a blank, a quote or a control character, DEL
  // included; Cyrillic text and backslashes pass unchanged. An inner quote is doubled, so a lone
  // quote becomes four: the outer pair around a doubled one.
  const std::pair<TParams, std::string> cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"/UPDATEMODE", "/ROOTPROCESS:123"}, "/UPDATEMODE /ROOTPROCESS:123"},
      {{"/INI:C:\\Program Files\\Olm2Clnt.ini"}, "\"/INI:C:\\Program Files\\Olm2Clnt.ini\""},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {{"\""}, "\"\"\"\""},
      {{"a\tb", "c\x7f"}, "\"a\tb\" \"c\x7f\""},
      {{"a", "", "b"}, "a \"\" b"},
      {{"/PREFIX:Клиент"}, "/PREFIX:Клиент"},
  };
  for (const auto& [params, line] : cases) EXPECT_EQ(JoinArgumentLine(params), line) << line;
}

TEST(ArgumentLine, SplitUndoesJoinForAnyList) {
  // An empty list and a list of one empty string must stay apart: the first joins to an empty
  // line, the second to a pair of quotes.
  const TParams cases[] = {
      {},
      {""},
      {"", ""},
      {"a", "", "b", ""},
      {"\""},
      {"\"\""},
      {"\"quoted\"", "mid\"dle", "end\""},
      {"two  spaces", " lead", "trail "},
      {"tab\there", "new\nline", "cr\rlf", "\x01\x7f"},
      {"Привет, мир", "/PREFIX:Клиент", "\"Ёлка\""},
      {"/UPDATEMODE", "/ROOTPROCESS:4242", "/AFTERUPDATE"},
  };
  for (const TParams& params : cases) {
    const std::string line = JoinArgumentLine(params);
    EXPECT_EQ(SplitArgumentLine(line), params) << line;
  }
}

TEST(ArgumentLine, SplitReadsHandWrittenLines) {
  // Quotes only switch blank splitting off and on, and are dropped from the result. An open quote
  // runs to the end of the line, and a doubled quote inside a quoted section stands for one
  // literal quote.
  const std::pair<std::string, TParams> cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"  a   b\tc  ", {"a", "b", "c"}},
      {"ab\"c d\"e", {"abc de"}},  // a quoted section inside a parameter
      {"\"unterminated quote", {"unterminated quote"}},
      {"\"\" \"\"", {"", ""}},
      {"\"a\"\"b\"", {"a\"b"}},
  };
  for (const auto& [line, params] : cases) EXPECT_EQ(SplitArgumentLine(line), params) << line;
}

// ---------------------------------------------------------------------------
// Own identity

TEST(Process, ProgramFolderHoldsTheRunningExecutable) {
  // The literal is the file name of the test binary, so renaming that binary breaks this check.
  EXPECT_EQ(ExecutablePath().filename(), "platform_tests");
  EXPECT_EQ(ProgramFolder() / ExecutablePath().filename(), ExecutablePath());
  EXPECT_TRUE(fs::exists(test::HelperProgram()));
}

// A chroot or container may not mount /proc: the program still finds itself.
TEST(Process, ProgramFolderIsFoundWithoutProc) {
  // Taken before the fork, while /proc is still mounted, as the reference for the child.
  const fs::path expected = ExecutablePath();
  constexpr int kFound = 0, kWrong = 1, kNoNamespace = 3;
  const pid_t child = test::ForkChild([&] {
    // The mounts are made private first, or the unmount could spread back to the parent's
    // namespace. The last condition confirms that /proc is really out of reach.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::umount2("/proc", MNT_DETACH) != 0 || fs::exists("/proc/self/exe"))
      return kNoNamespace;
    return ExecutablePath() == expected ? kFound : kWrong;
  });
  const int code = test::ReapChild(child);
  // Failing to set up the namespace, for lack of privileges for example, skips the test; a wrong
  // path still fails it.
  if (code == kNoNamespace) GTEST_SKIP() << "no mount namespace of our own to unmount /proc in";
  EXPECT_EQ(code, kFound);
}

// ---------------------------------------------------------------------------
// Waiting, with a pidfd and with the polling fallback

class ProcessWait : public ::testing::TestWithParam<bool> {
 protected:
  // True selects polling, false the default way of opening.
  std::optional<TProcessHandle> Open(pid_t pid) const {
    return GetParam() ? TProcessHandle::OpenPolling(pid) : TProcessHandle::Open(pid);
  }
};

TEST_P(ProcessWait, TimesOutWhileRunningAndEndsWhenItExits) {
  TPipe release;
  const pid_t child = ForkChild([&] {
    // The child must drop its copy of the write end, or its read would not see end of file when
    // the parent closes the other copy.
    release.CloseWrite();
    release.Receive();
    return 0;
  });
  const auto handle = Open(child);
  ASSERT_TRUE(handle);
  // A zero timeout is a plain check that returns without sleeping.
  EXPECT_EQ(handle->Wait(0ms), TWaitResult::Timeout);
  EXPECT_EQ(handle->Wait(20ms), TWaitResult::Timeout);
  release.CloseWrite();
  // Not reaped yet: a zombie has ended.
  EXPECT_EQ(handle->Wait(60s), TWaitResult::Ended);
  // Waiting on the handle did not consume the exit status, so it can still be collected here.
  EXPECT_EQ(ReapChild(child), 0);
}

TEST_P(ProcessWait, CallsBackBetweenSlices) {
  TPipe release;
  const pid_t child = ForkChild([&] {
    release.CloseWrite();
    release.Receive();
    return 0;
  });
  const auto handle = Open(child);
  ASSERT_TRUE(handle);
  int calls = 0;
  // The first call lets the child go; the wait then ends long before its timeout.
  const auto between = [&] {
    if (++calls == 1) release.CloseWrite();
  };
  EXPECT_EQ(handle->Wait(60s, 5ms, between), TWaitResult::Ended);
  // How often the callback runs depends on scheduling, so just a lower bound is checked.
  EXPECT_GE(calls, 1);
  ReapChild(child);
}

TEST_P(ProcessWait, CallbackExceptionEndsTheWait) {
  TPipe release;
  const pid_t child = ForkChild([&] {
    release.CloseWrite();
    release.Receive();
    return 0;
  });
  const auto handle = Open(child);
  ASSERT_TRUE(handle);
  // The child is still blocked on the pipe, so the exception is what cuts the 60 second wait
  // short.
  EXPECT_THROW(handle->Wait(60s, 1ms, [] { throw EAbort(); }), EAbort);
  release.CloseWrite();
  ReapChild(child);
}

TEST_P(ProcessWait, ProcessThatIsGoneCannotBeOpened) {
  const pid_t child = ForkChild([] { return 0; });
  ReapChild(child);
  EXPECT_FALSE(Open(child));
  EXPECT_FALSE(Open(0));
  // A pid that no longer exists counts as ended, not as an error, and the callback below must not
  // run for it.
  EXPECT_EQ(WaitForProcess(child, 60s), TWaitResult::Ended);
  EXPECT_EQ(WaitForProcess(child, 60s, 1ms, [] { FAIL() << "no wait expected"; }), TWaitResult::Ended);
}

INSTANTIATE_TEST_SUITE_P(PidfdAndPolling, ProcessWait, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "Polling" : "Pidfd"; });

// ---------------------------------------------------------------------------
// Detached start

// What the helper program recorded about itself (see fixtures/test_helper.cpp).
struct THelperRecord {
  std::string Cwd, Stdin, BlockedSignals;
  pid_t Session = 0, Parent = 0;
  TParams Args;
};

// Fields end in NUL, so arguments may be empty or hold blanks. The file order is folder, stdin,
// session, parent, blocked signals, then the arguments, which differs from the order in the
// struct.
THelperRecord ReadRecord(const fs::path& file) {
  std::istringstream in(test::ReadFile(file));
  TParams fields;
  for (std::string field; std::getline(in, field, '\0');) fields.push_back(field);
  EXPECT_GE(fields.size(), 5U);
  // Keeps the indexing in range when a short record has already failed the check above.
  fields.resize(std::max<size_t>(fields.size(), 5));
  return {fields[0], fields[1], fields[4], std::stoi(fields[2]), std::stoi(fields[3]),
          TParams(fields.begin() + 5, fields.end())};
}

TEST(StartDetached, RunsTheProgramDetachedWithTheSplitArguments) {
  test::TTempDir temp;
  const fs::path record = temp / "record";
  const TParams args = {"plain", "", "with space", "say \"hi\"", "tab\there", "Клиент"};
  // The helper takes its mode and the record path first. Two joined lines with a space between
  // them form one valid line.
  const std::string line = JoinArgumentLine(TParams{"record", record.string()}) + " " + JoinArgumentLine(args);

  // The program must not inherit a blocked signal of ours.
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  const pid_t pid = StartDetached(test::HelperProgram(), line, temp.Path());
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  // The middle process has been reaped and the program is not our child: no zombie.
  int status;
  // ECHILD means no child at all, whereas a running one would give 0 and a zombie its pid.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  ASSERT_TRUE(test::WaitUntil([&] { return fs::exists(record); }));
  const THelperRecord r = ReadRecord(record);
  EXPECT_EQ(r.Args, args);
  // The working directory is reported with symbolic links resolved, so the expected path must be
  // too.
  EXPECT_EQ(r.Cwd, fs::canonical(temp.Path()).string());
  EXPECT_EQ(r.Stdin, "/dev/null");
  EXPECT_NE(r.Session, getsid(0));
  EXPECT_NE(r.Parent, getpid());
  EXPECT_EQ(r.BlockedSignals, "0000000000000000");
  EXPECT_EQ(WaitForProcess(pid, 60s), TWaitResult::Ended);
}

TEST(StartDetached, ReportsWhyTheProgramCouldNotStart) {
  test::TTempDir temp;
  test::WriteFile(temp / "not-executable", "#!/bin/sh\n");
  // Without an execute bit even root gets EACCES.
  chmod((temp / "not-executable").c_str(), 0644);
  struct TCase {
    fs::path Program, WorkingDir;
    int Code;
    std::string Named;  // the path the message names
  };
  // The first and last cases share ENOENT, so the path in the message is what tells a missing
  // program from a missing folder.
  const TCase cases[] = {
      {temp / "missing", {}, ENOENT, (temp / "missing").string()},
      {temp / "not-executable", {}, EACCES, (temp / "not-executable").string()},
      {test::HelperProgram(), temp / "no-folder", ENOENT, (temp / "no-folder").string()},
  };
  for (const TCase& c : cases) {
    try {
      StartDetached(c.Program, "a b", c.WorkingDir);
      ADD_FAILURE() << "started " << c.Program;
    } catch (const EOSError& e) {
      EXPECT_EQ(e.Message(), EOSError::FromCode(c.Code, "\r" + c.Named).Message());
    }
  }
}

}  // namespace
}  // namespace olm::platform
