// Linux's buffer of a long line: an anonymous mapping aligned to 2 MiB and advised
// for transparent huge pages, grown at either end with mremap, which moves page
// tables rather than bytes.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "src/tavrel/line_buffer.h"

namespace tavrel {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;
// A buffer asked to cover this many bytes is advised for huge pages; a smaller
// one is advised against them and keeps small pages, made a request at a time.
// Measured on a virtual machine here, one huge page's fault costs about 260 us
// and its unmapping 20, a small page's about 2.5 us and 0.4: about 400 KiB of
// small pages cost as much. A buffer is advised at its first covering, before
// its line's length is known, and small pages once made stay in their 2 MiB;
// from 256 KiB a line is more often long than not.
constexpr std::size_t kHugeFrom = std::size_t{256} << 10;

std::uint64_t round_up(std::uint64_t n) { return (n + kHugePage - 1) / kHugePage * kHugePage; }

// A fresh mapping of `size` bytes (a multiple of kHugePage) that begins at a
// multiple of kHugePage; nullptr when it cannot be had.
char* map_aligned(std::size_t size) {
  if (size > SIZE_MAX - kHugePage) return nullptr;
  void* got =
      ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (got == MAP_FAILED) return nullptr;
  const auto first = reinterpret_cast<std::uintptr_t>(got);
  const std::uintptr_t aligned = (first + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  // The parts before and after the aligned range go back at once.
  if (aligned > first) (void)::munmap(got, aligned - first);
  const std::uintptr_t tail = first + size + kHugePage - (aligned + size);
  if (tail > 0) (void)::munmap(reinterpret_cast<void*>(aligned + size), tail);
  return reinterpret_cast<char*>(aligned);
}

void unmap(void* memory, std::size_t size) { (void)::munmap(memory, size); }

}  // namespace

bool LineBuffer::cover(std::uint64_t from, std::uint64_t to) {
  if (base_ == nullptr) {
    // The first place begins a huge page: `from` itself, or, for bytes that
    // grow both ways, the place half a huge page below `around_` (or a whole
    // number of huge pages below that, where `from` lies lower still).
    auto first = static_cast<std::int64_t>(from);
    if (has_around_ && around_ >= from && around_ <= to) {
      constexpr auto kHuge = static_cast<std::int64_t>(kHugePage);
      first = static_cast<std::int64_t>(around_) - kHuge / 2;
      const std::int64_t low = static_cast<std::int64_t>(from);
      if (first > low) first -= (first - low + kHuge - 1) / kHuge * kHuge;
    }
    const std::uint64_t size =
        round_up(static_cast<std::uint64_t>(static_cast<std::int64_t>(to) - first));
    if (size > SIZE_MAX / 2) return false;
    base_ = map_aligned(static_cast<std::size_t>(size));
    if (base_ == nullptr) return false;
    first_ = first;
    size_ = static_cast<std::size_t>(size);
    advise_huge(from, to);
    return true;
  }
  if (covers(from, to)) {
    // The bytes asked for may have come to many: huge pages from here on.
    // Otherwise the advice told before still holds for the same mapping.
    const auto low = std::min(asked_low_, static_cast<std::int64_t>(from));
    const auto high = std::max(asked_high_, static_cast<std::int64_t>(to));
    if (!huge_ && high - low >= static_cast<std::int64_t>(kHugeFrom)) {
      advise_huge(from, to);
    } else {
      asked_low_ = low;
      asked_high_ = high;
    }
    return true;
  }
  // Growth by at least half of what is held, so that covering in steps costs
  // calls in proportion to the logarithm of the bytes.
  const auto low = static_cast<std::int64_t>(from);
  const auto high = static_cast<std::int64_t>(to);
  const std::uint64_t below = low < first_ ? static_cast<std::uint64_t>(first_ - low) : 0;
  const std::uint64_t above = high > end() ? static_cast<std::uint64_t>(high - end()) : 0;
  const std::uint64_t step = std::max<std::uint64_t>(size_ / 2, 1);
  const std::uint64_t add_below = below == 0 ? 0 : round_up(std::max(below, step));
  const std::uint64_t add_above = above == 0 ? 0 : round_up(std::max(above, step));
  if (add_below > SIZE_MAX / 4 || add_above > SIZE_MAX / 4 || size_ > SIZE_MAX / 4) return false;
  const std::uint64_t grown = size_ + add_below + add_above;
  if (add_below == 0) {
    // In place when the addresses after it are free.
    void* same = ::mremap(base_, size_, static_cast<std::size_t>(grown), 0);
    if (same != MAP_FAILED) {
      size_ = static_cast<std::size_t>(grown);
      advise_huge(from, to);
      return true;
    }
  }
  char* fresh = map_aligned(static_cast<std::size_t>(grown));
  if (fresh == nullptr) return false;
  // The held pages move into the new mapping, add_below bytes in, over the
  // fresh pages there; the old addresses are unmapped by the move.
  void* moved = ::mremap(base_, size_, size_, MREMAP_MAYMOVE | MREMAP_FIXED, fresh + add_below);
  if (moved == MAP_FAILED) {
    unmap(fresh, static_cast<std::size_t>(grown));
    return false;
  }
  base_ = fresh;
  first_ -= static_cast<std::int64_t>(add_below);
  size_ = static_cast<std::size_t>(grown);
  advise_huge(from, to);
  return true;
}

void LineBuffer::advise_huge(std::uint64_t from, std::uint64_t to) {
  const auto low = static_cast<std::int64_t>(from);
  const auto high = static_cast<std::int64_t>(to);
  const bool held = asked_;
  const std::int64_t held_low = asked_low_;
  const std::int64_t held_high = asked_high_;
  if (!asked_) {
    asked_low_ = low;
    asked_high_ = high;
  }
  asked_low_ = std::min(asked_low_, low);
  asked_high_ = std::max(asked_high_, high);
  const bool huge = asked_high_ - asked_low_ >= static_cast<std::int64_t>(kHugeFrom);
  bool told = false;
  if (huge && !huge_ && held) {
    // The bytes held so far (fewer than kHugeFrom) are copied into a fresh
    // mapping, whose faults then make huge pages; without one, the small
    // pages stay.
    if (char* fresh = map_aligned(size_)) {
      (void)::madvise(fresh, size_, MADV_HUGEPAGE);
      told = true;
      const auto place = static_cast<std::size_t>(held_low - first_);
      std::memcpy(fresh + place, base_ + place, static_cast<std::size_t>(held_high - held_low));
      unmap(base_, size_);
      base_ = fresh;
    }
  }
  // Only advice: without it the system picks the pages' size by its own policy,
  // which may make huge pages of a small buffer. Told again after each growth,
  // whose fresh mapping has no advice of its own.
  huge_ = huge;
  if (!told) (void)::madvise(base_, size_, huge_ ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
  asked_ = true;
}

void LineBuffer::fill_soon(std::uint64_t from, std::uint64_t to) {
  if (huge_) return;  // a fault makes a huge page at a time
  // The small pages of the range made in one call rather than a fault each
  // (an error, as before Linux 5.14, leaves them to the faults).
  const auto first = reinterpret_cast<std::uintptr_t>(at(from)) & ~std::uintptr_t{kPage - 1};
  const auto last = reinterpret_cast<std::uintptr_t>(at(to - 1)) | (kPage - 1);
  (void)::madvise(reinterpret_cast<void*>(first), last + 1 - first, MADV_POPULATE_WRITE);
}

Bytes LineBuffer::release(std::uint64_t from, std::uint64_t to) {
  Bytes bytes = Bytes::adopt(at(from), static_cast<std::size_t>(to - from),
                             static_cast<std::size_t>(end() - static_cast<std::int64_t>(from)),
                             base_, size_, unmap);
  base_ = nullptr;
  first_ = 0;
  size_ = 0;
  asked_ = huge_ = has_around_ = false;
  return bytes;
}

void LineBuffer::clear() {
  if (base_ != nullptr) unmap(base_, size_);
  base_ = nullptr;
  first_ = 0;
  size_ = 0;
  asked_ = huge_ = has_around_ = false;
}

}  // namespace tavrel
