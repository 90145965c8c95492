// The decompression of one BGZF block's deflate data and the CRC-32 of what it
// gives, behind one file per library: libdeflate (bgzf_inflate_libdeflate.cpp)
// on Linux, zlib (bgzf_inflate_zlib.cpp) on Windows, where the build has zlib alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "tavrel/io_error.h"

namespace tavrel {

// The most uncompressed bytes one BGZF block holds, and the most bytes a block
// takes in the file (its size is stored less one, in 16 bits).
inline constexpr std::size_t kBgzfMaxData = 65536;
inline constexpr std::size_t kBgzfMaxBlock = 65536;

// Inflates the raw deflate data of blocks, one at a time, with the state it
// keeps from one block to the next. Not thread-safe.
class BlockInflater {
 public:
  // A new inflater. Fails with codec_not_loaded() where its library cannot
  // be loaded, and with bgzf_no_inflater() when memory for its state cannot
  // be had.
  [[nodiscard]] static std::expected<std::unique_ptr<BlockInflater>, IoError> make();

  BlockInflater() = default;
  BlockInflater(const BlockInflater&) = delete;
  BlockInflater& operator=(const BlockInflater&) = delete;
  virtual ~BlockInflater() = default;

  // Decompresses `deflated`, which must be one whole raw deflate stream and
  // nothing after it, into the front of `out`; returns the bytes it made, or
  // nothing when the data is not such a stream or makes more than `out` holds.
  [[nodiscard]] virtual std::optional<std::size_t> inflate(std::span<const char> deflated,
                                                           std::span<char> out) = 0;

  // The CRC-32 of `bytes`, as gzip stores it.
  [[nodiscard]] virtual std::uint32_t crc32(std::span<const char> bytes) const = 0;
};

}  // namespace tavrel
