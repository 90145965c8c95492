// The threads that do numbered items ahead of the one caller taking them in
// order: each item done once, none done a window or more ahead of the caller,
// and a stop in the middle leaving no item half done.
#include "src/compress/look_ahead.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <signal.h>
#endif

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

namespace tavrel {
namespace {

struct AheadCase {
  std::size_t count;
  std::size_t threads;
  std::size_t window;
};

class LookAheadTest : public ::testing::TestWithParam<AheadCase> {};

TEST_P(LookAheadTest, EachItemIsDoneOnceAndWithinTheWindow) {
  const AheadCase& c = GetParam();
  std::vector<std::atomic<int>> done(c.count);
  std::atomic<std::size_t> taken{0};    // the items the caller has taken
  std::atomic<std::size_t> too_far{0};  // items begun a window or more ahead
  LookAhead ahead;
  (void)ahead.start(c.count, c.threads, c.window, [&](std::size_t i) {
    if (i > taken.load() + c.window) ++too_far;
    ++done[i];
  });
  for (std::size_t i = 0; i < c.count; ++i) {
    // Said before the wait, which lets the threads go on at its end: an item
    // begun one too far would still be seen.
    taken.store(i);
    ahead.wait_for(i);
    EXPECT_EQ(done[i].load(), 1) << "item " << i;
  }
  ahead.stop();
  EXPECT_EQ(too_far.load(), 0U);
  for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(done[i].load(), 1) << "item " << i;
}

// A caller that stops after taking a few: nothing past the window is begun,
// and the stop waits for those in hand.
TEST_P(LookAheadTest, AStopInTheMiddleEndsTheThreads) {
  const AheadCase& c = GetParam();
  const std::size_t kept = c.count / 3;
  std::vector<std::atomic<int>> begun(c.count), ended(c.count);
  LookAhead ahead;
  (void)ahead.start(c.count, c.threads, c.window, [&](std::size_t i) {
    ++begun[i];
    ++ended[i];
  });
  for (std::size_t i = 0; i < kept; ++i) ahead.wait_for(i);
  ahead.stop();
  for (std::size_t i = 0; i < c.count; ++i) {
    EXPECT_EQ(begun[i].load(), ended[i].load()) << "item " << i;
    EXPECT_LE(begun[i].load(), 1) << "item " << i;
    if (i < kept) {
      EXPECT_EQ(ended[i].load(), 1) << "item " << i;
    }
    if (i >= kept + c.window) {
      EXPECT_EQ(begun[i].load(), 0) << "item " << i;
    }
  }
}

#if defined(__linux__)
// The threads take no signal sent to the process: it goes to a thread that ran
// before them, where a handler or a block (the index writer's, while it makes
// its temporary file) expects it. The caller's own mask is left as it was.
TEST(LookAheadSignalsTest, TheThreadsBlockEverySignalAndTheCallersMaskStays) {
  sigset_t before;
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
  ASSERT_EQ(sigismember(&before, SIGINT), 0);
  constexpr std::size_t kCount = 400;
  std::vector<std::atomic<int>> open_to(kCount);  // the signals not blocked where it ran
  std::atomic<std::size_t> on_threads{0};
  const pthread_t caller = ::pthread_self();
  LookAhead ahead;
  const std::size_t started = ahead.start(kCount, 4, 64, [&](std::size_t i) {
    if (::pthread_equal(::pthread_self(), caller) != 0) return;
    ++on_threads;
    sigset_t mask;
    if (::pthread_sigmask(SIG_SETMASK, nullptr, &mask) != 0) return;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGUSR1}) {
      if (sigismember(&mask, signal) == 0) ++open_to[i];
    }
  });
  ASSERT_GT(started, 0U);
  // The threads given time to take the first items, which the caller would
  // otherwise do itself on a busy machine.
  for (int k = 0; k < 10000 && on_threads.load() == 0; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (std::size_t i = 0; i < kCount; ++i) ahead.wait_for(i);
  ahead.stop();
  EXPECT_GT(on_threads.load(), 0U);
  for (std::size_t i = 0; i < kCount; ++i) EXPECT_EQ(open_to[i].load(), 0) << "item " << i;
  sigset_t after;
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGUSR1}) {
    EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal)) << "signal " << signal;
  }
}
#endif

INSTANTIATE_TEST_SUITE_P(Windows, LookAheadTest,
                         ::testing::Values(AheadCase{1000, 7, 64}, AheadCase{1000, 3, 8},
                                           AheadCase{100, 7, 1}, AheadCase{50, 0, 16},
                                           AheadCase{3000, 12, 256}, AheadCase{1, 4, 4}));

}  // namespace
}  // namespace tavrel
