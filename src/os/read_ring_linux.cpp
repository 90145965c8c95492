// The io_uring of each thread that reads the bytes of many tries with one
// system call: set up with the raw calls of <linux/io_uring.h> (no library
// to load), kept for the thread's later calls, and given up for good, in
// favour of the caller's own reads, where the system refuses it.
#include <linux/io_uring.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "src/os/posix_io.h"
#include "src/os/read_ring.h"

namespace tavrel {
namespace {

// Bumped in a child that fork() made: the rings the parent's threads had are
// shared with the parent, so the child sets up its own.
std::atomic<unsigned> fork_generation{0};

void count_fork() { fork_generation.fetch_add(1, std::memory_order_relaxed); }

// The heads and tails the kernel shares with us, read and written as it
// reads and writes them. (The builtins, which both compilers have: libc++
// 16 has no std::atomic_ref.)
unsigned load_acquire(const unsigned* shared) { return __atomic_load_n(shared, __ATOMIC_ACQUIRE); }

void store_release(unsigned* shared, unsigned value) {
  __atomic_store_n(shared, value, __ATOMIC_RELEASE);
}

int ring_setup(unsigned entries, io_uring_params* params) {
  return static_cast<int>(::syscall(__NR_io_uring_setup, entries, params));
}

int ring_enter(int fd, unsigned to_submit, unsigned min_complete, unsigned flags) {
  return static_cast<int>(
      ::syscall(__NR_io_uring_enter, fd, to_submit, min_complete, flags, nullptr, 0));
}

class ReadRing {
 public:
  ReadRing() = default;
  ReadRing(const ReadRing&) = delete;
  ReadRing& operator=(const ReadRing&) = delete;
  ~ReadRing() { release(); }

  // Sets the ring up; false, with nothing held, where the system refuses.
  bool set_up() {
    static const bool told = ::pthread_atfork(nullptr, nullptr, count_fork) == 0;
    if (!told) return false;
    generation_ = fork_generation.load(std::memory_order_relaxed);
    io_uring_params params{};
    // One thread submits, and the completions are taken when it waits for
    // them: the cheapest way the kernel offers (6.1 on); older kernels refuse
    // the flags, and the ring is set up without them.
    params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
    int fd = ring_setup(kEntries, &params);
    if (fd < 0 && errno == EINVAL) {
      params = io_uring_params{};
      fd = ring_setup(kEntries, &params);
    }
    if (fd < 0) return false;
    Descriptor ring(fd);
    if (!move_above_standard_streams(ring) || (params.features & IORING_FEAT_SINGLE_MMAP) == 0) {
      return false;  // kernels before 5.4 need two mappings of the rings: not worth them
    }
    const std::size_t sq_size = params.sq_off.array + params.sq_entries * sizeof(unsigned);
    const std::size_t cq_size = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
    rings_size_ = std::max(sq_size, cq_size);
    void* rings = ::mmap(nullptr, rings_size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                         ring.get(), IORING_OFF_SQ_RING);
    if (rings == MAP_FAILED) return false;
    sqes_size_ = params.sq_entries * sizeof(io_uring_sqe);
    void* sqes = ::mmap(nullptr, sqes_size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                        ring.get(), IORING_OFF_SQES);
    if (sqes == MAP_FAILED) {
      ::munmap(rings, rings_size_);
      return false;
    }
    rings_ = static_cast<char*>(rings);
    sqes_ = static_cast<io_uring_sqe*>(sqes);
    sq_head_ = field(params.sq_off.head);
    sq_tail_ = field(params.sq_off.tail);
    sq_mask_ = *field(params.sq_off.ring_mask);
    sq_array_ = field(params.sq_off.array);
    cq_head_ = field(params.cq_off.head);
    cq_tail_ = field(params.cq_off.tail);
    cq_mask_ = *field(params.cq_off.ring_mask);
    cqes_ = reinterpret_cast<io_uring_cqe*>(rings_ + params.cq_off.cqes);
    fd_ = ring.release();
    return true;
  }

  // Whether the ring was set up in this process, not inherited through fork().
  bool ours() const { return generation_ == fork_generation.load(std::memory_order_relaxed); }

