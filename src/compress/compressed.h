// Compressed inputs, for tavrel-sample alone: the formats recognised by their
// content, block-compressed files read at random over their uncompressed
// bytes, and every format read once as a stream.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "src/compress/line_index.h"
#include "tavrel/file.h"
#include "tavrel/io_error.h"

namespace tavrel {

enum class Format : std::uint8_t {
  kText,          // none of the below: read as it is
  kGzip,          // gzip, one member or several
  kBgzf,          // gzip whose first member carries the BGZF extra field "BC"
  kZstd,          // zstd frames
  kZstdSeekable,  // zstd frames ended by a seek table (a skippable frame)
  kXz,
  kBzip2,
};

// BGZF's end-of-file block: the empty block its writers end every file with,
// so that a file cut at a block boundary can be told from a whole one.
inline constexpr std::string_view kBgzfEofBlock(
    "\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\xff\x06\x00\x42\x43\x02\x00\x1b\x00\x03\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00",
    28);

// The name of `format` as messages write it: "gzip", "BGZF", "zstd", ...
std::string_view format_name(Format format);

// The bytes detect_format() looks at: the first kHeadBytes of a file (fewer
// when it is shorter) and, for a file that seeks, its last kTailBytes.
inline constexpr std::size_t kHeadBytes = 18;
inline constexpr std::size_t kTailBytes = 9;

// Whether the format of an input that begins with `head` depends on its last
// bytes too: only zstd's frames may end in a seek table.
bool tail_tells_format(std::string_view head);

// The format of an input from its first bytes `head` and its last bytes
// `tail` (empty for a stream, which is then never kZstdSeekable).
Format detect_format(std::string_view head, std::string_view tail);

// `file`, a BGZF file of `length` bytes, as a file that seeks over its
// uncompressed bytes: its measure() is the uncompressed length, its reads
// decompress the blocks they touch (a few kept, the least recently used
// dropped first). The block map comes from `index` (the .gzi file beside
// it, of `index_length` bytes) when it is not null, else from walking the
// blocks' headers. A block that does not decompress, a truncated file (one
// without the end-of-file block kBgzfEofBlock at its end included) or an
// index that does not fit the file is an InvalidData or UnexpectedEof error
// that names the compressed offset (and the index by `index_name`), at open
// or at the read that meets it.
[[nodiscard]] std::expected<std::unique_ptr<RandomAccessFile>, IoError> open_bgzf(
    std::unique_ptr<RandomAccessFile> file, std::uint64_t length,
    std::unique_ptr<RandomAccessFile> index, std::uint64_t index_length, std::string index_name);

// `file`, a zstd seekable file of `length` bytes, as a file that seeks over
// its uncompressed bytes, from its seek table (each frame's compressed and
// uncompressed sizes, and its checksum where the table has them, checked
// when the frame is decompressed); errors as for open_bgzf(). It takes a line
// index of its frames, with positions of 4 bytes.
[[nodiscard]] std::expected<std::unique_ptr<BlockedFile>, IoError> open_zstd_seekable(
    std::unique_ptr<RandomAccessFile> file, std::uint64_t length);

// `raw` decompressed as `format` (not kText), read once: gzip and BGZF with
// every member, zstd with every frame, xz and bzip2 with every stream
// concatenated. Fails, then or at a read, with an InvalidData error naming
// the compressed offset of bad data, UnexpectedEof for data cut short, or
// Other "This build reads no FORMAT input" where the build has no decoder.
[[nodiscard]] std::expected<std::unique_ptr<ByteStream>, IoError> decompressing_stream(
    Format format, std::unique_ptr<ByteStream> raw);

}  // namespace tavrel
