// Windows' buffer of a long line: memory of the C allocator, grown by realloc at
// its end and by a fresh block with a copy at its front. Large pages there need
// a privilege ordinary users lack, so nothing is gained by mapping it ourselves.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "src/tavrel/line_buffer.h"

namespace tavrel {
namespace {

void release_memory(void* memory, std::size_t) { std::free(memory); }

}  // namespace

bool LineBuffer::cover(std::uint64_t from, std::uint64_t to) {
  if (base_ == nullptr) {
    if (to - from > PTRDIFF_MAX) return false;
    base_ = static_cast<char*>(std::malloc(static_cast<std::size_t>(to - from)));
    if (base_ == nullptr) return false;
    first_ = static_cast<std::int64_t>(from);
    size_ = static_cast<std::size_t>(to - from);
    return true;
  }
  if (covers(from, to)) return true;
  const auto low = static_cast<std::int64_t>(from);
  const auto high = static_cast<std::int64_t>(to);
  const std::uint64_t below = low < first_ ? static_cast<std::uint64_t>(first_ - low) : 0;
  const std::uint64_t above = high > end() ? static_cast<std::uint64_t>(high - end()) : 0;
  const std::uint64_t step = size_ / 2;
  // Never below offset 0: no byte lies there.
  const std::uint64_t add_below =
      below == 0 ? 0 : std::max(below, std::min(step, static_cast<std::uint64_t>(first_)));
  const std::uint64_t add_above = above == 0 ? 0 : std::max(above, step);
  if (add_below > PTRDIFF_MAX / 4 || add_above > PTRDIFF_MAX / 4 || size_ > PTRDIFF_MAX / 4) {
    return false;
  }
  const std::uint64_t grown = size_ + add_below + add_above;
  if (add_below == 0) {
    void* larger = std::realloc(base_, static_cast<std::size_t>(grown));
    if (larger == nullptr) return false;
    base_ = static_cast<char*>(larger);
  } else {
    auto* fresh = static_cast<char*>(std::malloc(static_cast<std::size_t>(grown)));
    if (fresh == nullptr) return false;
    std::memcpy(fresh + add_below, base_, size_);
    std::free(base_);
    base_ = fresh;
    first_ -= static_cast<std::int64_t>(add_below);
  }
  size_ = static_cast<std::size_t>(grown);
  return true;
}

void LineBuffer::fill_soon(std::uint64_t, std::uint64_t) {}

void LineBuffer::advise_huge(std::uint64_t, std::uint64_t) {}

Bytes LineBuffer::release(std::uint64_t from, std::uint64_t to) {
  Bytes bytes = Bytes::adopt(at(from), static_cast<std::size_t>(to - from),
                             static_cast<std::size_t>(end() - static_cast<std::int64_t>(from)),
                             base_, size_, release_memory);
  base_ = nullptr;
  first_ = 0;
  size_ = 0;
  return bytes;
}

void LineBuffer::clear() {
  std::free(base_);
  base_ = nullptr;
  first_ = 0;
  size_ = 0;
}

}  // namespace tavrel
