// Linux's advice from a thread of its own: a small ring of ranges handed to one
// thread, which tells the system of each with posix_fadvise(WILLNEED) while the
// reader goes on with its reads and checks.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>

#include <array>
#include <cstdint>
#include <memory>
#include <new>

#include "src/tavrel/background_advice.h"

namespace tavrel {
namespace {

class ThreadAdvice final : public BackgroundAdvice {
 public:
  explicit ThreadAdvice(int fd) : fd_(fd) {}
  ThreadAdvice(const ThreadAdvice&) = delete;
  ThreadAdvice& operator=(const ThreadAdvice&) = delete;

  // Starts the thread; false when it cannot be had.
  bool start() {
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return false;
    // It makes one system call at a time: a small stack is plenty.
    (void)::pthread_attr_setstacksize(&attr, std::size_t{64} << 10);
    // Every signal blocked in it, so that the process's handlers run in the
    // threads they ran in before.
    sigset_t all;
    sigset_t was;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &was);
    started_ = ::pthread_create(&thread_, &attr, &ThreadAdvice::run, this) == 0;
    ::pthread_sigmask(SIG_SETMASK, &was, nullptr);
    ::pthread_attr_destroy(&attr);
    return started_;
  }

  ~ThreadAdvice() override {
    if (!started_) return;
    ::pthread_mutex_lock(&mutex_);
    stop_ = true;
    ::pthread_cond_signal(&wake_);
    ::pthread_mutex_unlock(&mutex_);
    ::pthread_join(thread_, nullptr);
  }

  void will_need(std::uint64_t offset, std::uint64_t length) override {
    ::pthread_mutex_lock(&mutex_);
    if (count_ == ranges_.size()) {
      // The thread is behind by a whole ring: this one is told at once.
      ::pthread_mutex_unlock(&mutex_);
      advise({offset, length});
      return;
    }
    ranges_[(first_ + count_) % ranges_.size()] = {offset, length};
    ++count_;
    ::pthread_cond_signal(&wake_);
    ::pthread_mutex_unlock(&mutex_);
  }

 private:
  struct Range {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };

  static void* run(void* self) {
    static_cast<ThreadAdvice*>(self)->loop();
    return nullptr;
  }

  void loop() {
    ::pthread_mutex_lock(&mutex_);
    while (true) {
      while (!stop_ && count_ == 0) ::pthread_cond_wait(&wake_, &mutex_);
      if (stop_) break;
      const Range range = ranges_[first_];
      first_ = (first_ + 1) % ranges_.size();
      --count_;
      ::pthread_mutex_unlock(&mutex_);
      advise(range);
      ::pthread_mutex_lock(&mutex_);
    }
    ::pthread_mutex_unlock(&mutex_);
  }

  void advise(const Range& range) const {
    (void)::posix_fadvise(fd_, static_cast<off_t>(range.offset), static_cast<off_t>(range.length),
                          POSIX_FADV_WILLNEED);
  }

  int fd_;
  bool started_ = false;
  pthread_t thread_{};
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t wake_ = PTHREAD_COND_INITIALIZER;
  bool stop_ = false;
  std::array<Range, 32> ranges_{};
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

}  // namespace

std::unique_ptr<BackgroundAdvice> advise_in_background(RandomAccessFile& file) {
  const int fd = descriptor_to_advise(file);
  if (fd < 0) return nullptr;
  std::unique_ptr<ThreadAdvice> advice(new (std::nothrow) ThreadAdvice(fd));
  if (advice == nullptr || !advice->start()) return nullptr;
  return advice;
}

}  // namespace tavrel
