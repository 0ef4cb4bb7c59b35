/*
 * Checks a mutex that processes share by name through a lock file in the private runtime folder.
 * The tests take it twice in one process, in forked children and around a started program, then
 * ask whether the name counts as held and, in some cases, whether the file is there. Pipes fix the
 * order between parent and child, so the parent checks only after the child has reported that it
 * holds the lock. Each test uses its own name, so a leftover from one cannot disturb another.
 */
#include "platform/named_mutex.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>

#include "platform/process.h"
#include "platform/runtime_dir.h"
#include "tests/platform/fixtures/fixtures.h"
#include "tests/support/temp_dir.h"

namespace olm::platform {
namespace {

namespace fs = std::filesystem;
using test::ForkChild;
using test::ReapChild;
using test::TPipe;

TEST(NamedMutex, LockFileNameKeepsOnlySafeBytes) {
  // Other bytes become a percent sign and two uppercase hex digits, so a space gives %20. The
  // percent sign is escaped too, which keeps the names "a%2Fb" and "a/b" apart. Escaping works on
  // UTF-8 bytes: two Cyrillic letters give four escapes.
  const std::pair<std::string, std::string> cases[] = {
      {"QuillOlmMutex", "QuillOlmMutex.lock"},
      {"TIV Soft Mutex: updater", "TIV%20Soft%20Mutex%3A%20updater.lock"},
      {"a/b\\c%", "a%2Fb%5Cc%25.lock"},
      {"..", "...lock"},
      {"Мх", "%D0%9C%D1%85.lock"},
      {"", ".lock"},
  };
  for (const auto& [name, file] : cases) EXPECT_EQ(TNamedMutex::LockFileName(name), file) << name;
}

TEST(NamedMutex, SecondTakeInTheSameProcessFindsItHeld) {
  const std::string name = "TIV Soft Mutex: same process";
  {
    TNamedMutex first = TNamedMutex::CreateAndOwn(name);
    ASSERT_TRUE(first.Owned());
    EXPECT_TRUE(TNamedMutex::Exists(name));
    EXPECT_TRUE(TNamedMutex::CreateAndOwn(name).AlreadyExisted());
    TNamedMutex moved = std::move(first);  // ownership moves, nothing is released
    EXPECT_TRUE(TNamedMutex::Exists(name));
  }
  // Leaving the block destroys the moved-to owner, which releases the lock and removes the file.
  EXPECT_FALSE(TNamedMutex::Exists(name));
  EXPECT_FALSE(fs::exists(PrivateRuntimeFolder() / TNamedMutex::LockFileName(name)));
  EXPECT_TRUE(TNamedMutex::CreateAndOwn(name).Owned());
}

TEST(NamedMutex, ExistsNeverCreates) {
  EXPECT_FALSE(TNamedMutex::Exists("never taken"));
  EXPECT_FALSE(fs::exists(PrivateRuntimeFolder() / TNamedMutex::LockFileName("never taken")));
}

TEST(NamedMutex, HolderInAnotherProcessExcludesUsUntilItEnds) {
  const std::string name = "held by a child";
  TPipe ready;
  TPipe release;
  const pid_t child = ForkChild([&] {
    const TNamedMutex mutex = TNamedMutex::CreateAndOwn(name);
    ready.Send(mutex.Owned() ? 'o' : 'x');
    // The parent's close reaches the child as end of input only when no write end is left open, so
    // the child closes its own copy before it waits.
    release.CloseWrite();
    release.Receive();
    return 0;
  });
  ASSERT_EQ(ready.Receive(), 'o');
  EXPECT_TRUE(TNamedMutex::Exists(name));
  EXPECT_TRUE(TNamedMutex::CreateAndOwn(name).AlreadyExisted());
  release.CloseWrite();
  ASSERT_EQ(ReapChild(child), 0);
  EXPECT_FALSE(TNamedMutex::Exists(name));
  EXPECT_TRUE(TNamedMutex::CreateAndOwn(name).Owned());
}

TEST(NamedMutex, OurHoldExcludesAnotherProcess) {
  const std::string name = "held by the parent";
  const TNamedMutex mutex = TNamedMutex::CreateAndOwn(name);
  ASSERT_TRUE(mutex.Owned());
  // A fresh process (fork + exec would be the same): it sees the mutex and cannot take it.
  const pid_t child = ForkChild([&] {
    // The exit status carries the answer, since a failed expectation in a forked child would not
    // reach the parent's results.
    return TNamedMutex::Exists(name) && TNamedMutex::CreateAndOwn(name).AlreadyExisted() ? 0 : 1;
  });
  EXPECT_EQ(ReapChild(child), 0);
  EXPECT_TRUE(TNamedMutex::Exists(name));  // the child's failed attempt took nothing from us
}

// A holder that dies without cleaning up leaves its lock file, but not its lock.
TEST(NamedMutex, KilledHolderReleasesIt) {
  const std::string name = "holder killed";
  TPipe ready;
  const pid_t child = ForkChild([&] {
    const TNamedMutex mutex = TNamedMutex::CreateAndOwn(name);
    ready.Send(mutex.Owned() ? 'o' : 'x');
    // The kill arrives during this wait, so the mutex's destructor does not run.
    pause();
    return 0;
  });
  ASSERT_EQ(ready.Receive(), 'o');
  ASSERT_TRUE(TNamedMutex::Exists(name));
  kill(child, SIGKILL);
  EXPECT_EQ(ReapChild(child), 128 + SIGKILL);
  EXPECT_TRUE(fs::exists(PrivateRuntimeFolder() / TNamedMutex::LockFileName(name)));
  EXPECT_FALSE(TNamedMutex::Exists(name));
  EXPECT_TRUE(TNamedMutex::CreateAndOwn(name).Owned());
}

// A program that we start must not keep our mutex after we release it.
TEST(NamedMutex, StartedProgramDoesNotInheritTheLock) {
  const std::string name = "not inherited";
  test::TTempDir temp;
  auto mutex = std::make_unique<TNamedMutex>(TNamedMutex::CreateAndOwn(name));
  ASSERT_TRUE(mutex->Owned());
  const fs::path stopFile = temp / "stop";
  const pid_t helper = StartDetached(test::HelperProgram(), JoinArgumentLine({"wait-for-file", stopFile.string()}));
  // The helper is still waiting for the stop file, so a lock it had inherited would keep the name
  // held here.
  mutex.reset();
  EXPECT_FALSE(TNamedMutex::Exists(name));
  test::WriteFile(stopFile, "");
  EXPECT_EQ(WaitForProcess(helper, std::chrono::seconds(30)), TWaitResult::Ended);
}

}  // namespace
}  // namespace olm::platform
