// A few threads that do numbered items of work ahead of the one thread that
// takes them in order (look_ahead.h). The caller, while its item is in
// another's hands, does the next items itself rather than sleep.
#include "src/compress/look_ahead.h"

#include <algorithm>
#include <new>
#include <utility>

#include "src/tavrel/signals_blocked.h"

namespace tavrel {

std::size_t LookAhead::start(std::size_t count, std::size_t threads, std::size_t window,
                             std::function<void(std::size_t)> work) {
  stop();
  done_.reset(new (std::nothrow) std::atomic<bool>[count]);
  if (!done_) return 0;
  for (std::size_t i = 0; i < count; ++i) done_[i].store(false, std::memory_order_relaxed);
  work_ = std::move(work);
  count_ = count;
  window_ = std::max<std::size_t>(window, 1);
  next_ = 0;
  taken_.store(0);
  waiting_.store(0);
  caller_waits_.store(false);
  stopping_ = false;
  // Every signal blocked in them: the process's signals go to the threads
  // that ran before (the index writer holds the ending ones off in its own
  // while it makes and names a temporary file).
  with_signals_blocked([this, threads] {
    try {
      threads_.reserve(threads);
    } catch (...) {
      return;
    }
    for (std::size_t t = 0; t < threads; ++t) {
      // A thread the system cannot give leaves its items to the others, or
      // to the caller.
      try {
        threads_.emplace_back([this] { run(); });
      } catch (...) {
        break;
      }
    }
  });
  return threads_.size();
}

std::size_t LookAhead::room() const {
  return stopping_ ? next_ : std::min(count_, taken_.load() + window_);
}

void LookAhead::work_on(std::size_t i, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  work_(i);
  done_[i].store(true);
  // The caller sets caller_waits_ before it looks at its item again, under
  // the lock: it sees the item done or is told.
  if (caller_waits_.load()) {
    lock.lock();
    done_one_.notify_one();
  } else {
    lock.lock();
  }
}

void LookAhead::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    while (!stopping_ && next_ < count_ && next_ >= room()) {
      ++waiting_;
      may_take_.wait(lock);
      --waiting_;
    }
    if (stopping_ || next_ >= count_) return;
    const std::size_t first = next_;
    next_ = std::min(next_ + kItemsTaken, room());
    const std::size_t end = next_;
    for (std::size_t i = first; i < end; ++i) work_on(i, lock);
  }
}

void LookAhead::wait_for(std::size_t i) {
  if (!done_[i].load()) {
    std::unique_lock lock(mutex_);
    while (!done_[i].load()) {
      if (next_ < room()) {
        work_on(next_++, lock);
        continue;
      }
      caller_waits_.store(true);
      if (!done_[i].load()) done_one_.wait(lock);
      caller_waits_.store(false);
    }
  }
  taken_.store(i + 1);
  // Threads that found the window full are woken once half of it is free
  // again, all at once: a wake-up per item taken would cost the caller a
  // system call each.
  if (waiting_.load() > 0) {
    const std::lock_guard lock(mutex_);
    if (room() >= next_ + (window_ + 1) / 2 || room() == count_) may_take_.notify_all();
  }
}

void LookAhead::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  may_take_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

}  // namespace tavrel
