// BgzfFile: a BGZF file (gzip members of at most 64 KiB each, every header
// holding its member's size) read at random over its uncompressed bytes,
// through a map of its blocks and a few blocks kept decompressed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "src/compress/bgzf_inflate.h"
#include "src/compress/line_index.h"
#include "tavrel/bytes.h"
#include "tavrel/file.h"
#include "tavrel/io_error.h"
#include "tavrel/table.h"

namespace tavrel {

// Where one block of a BGZF file starts: in the file, and in its uncompressed bytes.
struct BgzfBlock {
  std::uint64_t compressed = 0;
  std::uint64_t uncompressed = 0;
  friend bool operator==(const BgzfBlock&, const BgzfBlock&) = default;
};

// open_bgzf()'s file. Every block it decompresses is checked against its
// header, its footer (size and CRC-32), the map and the line index when it has
// one, so that neither a damaged file nor a stale index ever yields bytes the
// file does not hold or a line start it does not have. Not thread-safe.
class BgzfFile final : public BlockedFile {
 public:
  // The blocks kept decompressed: enough for a line that spans a boundary
  // and the searches on both sides of it.
  static constexpr std::size_t kKeptBlocks = 4;

  // Opens `file`, of `length` bytes, as open_bgzf() does: maps its blocks
  // from `index` (of `index_length` bytes, called `index_name` in its errors,
  // read whole and closed) when it is not null, else by walking their
  // headers, and fails with the errors open_bgzf() names. When the walk
  // meets a gzip member that is not a BGZF block (plain gzip appended to
  // BGZF) or zero bytes after the end-of-file block (padding), it fails and,
  // if `gzip_member_follows` is not null, gives `file` back there, to be read
  // as gzip once.
  [[nodiscard]] static std::expected<std::unique_ptr<BgzfFile>, IoError> open(
      std::unique_ptr<RandomAccessFile> file, std::uint64_t length,
      std::unique_ptr<RandomAccessFile> index, std::uint64_t index_length, std::string index_name,
      std::unique_ptr<RandomAccessFile>* gzip_member_follows = nullptr);

  // The uncompressed length, from the map; no call of the file.
  [[nodiscard]] std::expected<std::uint64_t, IoError> measure() override;

  // As RandomAccessFile::read_at over the uncompressed bytes: fills `out`
  // from as many blocks as it takes, each decompressed once while it is kept.
  // Fails with the file's error or a block's; when some bytes were delivered
  // before the failure, returns those, and the next read meets the error.
  [[nodiscard]] std::expected<std::size_t, IoError> read_at(std::uint64_t offset,
                                                            std::span<char> out) override;

  // Tells the file of the compressed bytes of the blocks that hold
  // [offset, offset + length).
  void will_need(std::uint64_t offset, std::uint64_t length) override;

  // The file's own identity().
  std::optional<FileIdentity> identity() override { return file_->identity(); }
  // A try answered from the line index, or one that decompresses a block
  // (BlockedFile::blocked_try_cost()).
  std::uint64_t try_cost() const override {
    return blocked_try_cost(try_cost_of(*file_), lines_ != nullptr);
  }

  // The file's compressed and uncompressed lengths, its blocks (empty ones
  // too), and positions of 2 bytes.
  [[nodiscard]] LineIndexShape line_index_shape() const override;

  // Decompresses the blocks in order through the kept ones.
  [[nodiscard]] std::expected<void, IoError> write_line_index(LineIndexWriter& writer) override;

  // As BlockedFile::use_line_index().
  [[nodiscard]] std::expected<void, IoError> use_line_index(
      std::unique_ptr<LineIndex> index) override;

  // As SamplingHints::starts_lines(): with a line index, answers every
  // offset from it, decompressing nothing; without, the offsets whose byte
  // before lies in a kept block, and the first one by decompressing its
  // block when it is not kept.
  [[nodiscard]] std::expected<std::size_t, IoError> starts_lines(
      std::span<const std::uint64_t> offsets, std::span<bool> starts) override;

  // How many blocks were decompressed since open.
  std::uint64_t decompressions() const { return decompressions_; }

