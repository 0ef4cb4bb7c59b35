// The sign processor cache with a counting factory and a scripted timer, and the
// idle timer on the plain main loop.

#include "quill/service/sign_proc_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "platform/exception.h"
#include "tests/support/poll.h"

namespace olm {
namespace {

class TFakeSignProc final : public ICryptoSignProc {
 public:
  explicit TFakeSignProc(TSignSettings settings) : FSettings(std::move(settings)) {}
  std::int32_t get_Format() override { return 0; }
  void set_Format(std::int32_t) override {}
  std::int32_t get_Flags() override { return 0; }
  void set_Flags(std::int32_t) override {}
  std::string get_HashAlgId() override { return FSettings.empty() ? "" : FSettings[0]; }
  void set_HashAlgId(const std::string&) override {}
  std::string get_TimeStampServer() override { return {}; }
  void set_TimeStampServer(const std::string&) override {}
  TBytes Sign(std::span<const std::uint8_t>, const PCertificateInfo&, bool, TKeyConsent*) override {
    // Two callers inside at once would be a fault of the cache's serialisation.
    EXPECT_EQ(FInside.fetch_add(1), 0);
    std::this_thread::yield();
    FInside.fetch_sub(1);
    return {1};
  }

  TSignSettings FSettings;
  std::atomic<int> FInside{0};
};

class TScriptedTimer final : public IIdleTimer {
 public:
  void Restart() override { ++FRestarts; }
  void Stop() override { ++FStops; }
  bool TakeExpiry() override { return std::exchange(FExpired, false); }

  int FRestarts = 0;
  int FStops = 0;
  bool FExpired = false;
};

class TSignProcCacheTest : public ::testing::Test {
 protected:
  TSignProcCacheTest()
      : FCache([this](const TSignSettings& settings) -> PCryptoSignProc {
          ++FCreated;
          if (FFail) throw Exception("no library");
          return std::make_shared<TFakeSignProc>(settings);
        }) {
    FCache.SetTimer(&FTimer);
  }

