// The line index FILE.lfi: where the line feeds of each block of a compressed
// file lie, so that whether an uncompressed offset starts a line is answered
// without decompressing its block. Its reader, its writer and its format.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "src/compress/write_file.h"
#include "src/tavrel/sampling_hints.h"
#include "tavrel/bytes.h"
#include "tavrel/file.h"
#include "tavrel/io_error.h"
#include "tavrel/table.h"

namespace tavrel {

// The format, all numbers little-endian:
//   bytes 0-7    magic: 0x89 'L' 'F' 'I' '\r' '\n' 0x1a '\n'
//   bytes 8-9    version: 1
//   bytes 10-11  width W of a position: 2 (BGZF) or 4 (zstd seekable frames)
//   bytes 12-15  zero
//   bytes 16-23  the compressed length of the file it was made for
//   bytes 24-31  its uncompressed length
//   bytes 32-39  its block count B (every block, empty ones too)
//   then B counts of 8 bytes: count i is the LF bytes of blocks 0 to i together
//   then the positions: for each block in order, the offset of each of its LF
//   bytes within the block, rising, W bytes each.
// So the file is 40 + 8 B + W T bytes long, T being the last count.
inline constexpr std::size_t kLineIndexHeader = 40;
inline constexpr std::array<char, 8> kLineIndexMagic = {'\x89', 'L',  'F',    'I',
                                                        '\r',   '\n', '\x1a', '\n'};
inline constexpr std::uint16_t kLineIndexVersion = 1;

// What a line index is made for: the file's lengths and blocks, and the width
// of its positions.
struct LineIndexShape {
  std::uint64_t compressed = 0;
  std::uint64_t uncompressed = 0;
  std::uint64_t blocks = 0;
  std::uint16_t width = 2;
  friend bool operator==(const LineIndexShape&, const LineIndexShape&) = default;
};

// A line index read a block's list at a time: one small read of the list,
// and of the page of counts that holds its ends unless that page is kept. A
// few lists and pages are kept. Errors name the index by the name it was
// opened with, as InvalidData line_index_*() errors. Not thread-safe.
class LineIndex {
 public:
  // The lists kept decoded.
  static constexpr std::size_t kKeptLists = 8;
  // The pages of counts kept, each of kCountPage bytes at a multiple of it in
  // the file: 64 cover the counts of 32768 blocks, 2 GiB of BGZF text.
  static constexpr std::size_t kKeptPages = 64;
  static constexpr std::size_t kCountPage = 4096;

  // Reads the header of `file` (`length` bytes, called `name` in errors) and
  // its last count: fails unless they are a line index of `shape` exactly as
  // long as its counts make it.
  [[nodiscard]] static std::expected<std::unique_ptr<LineIndex>, IoError> open(
      std::unique_ptr<RandomAccessFile> file, std::uint64_t length, std::string name,
      const LineIndexShape& shape);

  // The positions of the LF bytes of block `block` (below the block count),
  // which holds `size` uncompressed bytes, rising. Fails when the index's list
  // is not a rising list of positions below `size`, or with the file's error.
  // The view lasts until the next call.
  [[nodiscard]] std::expected<std::span<const std::uint32_t>, IoError> lfs(std::size_t block,
                                                                           std::size_t size);

  // Says that the lists of `blocks` will be read soon: the pages of counts
  // they need, then the lists, are asked of the file together
  // (SamplingHints::will_read()), so that the tries of picks over a remote
  // index take a round trip or two for as many blocks, not one each. Only
  // advice: a failure is left for the read to meet.
  void will_read_lists(std::span<const std::size_t> blocks);

  // Whether byte `within` of block `block` (of `size` bytes) is an LF.
  [[nodiscard]] std::expected<bool, IoError> is_lf(std::size_t block, std::size_t size,
                                                   std::size_t within);

  // Checks `data`, block `block` decompressed (its compressed offset
  // `compressed_at` named in the error), against its list: the same LF bytes
  // at the same positions, else line_index_disagrees().
  [[nodiscard]] std::expected<void, IoError> check(std::size_t block, std::uint64_t compressed_at,
                                                   std::string_view data);

  // The index's name, as errors give it.
  const std::string& name() const { return name_; }

