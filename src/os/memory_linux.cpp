// Linux's advice for a large buffer: transparent huge pages for its aligned
// middle, and all of its pages made at once, so a read of a long line does not
// take a fault for every 4 KiB it fills.
#include <sys/mman.h>

#include <cstdint>

#include "src/tavrel/memory.h"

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

}  // namespace

void advise_filled_at_once(std::span<char> buffer) {
  if (buffer.size() < kAdviseFromBytes) return;
  // Errors (no huge pages in this kernel, no populating before Linux 5.14)
  // only leave the pages to be made one fault at a time, as without advice.
  if (const Range huge = whole_pages(buffer, kHugePage); huge.start < huge.end) {
    (void)::madvise(reinterpret_cast<void*>(huge.start), huge.end - huge.start, MADV_HUGEPAGE);
  }
  if (const Range pages = whole_pages(buffer, kPage); pages.start < pages.end) {
    (void)::madvise(reinterpret_cast<void*>(pages.start), pages.end - pages.start,
                    MADV_POPULATE_WRITE);
  }
}

}  // namespace tavrel
