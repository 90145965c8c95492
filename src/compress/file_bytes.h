// What the readers of the compressed formats take from their files: unsigned
// integers stored little-endian, and reads that fill their buffer unless the
// file ends first (read_full(), from src/tavrel/read_full.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <utility>

#include "src/tavrel/read_full.h"
#include "tavrel/file.h"
#include "tavrel/io_error.h"

namespace tavrel {

// The unsigned integer of the `bytes` (at most 8) little-endian bytes at `p`.
inline std::uint64_t little_endian(const char* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(p[i]);
  return value;
}

}  // namespace tavrel