 private:
  struct Kept {
    static constexpr std::size_t kNone = SIZE_MAX;
    std::size_t block = kNone;
    std::uint64_t last_use = 0;
    Table<std::uint32_t> lfs;
  };
  // A page of the file kept: which (kNone for none), when last used, and its
  // bytes up to the end of the counts.
  struct Page {
    static constexpr std::uint64_t kNone = UINT64_MAX;
    std::uint64_t page = kNone;
    std::uint64_t last_use = 0;
    Bytes bytes;
  };

  // Count `i` (below the block count): the LF bytes of blocks 0 to i together.
  [[nodiscard]] std::expected<std::uint64_t, IoError> count(std::size_t i);

  LineIndex(std::unique_ptr<RandomAccessFile> file, std::string name, const LineIndexShape& shape,
            std::uint64_t total)
      : file_(std::move(file)), name_(std::move(name)), shape_(shape), total_(total) {}

  std::unique_ptr<RandomAccessFile> file_;
  std::string name_;
  LineIndexShape shape_;
  std::uint64_t total_;  // the last count: the LF bytes of the whole file
  Bytes raw_;            // a list's bytes as read
  std::array<Kept, kKeptLists> kept_;
  std::array<Page, kKeptPages> pages_;
  std::uint64_t uses_ = 0;
};

// Writes a line index to a path, a block at a time, whole or not at all: the
// positions as they come, the counts and the header when it is finished.
class LineIndexWriter {
 public:
  // The new index at `path`, for a file of `shape`. Its errors name it
  // (index_not_written(), "line index").
  [[nodiscard]] static std::expected<LineIndexWriter, IoError> create(const PathChar* path,
                                                                      const LineIndexShape& shape);

  // Adds the next block, `data` being its uncompressed bytes (at most 65536
  // of them for a width of 2, fewer than 2^32 for 4).
  [[nodiscard]] std::expected<void, IoError> add(std::string_view data);

  // Writes what is left and puts the index at its path, the blocks of the
  // shape having all been added (an index of fewer would not read back).
  [[nodiscard]] std::expected<void, IoError> finish();

 private:
  LineIndexWriter(AtomicFile file, const LineIndexShape& shape, Table<std::uint64_t> counts,
                  Bytes buffer)
      : file_(std::move(file)),
        shape_(shape),
        counts_(std::move(counts)),
        buffer_(std::move(buffer)) {}

  // Writes the buffered positions after those written before.
  [[nodiscard]] std::expected<void, IoError> flush();

  AtomicFile file_;
  LineIndexShape shape_;
  Table<std::uint64_t> counts_;
  Bytes buffer_;               // positions not yet written
  std::uint64_t written_ = 0;  // the bytes of positions written
  std::uint64_t total_ = 0;    // the LF bytes added
};

// A file read at random over the uncompressed bytes of blocks decompressed one
// at a time (BGZF, zstd seekable), which a line index of its blocks can serve.
class BlockedFile : public RandomAccessFile, public SamplingHints {
 public:
  // The shape of the line index that fits this file.
  [[nodiscard]] virtual LineIndexShape line_index_shape() const = 0;

  // Decompresses every block in order, each checked as a read checks it, and
  // adds it to `writer`. Fails with the block's error or the writer's.
  [[nodiscard]] virtual std::expected<void, IoError> write_line_index(LineIndexWriter& writer) = 0;

  // Answers whether offsets start lines from `index` (opened for
  // line_index_shape()) from now on, and checks every block it decompresses
  // against it; the blocks kept now are checked at once.
  [[nodiscard]] virtual std::expected<void, IoError> use_line_index(
      std::unique_ptr<LineIndex> index) = 0;

  // A read stops being one read of the file beneath at the end of a block:
  // the next block is a read of its own.
  [[nodiscard]] std::uint64_t one_read_until(std::uint64_t offset) const override;
  // As the file beneath.
  [[nodiscard]] bool reads_may_differ() const override;
  // Reads the compressed bytes of the blocks that hold [offset, offset +
  // out.size()) in one read of the file beneath and decompresses each of
  // them anew, checked as a read checks it, none taken from the kept blocks.
  [[nodiscard]] std::expected<std::size_t, IoError> read_afresh(std::uint64_t offset,
                                                                std::span<char> out) override;

