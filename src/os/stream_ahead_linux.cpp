// read_ahead_in_thread() on Linux: a POSIX thread that fills a ring of
// buffers from the stream, and the reads that empty them in order, the two
// meeting under one mutex and condition variable.
#include <pthread.h>
#include <signal.h>

#include <array>
#include <cstring>
#include <new>
#include <optional>

#include "src/sample/stream_ahead.h"
#include "tavrel/bytes.h"

namespace tavrel {
namespace {

constexpr std::size_t kBuffer = 1 << 20;
constexpr std::size_t kBuffers = 4;

// What the thread and the reader share. The thread owns it once the reader
// has gone while a read of the stream was under way (a pipe that gives
// nothing yet): it drops it when that read returns, so that the reader
// never waits for a stream it no longer reads.
struct Shared {
  struct Filled {
    Bytes bytes;
    std::size_t size = 0;
  };

  explicit Shared(std::unique_ptr<ByteStream> from) : stream(std::move(from)) {}
  ~Shared() {
    ::pthread_cond_destroy(&changed);
    ::pthread_mutex_destroy(&mutex);
  }

  std::unique_ptr<ByteStream> stream;
  std::array<Filled, kBuffers> ring;
  pthread_t thread{};
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
  // Under the mutex: the buffers filled and emptied since the start (a
  // buffer's slot is its count modulo kBuffers), how the filling ended,
  // whether the thread is done, and whether the reader has gone.
  std::uint64_t filled = 0;
  std::uint64_t emptied = 0;
  bool ended = false;
  std::optional<IoError> error;
  bool done = false;
  bool stop = false;
  bool orphaned = false;
};

// Fills each free buffer in turn until the stream ends or fails, or the
// reader goes.
void fill_all(Shared& s) {
  std::uint64_t filling = 0;
  while (true) {
    ::pthread_mutex_lock(&s.mutex);
    while (filling - s.emptied == kBuffers && !s.stop) ::pthread_cond_wait(&s.changed, &s.mutex);
    const bool stop = s.stop;
    ::pthread_mutex_unlock(&s.mutex);
    if (stop) return;
    Shared::Filled& buffer = s.ring[filling % kBuffers];
    buffer.size = 0;
    bool end = false;
    std::optional<IoError> error;
    // Whole buffers, so that the reader waits once a MiB.
    while (buffer.size < kBuffer) {
      auto got = s.stream->read(buffer.bytes.span().subspan(buffer.size));
      if (!got) {
        error = std::move(got.error());
        end = true;
        break;
      }
      if (*got == 0) {
        end = true;
        break;
      }
      buffer.size += *got;
    }
    ::pthread_mutex_lock(&s.mutex);
    if (buffer.size > 0) s.filled = ++filling;
    if (end) {
      // Done too, so that a reader that has seen the end waits for no more
      // than the thread's return.
      s.error = std::move(error);
      s.ended = true;
      s.done = true;
    }
    ::pthread_cond_broadcast(&s.changed);
    ::pthread_mutex_unlock(&s.mutex);
    if (end) return;
  }
}

void* run_filler(void* shared) {
  Shared& s = *static_cast<Shared*>(shared);
  fill_all(s);
  ::pthread_mutex_lock(&s.mutex);
  s.done = true;
  const bool orphaned = s.orphaned;
  ::pthread_mutex_unlock(&s.mutex);
  if (orphaned) delete &s;
  return nullptr;
}

// Starts the thread of `shared`, its buffers made first, with every signal
// blocked in it, so that the handlers of a run (AtomicFile's) run in the
// threads they expect. Returns false when the buffers or the thread cannot be
// had.
bool start_filler(Shared& shared) {
  for (Shared::Filled& buffer : shared.ring) {
    std::optional<Bytes> bytes = Bytes::zeroed(kBuffer);
    if (!bytes) return false;
    buffer.bytes = std::move(*bytes);
  }
  sigset_t all;
  sigset_t old;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  const bool started = ::pthread_create(&shared.thread, nullptr, run_filler, &shared) == 0;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return started;
}

// The stream's first kDirect bytes are read straight from it, so that a
// short input costs no thread; the rest through the thread, once it starts.
class StreamAhead final : public ByteStream {
 public:
  // Takes `shared`, to drop (or to leave to its thread).
  explicit StreamAhead(Shared* shared) : s_(shared) {}
  StreamAhead(const StreamAhead&) = delete;
  StreamAhead& operator=(const StreamAhead&) = delete;

  ~StreamAhead() override {
    if (!started_) {
      delete s_;
      return;
    }
    ::pthread_mutex_lock(&s_->mutex);
    s_->stop = true;
    ::pthread_cond_broadcast(&s_->changed);
    const bool done = s_->done;
    if (!done) s_->orphaned = true;
    // Read before the unlock: an orphaned thread may drop `s_` at once.
    const pthread_t thread = s_->thread;
    ::pthread_mutex_unlock(&s_->mutex);
    if (done) {
      ::pthread_join(thread, nullptr);
      delete s_;
    } else {
      ::pthread_detach(thread);
    }
  }

  std::expected<std::size_t, IoError> read(std::span<char> out) override {
    if (!started_) {
      if (direct_ < kDirect || given_up_) {
        auto got = s_->stream->read(out);
        if (got) direct_ += *got;
        return got;
      }
      started_ = start_filler(*s_);
      if (!started_) {
        given_up_ = true;
        return read(out);
      }
    }
    if (at_ == held_) {
      // The buffer read through goes back to the thread, and the next is
      // waited for.
      ::pthread_mutex_lock(&s_->mutex);
      if (holding_) {
        ++s_->emptied;
        holding_ = false;
        ::pthread_cond_broadcast(&s_->changed);
      }
      while (s_->emptied == s_->filled && !s_->ended) ::pthread_cond_wait(&s_->changed, &s_->mutex);
      const bool more = s_->emptied != s_->filled;
      // The error is given once; a read after it finds the end.
      std::optional<IoError> error;
      if (!more) std::swap(error, s_->error);
      const std::uint64_t next = s_->emptied;
      ::pthread_mutex_unlock(&s_->mutex);
      if (!more) {
        if (error) return std::unexpected(std::move(*error));
        return 0;
      }
      held_ = s_->ring[next % kBuffers].size;
      at_ = 0;
      holding_ = true;
      slot_ = next % kBuffers;
    }
    const std::size_t n = std::min(out.size(), held_ - at_);
    std::memcpy(out.data(), s_->ring[slot_].bytes.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  static constexpr std::uint64_t kDirect = std::uint64_t{4} << 20;
  Shared* s_;
  bool started_ = false;
  bool given_up_ = false;     // no thread could be had: read straight on
  std::uint64_t direct_ = 0;  // the bytes read straight from the stream
  // The reader's own: the buffer it is reading, and how far.
  bool holding_ = false;
  std::size_t slot_ = 0;
  std::size_t held_ = 0;
  std::size_t at_ = 0;
};

}  // namespace

std::unique_ptr<ByteStream> read_ahead_in_thread(std::unique_ptr<ByteStream> stream) {
  std::unique_ptr<Shared> shared(new (std::nothrow) Shared(std::move(stream)));
  if (!shared) return stream;
  std::unique_ptr<ByteStream> ahead(new (std::nothrow) StreamAhead(shared.get()));
  if (!ahead) return std::move(shared->stream);
  (void)shared.release();  // the StreamAhead's now
  return ahead;
}

}  // namespace tavrel
