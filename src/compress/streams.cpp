// The compressed bytes of a stream as the decoders take them, and the choice
// of decoder by format: gzip here, the others by the build's codecs.
#include "src/compress/streams.h"

#include <cstring>
#include <utility>

#include "src/errors/messages.h"

namespace tavrel {
namespace compress {

std::expected<CompressedInput, IoError> CompressedInput::over(std::unique_ptr<ByteStream> raw) {
  auto buffer = Bytes::zeroed(kChunk);
  if (!buffer) return std::unexpected(cannot_allocate(kChunk, "read compressed input"));
  return CompressedInput(std::move(raw), std::move(*buffer));
}

std::expected<bool, IoError> CompressedInput::read_more() {
  if (ended_) return false;
  auto got = raw_->read(buffer_.span().subspan(end_));
  if (!got) return std::unexpected(std::move(got.error()));
  if (*got == 0) ended_ = true;
  end_ += *got;
  return *got != 0;
}

std::expected<std::span<const char>, IoError> CompressedInput::bytes() {
  if (begin_ == end_) {
    begin_ = end_ = 0;
    auto more = read_more();
    if (!more) return std::unexpected(std::move(more.error()));
  }
  return std::span<const char>(buffer_.data() + begin_, end_ - begin_);
}

std::expected<std::span<const char>, IoError> CompressedInput::at_least(std::size_t count) {
  if (end_ - begin_ < count) {
    // The held bytes move to the front, so that the rest fits after them.
    if (begin_ != end_) std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    while (end_ < count) {
      auto more = read_more();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
    }
  }
  return std::span<const char>(buffer_.data() + begin_, end_ - begin_);
}

}  // namespace compress

std::expected<std::unique_ptr<ByteStream>, IoError> decompressing_stream(
    Format format, std::unique_ptr<ByteStream> raw) {
  switch (format) {
    case Format::kText:
      return raw;  // nothing to decompress
    case Format::kGzip:
    case Format::kBgzf:
      return compress::gzip_stream(format, std::move(raw));
    case Format::kZstd:
    case Format::kZstdSeekable:
    case Format::kXz:
    case Format::kBzip2:
      break;
  }
  return compress::codec_stream(format, std::move(raw));
}

}  // namespace tavrel
