// read_ahead_in_thread() on Linux, where a thread reads: the bytes, end and
// error of the stream it reads ahead, whatever the reads ask, and a reader
// that goes before the end, also while the stream has no bytes to give yet.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "src/sample/stream_ahead.h"
#include "tavrel/io_error.h"

namespace tavrel {
namespace {

// The bytes i * 7 % 251 for i below `length`, `piece` at most a read, then
// the end or (with `fail`) an error; counting the bytes given, and saying
// when it is dropped.
class CountedStream final : public ByteStream {
 public:
  CountedStream(std::uint64_t length, std::size_t piece, bool fail,
                std::atomic<std::uint64_t>& given, std::atomic<bool>& dropped)
      : length_(length), piece_(piece), fail_(fail), given_(given), dropped_(dropped) {}
  ~CountedStream() override { dropped_ = true; }
  std::expected<std::size_t, IoError> read(std::span<char> out) override {
    if (at_ == length_) {
      if (fail_) return std::unexpected(IoError::custom(ErrorKind::Other, "the source failed"));
      return 0;
    }
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>({out.size(), piece_, length_ - at_}));
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((at_ + i) * 7 % 251);
    at_ += n;
    given_ += n;
    return n;
  }

 private:
  std::uint64_t length_;
  std::size_t piece_;
  bool fail_;
  std::atomic<std::uint64_t>& given_;
  std::atomic<bool>& dropped_;
  std::uint64_t at_ = 0;
};

struct AheadCase {
  std::uint64_t length;
  std::size_t piece;
  std::size_t read;  // the bytes each read of the reader asks for
  bool fail;
};

class StreamAhead : public ::testing::TestWithParam<AheadCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, StreamAhead,
                         ::testing::Values(AheadCase{0, 1, 100, false}, AheadCase{10, 3, 4, true},
                                           // Past the bytes read without the thread.
                                           AheadCase{(20 << 20) + 5, 65537, 1000003, false},
                                           AheadCase{(9 << 20) + 1, 4096, 333, true},
                                           AheadCase{(4 << 20), 1 << 20, 1 << 20, true}));

TEST_P(StreamAhead, GivesTheBytesThenTheEndOrTheError) {
  const AheadCase& c = GetParam();
  std::atomic<std::uint64_t> given = 0;
  std::atomic<bool> dropped = false;
  std::unique_ptr<ByteStream> ahead = read_ahead_in_thread(
      std::make_unique<CountedStream>(c.length, c.piece, c.fail, given, dropped));
  std::string buffer(c.read, '\0');
  std::uint64_t at = 0;
  bool wrong = false;
  while (true) {
    auto got = ahead->read({buffer.data(), buffer.size()});
    if (!got) {
      EXPECT_TRUE(c.fail);
      EXPECT_EQ(render(got.error()), "Custom { kind: Other, error: \"the source failed\" }");
      break;
    }
    if (*got == 0) {
      EXPECT_FALSE(c.fail);
      break;
    }
    for (std::size_t i = 0; i < *got; ++i) {
      wrong |= buffer[i] != static_cast<char>((at + i) * 7 % 251);
    }
    at += *got;
  }
  EXPECT_FALSE(wrong);
  EXPECT_EQ(at, c.length);
  ahead.reset();
  EXPECT_TRUE(dropped);
}

// A reader that goes early stops the thread: the stream is read at most the
// buffers ahead past what was asked, and dropped once the thread is done.
TEST(StreamAheadEarlyEnd, StopsTheThread) {
  std::atomic<std::uint64_t> given = 0;
  std::atomic<bool> dropped = false;
  std::unique_ptr<ByteStream> ahead = read_ahead_in_thread(
      std::make_unique<CountedStream>(std::uint64_t{1} << 40, 1 << 16, false, given, dropped));
  std::string buffer(1 << 20, '\0');
  for (std::uint64_t got = 0; got < (std::uint64_t{6} << 20);) {
    auto read = ahead->read({buffer.data(), buffer.size()});
    ASSERT_TRUE(read.has_value());
    got += *read;
  }
  ahead.reset();
  // The read under way, if one is, ends the thread's reading when it returns.
  for (int i = 0; i < 2000 && !dropped; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(dropped);
  EXPECT_LE(given, std::uint64_t{16} << 20);
}

// A stream whose read waits until the test lets it go: bytes while it may.
class HeldStream final : public ByteStream {
 public:
  HeldStream(std::mutex& mutex, std::condition_variable& changed, bool& held, bool& waiting,
             std::atomic<bool>& dropped)
      : mutex_(mutex), changed_(changed), held_(held), waiting_(waiting), dropped_(dropped) {}
  ~HeldStream() override { dropped_ = true; }
  std::expected<std::size_t, IoError> read(std::span<char> out) override {
    if (given_ >= (std::uint64_t{5} << 20)) {
      std::unique_lock lock(mutex_);
      waiting_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !held_; });
      return 0;
    }
    const std::size_t n = std::min<std::size_t>(out.size(), 1 << 16);
    std::fill_n(out.data(), n, 'x');
    given_ += n;
    return n;
  }

 private:
  std::mutex& mutex_;
  std::condition_variable& changed_;
  bool& held_;
  bool& waiting_;
  std::atomic<bool>& dropped_;
  std::uint64_t given_ = 0;
};

// The reader drops the stream while the thread waits in a read of it (a
// pipe that gives nothing yet): the drop does not wait, and the stream is
// dropped once that read returns.
TEST(StreamAheadEarlyEnd, DoesNotWaitForAReadUnderWay) {
  std::mutex mutex;
  std::condition_variable changed;
  bool held = true;
  bool waiting = false;
  std::atomic<bool> dropped = false;
  std::unique_ptr<ByteStream> ahead =
      read_ahead_in_thread(std::make_unique<HeldStream>(mutex, changed, held, waiting, dropped));
  std::string buffer(1 << 20, '\0');
  // Past the bytes read straight, so that the thread reads the rest.
  for (std::uint64_t got = 0; got < (std::uint64_t{9} << 19);) {
    auto read = ahead->read({buffer.data(), buffer.size()});
    ASSERT_TRUE(read.has_value());
    ASSERT_NE(*read, 0u);
    got += *read;
  }
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return waiting; });
  }
  ahead.reset();
  EXPECT_FALSE(dropped);
  {
    std::lock_guard lock(mutex);
    held = false;
  }
  changed.notify_all();
  for (int i = 0; i < 2000 && !dropped; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(dropped);
}

}  // namespace
}  // namespace tavrel
