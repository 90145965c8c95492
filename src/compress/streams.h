// The pieces of the decompressing streams: the compressed bytes read in
// chunks with their offset kept, the gzip reader every build has, and the
// codecs that depend on the build (codecs_linux.cpp, codecs_windows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "src/compress/compressed.h"
#include "tavrel/bytes.h"
#include "tavrel/file.h"
#include "tavrel/io_error.h"

namespace tavrel::compress {

// The compressed bytes of a stream, read kChunk at a time into one buffer of
// that size, so that a decoder never holds more of its input than that.
class CompressedInput {
 public:
  static constexpr std::size_t kChunk = 64 * 1024;

  // Reads `raw`. Fails with cannot_allocate() when the buffer cannot be had.
  [[nodiscard]] static std::expected<CompressedInput, IoError> over(
      std::unique_ptr<ByteStream> raw);

  // The bytes read and not yet consumed, reading more first when there are
  // none; empty only at the end of the stream. Fails as the stream's read does.
  [[nodiscard]] std::expected<std::span<const char>, IoError> bytes();

  // As bytes(), but reads until at least `count` (at most kChunk) bytes are
  // held, or the stream ends with fewer.
  [[nodiscard]] std::expected<std::span<const char>, IoError> at_least(std::size_t count);

  // Marks the first `count` bytes of those held as consumed.
  void consume(std::size_t count) {
    begin_ += count;
    offset_ += count;
  }

  // The offset in the stream of the first byte not yet consumed.
  std::uint64_t offset() const { return offset_; }

 private:
  CompressedInput(std::unique_ptr<ByteStream> raw, Bytes buffer)
      : raw_(std::move(raw)), buffer_(std::move(buffer)) {}

  // Reads once into the buffer after the bytes held; false at the stream's end.
  [[nodiscard]] std::expected<bool, IoError> read_more();

  std::unique_ptr<ByteStream> raw_;
  Bytes buffer_;
  std::size_t begin_ = 0;  // the held bytes are buffer_[begin_, end_)
  std::size_t end_ = 0;
  std::uint64_t offset_ = 0;
  bool ended_ = false;  // raw_ has returned 0
};

// `raw` read as gzip members, one after another, named `format` (kGzip or
// kBgzf) in errors; the stream decompressing_stream() promises.
[[nodiscard]] std::expected<std::unique_ptr<ByteStream>, IoError> gzip_stream(
    Format format, std::unique_ptr<ByteStream> raw);

// `raw` decompressed as `format`, one of kZstd, kZstdSeekable, kXz and kBzip2,
// by the decoders of this build; format_not_built() for those it has not.
[[nodiscard]] std::expected<std::unique_ptr<ByteStream>, IoError> codec_stream(
    Format format, std::unique_ptr<ByteStream> raw);

}  // namespace tavrel::compress
