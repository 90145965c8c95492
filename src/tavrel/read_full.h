// read_full(): the reads of a file that fill a buffer unless the file ends
// first, for the readers that need all the bytes they ask for, or to know
// where the file ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <utility>

#include "tavrel/file.h"
#include "tavrel/io_error.h"

namespace tavrel {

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