  // As read_bytes_together() for at most kEntries offsets. False when the
  // ring failed: it is not used again.
  bool read(int fd, std::span<const std::uint64_t> offsets, std::span<char> bytes,
            std::span<int> results) {
    const auto count = static_cast<unsigned>(offsets.size());
    unsigned tail = *sq_tail_;
    for (unsigned i = 0; i < count; ++i) {
      const unsigned slot = (tail + i) & sq_mask_;
      io_uring_sqe& sqe = sqes_[slot];
      std::memset(&sqe, 0, sizeof sqe);
      sqe.opcode = IORING_OP_READ;
      sqe.fd = fd;
      sqe.off = offsets[i];
      sqe.addr = reinterpret_cast<std::uint64_t>(&bytes_[i]);
      sqe.len = 1;
      sqe.user_data = i;
      sq_array_[slot] = slot;
    }
    store_release(sq_tail_, tail + count);
    unsigned done = 0;
    std::array<bool, kEntries> answered{};
    while (done < count) {
      const unsigned head = load_acquire(sq_head_);
      const unsigned to_submit = tail + count - head;
      const int entered = ring_enter(fd_, to_submit, count - done, IORING_ENTER_GETEVENTS);
      if (entered < 0 && errno != EINTR && errno != EAGAIN && errno != EBUSY) return false;
      unsigned cq_head = *cq_head_;
      const unsigned cq_tail = load_acquire(cq_tail_);
      for (; cq_head != cq_tail; ++cq_head) {
        const io_uring_cqe& cqe = cqes_[cq_head & cq_mask_];
        const auto i = static_cast<std::size_t>(cqe.user_data);
        if (i < count && !answered[i]) {
          answered[i] = true;
          results[i] = cqe.res;
          ++done;
        }
      }
      store_release(cq_head_, cq_head);
    }
    std::memcpy(bytes.data(), bytes_.data(), count);
    return true;
  }

  static constexpr unsigned kEntries = kMostReadTogether;

 private:
  unsigned* field(unsigned offset) { return reinterpret_cast<unsigned*>(rings_ + offset); }

  void release() {
    if (fd_ < 0) return;
    ::munmap(sqes_, sqes_size_);
    ::munmap(rings_, rings_size_);
    ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  unsigned generation_ = 0;
  char* rings_ = nullptr;
  std::size_t rings_size_ = 0;
  io_uring_sqe* sqes_ = nullptr;
  std::size_t sqes_size_ = 0;
  unsigned* sq_head_ = nullptr;
  unsigned* sq_tail_ = nullptr;
  unsigned sq_mask_ = 0;
  unsigned* sq_array_ = nullptr;
  unsigned* cq_head_ = nullptr;
  unsigned* cq_tail_ = nullptr;
  unsigned cq_mask_ = 0;
  io_uring_cqe* cqes_ = nullptr;
  // The bytes the reads fill: the ring's own, so that a read still in flight
  // when the ring fails writes into memory nothing else holds.
  std::array<char, kEntries> bytes_{};
};

// This thread's ring: unset, set up, or refused (for good).
struct ThreadRing {
  ReadRing* ring = nullptr;
  bool refused = false;

  ThreadRing() = default;
  ThreadRing(const ThreadRing&) = delete;
  ThreadRing& operator=(const ThreadRing&) = delete;
  ~ThreadRing() { delete ring; }
};

thread_local ThreadRing this_thread;

// This thread's ring, set up if need be; null where there is none.
ReadRing* ring_of_thread() {
  ThreadRing& mine = this_thread;
  if (mine.ring != nullptr && !mine.ring->ours()) {
    // Inherited through fork(): the parent goes on with the ring, and this
    // process closes its copies of it and sets up its own.
    delete mine.ring;
    mine.ring = nullptr;
  }
  if (mine.ring != nullptr || mine.refused) return mine.ring;
  auto* ring = new (std::nothrow) ReadRing();
  if (ring == nullptr) return nullptr;  // no memory now: preads, and another try later
  if (!ring->set_up()) {
    delete ring;
    mine.refused = true;
    return nullptr;
  }
  mine.ring = ring;
  return ring;
}

}  // namespace

bool thread_has_read_ring() {
  const ThreadRing& mine = this_thread;
  return mine.ring != nullptr && mine.ring->ours();
}

bool read_bytes_together(int fd, std::span<const std::uint64_t> offsets, std::span<char> bytes,
                         std::span<int> results) {
  ReadRing* ring = ring_of_thread();
  if (ring == nullptr) return false;
  for (std::size_t done = 0; done < offsets.size();) {
    const std::size_t count = std::min<std::size_t>(offsets.size() - done, ReadRing::kEntries);
    if (!ring->read(fd, offsets.subspan(done, count), bytes.subspan(done, count),
                    results.subspan(done, count))) {
      // Reads may still be in flight into the ring's bytes: it is left
      // as it is, and never used again.
      this_thread.ring = nullptr;
      this_thread.refused = true;
      return false;
    }
    done += count;
  }
  return true;
}

}  // namespace tavrel
