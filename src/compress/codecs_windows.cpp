// Windows builds have zlib alone: gzip and BGZF are read (stream_gzip.cpp),
// and zstd, its seekable files, xz and bzip2 are refused by name.
#include "src/compress/streams.h"
#include "src/errors/messages.h"

namespace tavrel {

std::expected<std::unique_ptr<BlockedFile>, IoError> open_zstd_seekable(
    std::unique_ptr<RandomAccessFile>, std::uint64_t) {
  return std::unexpected(format_not_built(format_name(Format::kZstdSeekable)));
}

namespace compress {

std::expected<std::unique_ptr<ByteStream>, IoError> codec_stream(Format format,
                                                                 std::unique_ptr<ByteStream>) {
  return std::unexpected(format_not_built(format_name(format)));
}

}  // namespace compress
}  // namespace tavrel
