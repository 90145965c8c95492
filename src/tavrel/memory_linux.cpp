// Linux's advice for a large buffer: transparent huge pages for its aligned
// middle, and all of its pages made at once, by a few threads for a large one,
// so a read of a long line does not take a fault for every 4 KiB it fills.
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "tavrel/memory.h"

namespace tavrel {
namespace {

constexpr std::uintptr_t kPage = 4096;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

// The part of `buffer` made of whole pages of `size` bytes: [start, end).
struct Range {
  std::uintptr_t start;
  std::uintptr_t end;
};
Range whole_pages(std::span<char> buffer, std::uintptr_t size) {
  const auto first = reinterpret_cast<std::uintptr_t>(buffer.data());
  return {(first + size - 1) & ~(size - 1), (first + buffer.size()) & ~(size - 1)};
}

// Makes the pages of `range` writable and zero.
void populate(const Range& range) {
  (void)::madvise(reinterpret_cast<void*>(range.start), range.end - range.start,
                  MADV_POPULATE_WRITE);
}

// One thread's share: its range, begun once the gate opens, when every thread
// has started. (A thread's start maps its stack, which would wait for the
// pages being made.)
struct Part {
  Range range;
  pthread_mutex_t* gate;
};
void* populate_part(void* part) {
  const auto* p = static_cast<const Part*>(part);
  (void)::pthread_mutex_lock(p->gate);
  (void)::pthread_mutex_unlock(p->gate);
  populate(p->range);
  return nullptr;
}

// Making a page costs the kernel a clearing of it (and a virtual machine's
// host a fault): for a large buffer, up to kMaxThreads threads share the work,
// each taking at least kPerThread bytes.
constexpr std::size_t kMaxThreads = 4;
constexpr std::uintptr_t kPerThread = std::uintptr_t{16} << 20;

void populate_in_parts(Range pages) {
  const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  const std::size_t parts =
      std::min({kMaxThreads, static_cast<std::size_t>(cores > 1 ? cores : 1),
                static_cast<std::size_t>((pages.end - pages.start) / kPerThread + 1)});
  // Whole huge pages to each share but the last, which takes the rest.
  const std::uintptr_t size = (pages.end - pages.start) / parts & ~(kHugePage - 1);
  pthread_mutex_t gate = PTHREAD_MUTEX_INITIALIZER;
  std::array<Part, kMaxThreads> shares{};
  for (std::size_t i = 0; i < parts; ++i) {
    const std::uintptr_t start = pages.start + i * size;
    shares[i] = {{start, i + 1 == parts ? pages.end : start + size}, &gate};
  }
  // The caller takes the first share, and those of threads that cannot start.
  std::array<pthread_t, kMaxThreads> threads{};
  std::array<bool, kMaxThreads> started{};
  (void)::pthread_mutex_lock(&gate);
  for (std::size_t i = 1; i < parts; ++i) {
    started[i] = ::pthread_create(&threads[i], nullptr, populate_part, &shares[i]) == 0;
  }
  (void)::pthread_mutex_unlock(&gate);
  for (std::size_t i = 0; i < parts; ++i) {
    if (!started[i]) populate(shares[i].range);
  }
  for (std::size_t i = 1; i < parts; ++i) {
    if (started[i]) (void)::pthread_join(threads[i], nullptr);
  }
}

}  // namespace

void advise_filled_at_once(std::span<char> buffer) {
  // A buffer of a few pages costs fewer faults than the calls would, and an
  // ordinary line keeps the system calls it makes without the advice.
  constexpr std::size_t kWorthAdvising = 64 * 1024;
  if (buffer.size() < kWorthAdvising) return;
  // Errors (no huge pages in this kernel, no populating before Linux 5.14)
  // only leave the pages to be made one fault at a time, as without advice.
  if (const Range huge = whole_pages(buffer, kHugePage); huge.start < huge.end) {
    (void)::madvise(reinterpret_cast<void*>(huge.start), huge.end - huge.start, MADV_HUGEPAGE);
  }
  if (const Range pages = whole_pages(buffer, kPage); pages.start < pages.end) {
    populate_in_parts(pages);
  }
}

}  // namespace tavrel