 protected:
  // Where block `block` lies: its compressed bytes in the file beneath, and
  // its uncompressed ones.
  struct BlockPlace {
    std::uint64_t packed_at = 0;
    std::uint64_t packed_size = 0;
    std::uint64_t at = 0;
    std::uint64_t size = 0;
  };
  [[nodiscard]] virtual BlockPlace block_place(std::size_t block) const = 0;
  // The file the blocks are read from.
  [[nodiscard]] virtual RandomAccessFile& packed_file() const = 0;
  // Decompresses `packed`, the compressed bytes of block `block`, into
  // `into`, which holds its uncompressed size, checking it as a read does.
  [[nodiscard]] virtual std::expected<void, IoError> decompress_into(std::size_t block,
                                                                     std::string_view packed,
                                                                     std::span<char> into) = 0;

  // The uncompressed bytes of a block, and the offset they begin at.
  struct BlockBytes {
    std::string_view bytes;
    std::uint64_t at = 0;
  };
  // The block that holds uncompressed byte `offset` (below the length): the
  // last that starts at or before it, so not an empty one.
  [[nodiscard]] virtual std::size_t block_holding(std::uint64_t offset) const = 0;
  // The bytes of block `block`, kept or decompressed now (and checked).
  [[nodiscard]] virtual std::expected<BlockBytes, IoError> block_bytes(std::size_t block) = 0;

  // A read_at() over the uncompressed bytes, for BGZF and zstd seekable
  // alike: fills `out` from byte `offset` on from as many blocks as it takes.
  // A block that fails after some bytes were delivered ends the read with
  // them, and the next read meets the error.
  [[nodiscard]] std::expected<std::size_t, IoError> read_blocks(std::uint64_t offset,
                                                                std::span<char> out) {
    const std::uint64_t length = line_index_shape().uncompressed;
    std::size_t done = 0;
    while (done < out.size() && offset + done < length) {
      auto block = block_bytes(block_holding(offset + done));
      if (!block) {
        if (done > 0) break;
        return std::unexpected(std::move(block.error()));
      }
      const std::uint64_t within = offset + done - block->at;
      if (within >= block->bytes.size()) break;  // a map that disagrees: no more to give
      const std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>(out.size() - done, block->bytes.size() - within));
      std::copy_n(block->bytes.data() + within, n, out.data() + done);
      done += n;
    }
    return done;
  }

  // What a try of a uniform pick costs this file, in bytes of a pass over its
  // uncompressed bytes, when a try of the file beneath costs `source_cost`
  // bytes of its own pass (a page, or a request). With a line index
  // (`indexed`), a try is a small read of it: `source_cost`, as for the
  // plain text, so a seed gives the plain text's lines. Without, a try reads
  // and decompresses a block, as much as the pass does for its bytes: it
  // counts as that read (its bytes standing for as many more as the
  // compression ratio) and kBlocksPerTry mean blocks, so that the tries read
  // at most a quarter of the file, and the tries and the pass together at
  // most 1.25 times it.
  [[nodiscard]] std::uint64_t blocked_try_cost(std::uint64_t source_cost, bool indexed) const {
    constexpr std::uint64_t kBlocksPerTry = 4;
    if (indexed) return source_cost;
    const LineIndexShape shape = line_index_shape();
    const std::uint64_t ratio =
        shape.compressed == 0 ? 1
                              : std::max<std::uint64_t>(shape.uncompressed / shape.compressed, 1);
    const std::uint64_t block = shape.blocks == 0 ? 0 : shape.uncompressed / shape.blocks;
    return source_cost * ratio + kBlocksPerTry * block;
  }
};

// The bytes of the line index of `blocks`, each one block's uncompressed
// bytes, for a file of `compressed` bytes, with positions `width` bytes wide:
// what LineIndexWriter writes for them, held in memory (for tests and fuzzing).
[[nodiscard]] std::string line_index_bytes(std::span<const std::string_view> blocks,
                                           std::uint64_t compressed, std::uint16_t width);

}  // namespace tavrel
