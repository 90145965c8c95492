// What the readers of the compressed formats take from their files: unsigned
// integers stored little-endian, and reads that fill their buffer unless the
// file ends first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <utility>

#include "tavrel/file.h"
#include "tavrel/io_error.h"

namespace tavrel {

// The unsigned integer of the `bytes` (at most 8) little-endian bytes at `p`.
inline std::uint64_t little_endian(const char* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(p[i]);
  return value;
}

// Reads `out` from byte `offset` of `file` with as many requests as it takes,
// stopping short only where the file gives no more; returns how many bytes it
// read. Fails with the file's error.
[[nodiscard]] inline std::expected<std::size_t, IoError> read_full(RandomAccessFile& file,
                                                                   std::uint64_t offset,
                                                                   std::span<char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    auto got = file.read_at(offset + done, out.subspan(done));
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) break;
    done += *got;
  }
  return done;
}

}  // namespace tavrel