  std::atomic<int> FCreated{0};
  bool FFail = false;
  TScriptedTimer FTimer;
  TSignProcCache FCache;
};

TEST_F(TSignProcCacheTest, SettingsSplitOnlyAtSemicolons) {
  EXPECT_EQ(SplitSignSettings("A=1; B = 2;;C=x y"), (TSignSettings{"A=1", " B = 2", "", "C=x y"}));
  EXPECT_EQ(SplitSignSettings(""), TSignSettings{});
}

TEST_F(TSignProcCacheTest, OneProcessorPerSettingsKeptAndTheCountdownRestartedOnEachUse) {
  const PCryptoSignProc first = FCache.GetSignProc("HASH=1;X=2");
  const PCryptoSignProc again = FCache.GetSignProc("HASH=1;X=2");
  EXPECT_EQ(first, again);
  EXPECT_EQ(FCreated, 1);
  // Other settings never get the processor made from the first ones.
  const PCryptoSignProc other = FCache.GetSignProc("HASH=2");
  EXPECT_NE(other, first);
  EXPECT_EQ(other->get_HashAlgId(), "HASH=2");
  EXPECT_EQ(first->get_HashAlgId(), "HASH=1");
  EXPECT_EQ(FCache.GetSignProc("")->get_HashAlgId(), "");
  EXPECT_EQ(FCreated, 3);
  EXPECT_EQ(FTimer.FRestarts, 4);
}

TEST_F(TSignProcCacheTest, InterleavedOriginsEachKeepTheirOwnSettings) {
  // Two pages alternate; each always signs with the processor of its own settings,
  // and neither makes the other's processor again.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(FCache.GetSignProc("PKCS7_SIGN=1")->get_HashAlgId(), "PKCS7_SIGN=1");
    EXPECT_EQ(FCache.GetSignProc("")->get_HashAlgId(), "");
  }
  EXPECT_EQ(FCreated, 2);
}

TEST_F(TSignProcCacheTest, TheLeastRecentlyUsedSettingsGoBeyondTheLimit) {
  const std::weak_ptr<ICryptoSignProc> oldest = FCache.GetSignProc("s=0");
  for (std::size_t i = 1; i < TSignProcCache::kMaxEntries; ++i) FCache.GetSignProc("s=" + std::to_string(i));
  FCache.GetSignProc("s=0");  // now the most recent; s=1 is the oldest
  EXPECT_EQ(FCache.Count(), TSignProcCache::kMaxEntries);
  const int created = FCreated;
  FCache.GetSignProc("s=new");
  EXPECT_EQ(FCache.Count(), TSignProcCache::kMaxEntries);
  EXPECT_FALSE(oldest.expired());
  FCache.GetSignProc("s=0");
  EXPECT_EQ(FCreated, created + 1);  // s=0 was kept
  FCache.GetSignProc("s=1");
  EXPECT_EQ(FCreated, created + 2);  // s=1 had been dropped and is made again
  // Whatever was dropped, a processor always has the settings it is asked for.
  for (std::size_t i = 0; i < 3 * TSignProcCache::kMaxEntries; ++i) {
    const std::string settings = "s=" + std::to_string(i % (TSignProcCache::kMaxEntries + 3));
    EXPECT_EQ(FCache.GetSignProc(settings)->get_HashAlgId(), settings);
  }
}

TEST_F(TSignProcCacheTest, AFailedCreationLeavesTheCacheEmptyAndTheTimerAlone) {
  FFail = true;
  EXPECT_THROW(FCache.GetSignProc("a=1"), Exception);
  EXPECT_FALSE(FCache.IsFilled());
  EXPECT_EQ(FTimer.FRestarts, 0);
  FFail = false;
  FCache.GetSignProc("a=1");
  EXPECT_TRUE(FCache.IsFilled());
}

TEST_F(TSignProcCacheTest, ExpiryReleasesUnlessRestartedMeanwhileAndHoldersKeepTheirs) {
  PCryptoSignProc held = FCache.GetSignProc("a=1");
  const std::weak_ptr<ICryptoSignProc> watch = held;
  FCache.OnIdleTimer();  // woke up, but a restart cleared the expiry
  EXPECT_TRUE(FCache.IsFilled());
  FTimer.FExpired = true;
  FCache.OnIdleTimer();
  EXPECT_FALSE(FCache.IsFilled());
  EXPECT_EQ(FTimer.FStops, 1);
  EXPECT_FALSE(watch.expired());  // a running request still signs with it
  held.reset();
  EXPECT_TRUE(watch.expired());
  FCache.GetSignProc("a=2");
  FCache.GetSignProc("a=3");
  EXPECT_EQ(FCache.Count(), 2u);
  FTimer.FExpired = true;
  FCache.OnIdleTimer();  // the countdown covers all settings at once
  EXPECT_FALSE(FCache.IsFilled());
  EXPECT_EQ(FCreated, 3);
}

TEST_F(TSignProcCacheTest, ConcurrentFirstRequestsMakeOneProcessorAndSignOneAtATime) {
  constexpr int kThreads = 8;
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  std::vector<PCryptoSignProc> got(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      got[static_cast<std::size_t>(i)] = FCache.GetSignProc("a=1");
      for (int k = 0; k < 200; ++k) got[static_cast<std::size_t>(i)]->Sign({}, nullptr, true);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(FCreated, 1);
  for (const auto& proc : got) EXPECT_EQ(proc, got[0]);
}

TEST(TLoopIdleTimerTest, ExpiresOnTheMainLoop) {
  platform::TPollMainLoop loop;
  int fired = 0;
  TLoopIdleTimer* timerRef = nullptr;
  TLoopIdleTimer timer(loop, std::chrono::milliseconds(30), [&] {
    if (timerRef->TakeExpiry()) ++fired;
  });
  timerRef = &timer;
  timer.Restart();
  test::PollUntil([&] { return fired != 0; }, test::kPollDeadline,
                  [&] { loop.WaitEvents(std::chrono::milliseconds(50)); });
  EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace olm
