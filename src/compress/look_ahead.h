// Work on many items done ahead by a few threads, taken in order: the look-ups
// and opens of many files, each placed by its operand's index, so that what
// follows them sees them one by one as a serial look-up would.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrel {

class LookAhead {
 public:
  LookAhead() = default;
  LookAhead(const LookAhead&) = delete;
  LookAhead& operator=(const LookAhead&) = delete;
  ~LookAhead() { stop(); }

  // Starts up to `threads` threads that call `work` for items 0 to `count` - 1,
  // each once, in any order, but never `window` or more items ahead of the one
  // wait_for() last took. `work(i)` must touch only what is item i's. Returns
  // how many threads started (none when the system gives none: the caller then
  // does the work itself).
  std::size_t start(std::size_t count, std::size_t threads, std::size_t window,
                    std::function<void(std::size_t)> work);

  // Returns once `work(i)` is done, doing it on this thread when no other has
  // taken it yet; `i` goes up by one from 0 at each call. Its item is then
  // the caller's, and the threads may go on to item i + window.
  void wait_for(std::size_t i);

  // Lets no thread take another item, and waits for those in hand to be done.
  void stop();

 private:
  // How many items a thread takes at once.
  static constexpr std::size_t kItemsTaken = 4;

  void run();
  // Does item `i` and says so; with `lock` held (and held again after).
  void work_on(std::size_t i, std::unique_lock<std::mutex>& lock);
  // The end of the items a thread may take now (with the lock held).
  std::size_t room() const;

  std::mutex mutex_;
  std::condition_variable may_take_;  // a thread waits for room in the window
  std::condition_variable done_one_;  // the caller waits for its item
  std::function<void(std::size_t)> work_;
  std::unique_ptr<std::atomic<bool>[]> done_;  // each item's: whether its work is done
  std::vector<std::thread> threads_;
  std::size_t count_ = 0;
  std::size_t window_ = 0;
  std::size_t next_ = 0;                 // the first item no one has taken
  std::atomic<std::size_t> taken_{0};    // the items the caller took
  std::atomic<std::size_t> waiting_{0};  // threads waiting for room in the window
  std::atomic<bool> caller_waits_{false};
  bool stopping_ = false;
};

}  // namespace tavrel
