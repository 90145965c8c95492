// The sampler's tables (std::vector) grown without the throwing allocation: the
// memory is first had with a nothrow allocation, so that a table memory cannot
// hold is a result the caller returns, not the end of the process.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace tavrel {

// Makes room in `items` for `extra` more elements, growing its capacity to at
// least twice what it was. Returns false, changing nothing, when the memory
// cannot be had. The memory is first taken with a nothrow allocation somewhat
// larger than the vector's and given back just before the vector takes its
// own, which therefore finds it.
template <typename T>
[[nodiscard]] bool make_room(std::vector<T>& items, std::uint64_t extra) {
  const std::size_t size = items.size();
  if (items.capacity() - size >= extra) return true;
  constexpr std::size_t kMargin = 64;
  const std::size_t most = std::min(items.max_size(), (SIZE_MAX - kMargin) / sizeof(T));
  if (size > most || extra > most - size) return false;
  const std::size_t needed = size + static_cast<std::size_t>(extra);
  const std::size_t doubled = items.capacity() > most / 2 ? most : items.capacity() * 2;
  const std::size_t wanted = std::max(needed, doubled);
  void* probe = ::operator new(wanted * sizeof(T) + kMargin, std::nothrow);
  if (probe == nullptr) return false;
  ::operator delete(probe);
  items.reserve(wanted);
  return true;
}

}  // namespace tavrel
