// The cache of compressed answers: each text compressed once, kept within its
// capacity, and a full cache that keeps what is in use.

#include "standins/appserver/frame_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace olm::appserver::test {
namespace {

using namespace std::chrono_literals;

// A "compression" that is easy to check and counts its calls.
class FrameCacheTest : public ::testing::Test {
 protected:
  TFrameCache::TCompress Compress() {
    return [this](std::string_view text) {
      ++FCompressed;
      return "frame:" + std::string(text);
    };
  }
  TFrameCache::TClock Clock() {
    return [this] { return FNow; };
  }

  std::atomic<int> FCompressed = 0;
  std::chrono::steady_clock::time_point FNow{};
};

TEST_F(FrameCacheTest, EachTextIsCompressedOnce) {
  TFrameCache cache(1 << 20);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(*cache.FrameOf("piece one", Compress()), "frame:piece one");
    EXPECT_EQ(*cache.FrameOf("piece two", Compress()), "frame:piece two");
  }
  EXPECT_EQ(FCompressed, 2);
  // Texts that differ only in length or in their last byte are different answers.
  EXPECT_EQ(*cache.FrameOf(std::string("piece one\0", 10), Compress()), std::string("frame:piece one\0", 16));
  EXPECT_EQ(*cache.FrameOf("piece onf", Compress()), "frame:piece onf");
  EXPECT_EQ(FCompressed, 4);
}

TEST_F(FrameCacheTest, WithoutCapacityNothingIsKept) {
  TFrameCache cache(0);
  EXPECT_EQ(*cache.FrameOf("piece", Compress()), "frame:piece");
  EXPECT_EQ(*cache.FrameOf("piece", Compress()), "frame:piece");
  EXPECT_EQ(FCompressed, 2);
  EXPECT_EQ(cache.UsedBytes(), 0u);
}

// Room for two frames of this size, not three.
TEST_F(FrameCacheTest, AFullCacheKeepsWhatIsInUseAndGivesWayToIdleFrames) {
  const std::string a(1000, 'a'), b(1000, 'b'), c(1000, 'c');
  TFrameCache cache(2600, 60s, Clock());
  cache.FrameOf(a, Compress());
  cache.FrameOf(b, Compress());
  ASSERT_EQ(FCompressed, 2);

  // A third frame while both are in use: served, but not kept in their place,
  // so that a scan larger than the cache still finds its first pieces.
  FNow += 30s;
  EXPECT_EQ(*cache.FrameOf(c, Compress()), "frame:" + c);
  EXPECT_EQ(FCompressed, 3);
  cache.FrameOf(a, Compress());
  cache.FrameOf(b, Compress());
  cache.FrameOf(c, Compress());
  EXPECT_EQ(FCompressed, 4) << "a and b kept, c compressed again";

  // b idle for longer than the limit, a just used: c takes b's place.
  FNow += 61s;
  cache.FrameOf(a, Compress());
  FNow += 1s;
  cache.FrameOf(c, Compress());
  EXPECT_EQ(FCompressed, 5);
  cache.FrameOf(a, Compress());
  cache.FrameOf(c, Compress());
  EXPECT_EQ(FCompressed, 5);
  cache.FrameOf(b, Compress());
  EXPECT_EQ(FCompressed, 6) << "b was given up";
  EXPECT_LE(cache.UsedBytes(), 2600u);
}

TEST_F(FrameCacheTest, AFrameLargerThanTheCacheIsServedButNotKept) {
  TFrameCache cache(100);
  const std::string big(200, 'x');
  EXPECT_EQ(*cache.FrameOf(big, Compress()), "frame:" + big);
  EXPECT_EQ(*cache.FrameOf(big, Compress()), "frame:" + big);
  EXPECT_EQ(FCompressed, 2);
  EXPECT_EQ(cache.UsedBytes(), 0u);
}

TEST_F(FrameCacheTest, ThreadsAskingForTheSameFramesShareThem) {
  TFrameCache cache(1 << 20);
  std::vector<std::thread> threads;
  std::atomic<int> wrong = 0;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        const std::string text = "piece " + std::to_string(i % 20);
        if (*cache.FrameOf(text, Compress()) != "frame:" + text) ++wrong;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  // Two threads may compress the same text at once before either keeps it.
  EXPECT_GE(FCompressed, 20);
  EXPECT_LE(FCompressed, 80);
  EXPECT_EQ(*cache.FrameOf("piece 3", Compress()), "frame:piece 3");
  EXPECT_LE(FCompressed, 80);
}

}  // namespace
}  // namespace olm::appserver::test