  // The map: every block in the order of the file, then one entry more that
  // holds the end of the last block and the uncompressed length.
  std::span<const BgzfBlock> blocks() const { return blocks_.view(); }
  // The map as FILE.gzi holds it, which read_index() reads: the count, then
  // the offsets, compressed and uncompressed, of every block after the first,
  // each a little-endian 64-bit number; empty blocks at the end (the
  // end-of-file marker) have no entry.
  [[nodiscard]] std::string index_bytes() const;

 private:
  // What a block's header says: the bytes it takes, and those of the whole block.
  struct Header {
    std::size_t header_size;
    std::size_t block_size;
  };

  // A block kept decompressed: which one (kNone for none), when it was last
  // used, and its bytes at the front of `data`.
  struct Slot {
    static constexpr std::size_t kNone = SIZE_MAX;
    std::size_t block = kNone;
    std::uint64_t last_use = 0;
    std::size_t size = 0;
    std::uint32_t crc = 0;  // the CRC of its bytes, as its footer states it
    Bytes data;
  };

  // Over `file` of `length` bytes, with an empty map; open() fills it.
  BgzfFile(std::unique_ptr<RandomAccessFile> file, std::uint64_t length,
           std::unique_ptr<BlockInflater> inflater, Bytes packed);

  // Reads the index into the map: block 0, then one block per entry, each
  // entry checked against the ones before it and the length of the file.
  [[nodiscard]] std::expected<void, IoError> read_index(RandomAccessFile& index,
                                                        std::uint64_t index_length);

  // Walks the blocks from the last one in the map to the end of the file,
  // reading each header and the size in each footer, and adds each block's
  // end to the map; the last must be the end-of-file block.
  [[nodiscard]] std::expected<void, IoError> walk();

  // The header of the block at `at`, from `have`, the bytes already read from
  // there, reading the rest when `have` ends before the header does.
  [[nodiscard]] std::expected<Header, IoError> header_at(std::uint64_t at, std::string_view have);

  // The kept slot that holds block `block`, or null when none does.
  [[nodiscard]] const Slot* kept_only(std::size_t block) const;

  // The kept slot that holds block `block`, decompressed and checked now
  // when none does, in place of the least recently used one.
  [[nodiscard]] std::expected<const Slot*, IoError> kept(std::size_t block);

  // Decompresses block `block` into `slot`, checking it.
  [[nodiscard]] std::expected<void, IoError> decompress(std::size_t block, Slot& slot);
  // Checks `bytes`, read from where block `block` begins, and decompresses
  // them into `into` (of kBgzfMaxData bytes at least, or the block's size);
  // returns the size.
  [[nodiscard]] std::expected<std::size_t, IoError> inflate_block(std::size_t block,
                                                                  std::string_view bytes,
                                                                  std::span<char> into);

  // The error for block `block` when no such block starts where the map
  // says, and when it ends (or holds a size) other than the map says.
  [[nodiscard]] IoError misplaced(std::size_t block) const;
  [[nodiscard]] IoError misended(std::size_t block) const;

  // The block that holds uncompressed byte `offset`, which must be below the
  // uncompressed length.
  std::size_t block_of(std::uint64_t offset) const;
  // BlockedFile's blocks: block_of(), and the kept slot's bytes.
  std::size_t block_holding(std::uint64_t offset) const override;
  std::expected<BlockBytes, IoError> block_bytes(std::size_t block) override;
  BlockPlace block_place(std::size_t block) const override;
  RandomAccessFile& packed_file() const override { return *file_; }
  std::expected<void, IoError> decompress_into(std::size_t block, std::string_view packed,
                                               std::span<char> into) override;

  std::unique_ptr<RandomAccessFile> file_;
  std::uint64_t length_;
  std::unique_ptr<BlockInflater> inflater_;
  // A whole block's compressed bytes, and the headers the walk reads long.
  Bytes packed_;
  Table<BgzfBlock> blocks_;
  // The blocks [0, walked_from_) come from the index (block 0 is implied), each
  // unchecked until it is read; the rest were walked at open, from the index's
  // last entry on. Without an index it is 0.
  std::size_t walked_from_ = 0;
  std::array<Slot, kKeptBlocks> slots_;
  std::uint64_t uses_ = 0;
  std::uint64_t decompressions_ = 0;
  bool gzip_member_met_ = false;      // the walk failed at what gzip's reader takes
  std::string index_name_;            // the .gzi as its errors name it
  std::unique_ptr<LineIndex> lines_;  // the line index, when there is one
};

}  // namespace tavrel
