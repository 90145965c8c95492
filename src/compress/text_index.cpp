// The line index of a plain file: written from one read through the file, and
// read as the line numbers of its uniform picks, each block read for a pick
// checked against the count the index has for it.
#include "src/compress/text_index.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "src/compress/file_bytes.h"
#include "src/compress/line_index.h"
#include "src/compress/write_file.h"
#include "src/errors/messages.h"
#include "src/tavrel/read_full.h"
#include "src/tavrel/sampling_hints.h"
#include "tavrel/bytes.h"
#include "tavrel/table.h"

namespace tavrel {
namespace {

// Counts the LFs of a file block by block and uses those counts to turn a line number into a byte
// offset. Both writers store running totals, little-endian, after a fixed header built by
// header_of(). open_text_line_numbers() checks header and totals against the file's length before
// it builds a TextIndexedLines. That object searches the totals for the block holding the LF
// before the wanted line, reads that one block, checks it against its total, and scans to the LF.
// The block length is a power of two throughout, since the header keeps only its exponent.
constexpr std::uint64_t kLeastBlock = 16 * 1024;
constexpr std::uint64_t kMostBlocks = std::uint64_t{1} << 20;
// The bytes fetched with a block beside it, for the line a pick reads: the
// reader's search for its start before it, and its end after it, when short.
constexpr std::uint64_t kBeforeBlock = 512;
constexpr std::uint64_t kAfterBlock = 4096;
// Bit 0 of header byte 13: the file's last byte is an LF.
constexpr unsigned char kEndsWithLf = 1;

// Low byte first whatever the machine's byte order: 258 in 2 bytes becomes 2, 1. `bytes` may be at
// most 8, or the shift would exceed the value's width.
void put(char* p, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<char>(value >> (8 * i));
}

std::uint64_t lfs_in(std::string_view data) {
  std::uint64_t count = 0;
  const char* p = data.data();
  const char* const end = p + data.size();
  while (p < end) {
    p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (p == nullptr) break;
    ++count;
    ++p;
  }
  return count;
}

// Rounds up without adding to `length` first, which could overflow: 20000 bytes in blocks of 16384
// give 1 + 1 = 2, and an empty file gives 0.
std::uint64_t blocks_of(std::uint64_t length, std::uint64_t block) {
  return length / block + (length % block != 0 ? 1 : 0);
}

// Bytes not set here, 14 and 15 among them, stay zero from the initialiser;
// open_text_line_numbers() refuses an index where those two are not.
std::array<char, kLineIndexHeader> header_of(std::uint64_t length, std::uint64_t block,
                                             std::uint64_t blocks, bool ends_with_lf) {
  std::array<char, kLineIndexHeader> header{};
  std::memcpy(header.data(), kLineIndexMagic.data(), kLineIndexMagic.size());
  put(header.data() + 8, kLineIndexVersion, 2);
  put(header.data() + 10, 0, 2);  // width 0: a plain file, no positions
  // The exponent alone is stored, 14 for 16384, so a block that is not a power of two would be
  // read back as another length.
  header[12] = static_cast<char>(std::countr_zero(block));
  header[13] = static_cast<char>(ends_with_lf ? kEndsWithLf : 0);
  put(header.data() + 16, length, 8);
  put(header.data() + 24, length, 8);
  put(header.data() + 32, blocks, 8);
  return header;
}

// The line numbers of a plain file from the counts of its index, kept whole.
class TextIndexedLines final : public IndexedLines {
 public:
  // Expects totals that never fall, one per block, and a buffer that holds the longest block of
  // the file; open_text_line_numbers() establishes both before it constructs this.
  TextIndexedLines(RandomAccessFile& file, std::uint64_t length, std::uint64_t block,
                   Table<std::uint64_t> counts, std::uint64_t lines, bool ends_with_lf,
                   std::string name, Bytes buffer)
      : file_(file),
        length_(length),
        block_(block),
        counts_(std::move(counts)),
        lines_(lines),
        ends_with_lf_(ends_with_lf),
        name_(std::move(name)),
        buffer_(std::move(buffer)) {}

  std::uint64_t lines() const override { return lines_; }
  std::uint64_t block() const override { return block_; }

  // Announces the ranges that start_of() and the reading of the lines will touch, leaving buffer_
  // and read_block_ alone. For block 2 of 16384 bytes the range is 32256 to 53248, cut at the
  // file's end.
  void will_find(std::span<const std::uint64_t> numbers) override {
    std::vector<ByteRange> ranges;
    for (const std::uint64_t number : numbers) {
      if (number == 0 || number >= lines_) continue;
      const std::uint64_t at = block_of(number - 1) * block_;
      ranges.push_back(ByteRange{.from = at < kBeforeBlock ? 0 : at - kBeforeBlock,
                                 .to = std::min(length_, at + block_ + kAfterBlock)});
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.from < b.from; });
    // Equal starts mean the same block, as blocks are longer than kBeforeBlock, so dropping all
    // but one loses no range. Sorting first puts the duplicates side by side.
    ranges.erase(
        std::unique(ranges.begin(), ranges.end(),
                    [](const ByteRange& a, const ByteRange& b) { return a.from == b.from; }),
        ranges.end());
    will_read_in(file_, ranges);
  }

  std::expected<std::uint64_t, IoError> start_of(std::uint64_t number) override {
    if (number == 0) return 0;
    // Line n > 0 starts after LF number n - 1 (from 0) of the file.
    const std::uint64_t lf = number - 1;
    const std::size_t b = block_of(lf);
    const std::uint64_t before = b == 0 ? 0 : counts_[b - 1];
    const std::uint64_t at = b * block_;
    const std::size_t size = static_cast<std::size_t>(std::min(block_, length_ - at));
    // Picks that fall in the block already held skip both the read and the check.
    if (read_block_ != b) {
      // The read overwrites the buffer, so the old block is forgotten first; after a failure the
      // next call must read again rather than use what is left there.
      read_block_ = kNone;
      auto got = read_full(file_, at, buffer_.span().first(size));
      if (!got) return std::unexpected(std::move(got.error()));
      // Its line feeds as counted, and the last block's last byte an LF as
      // the header says.
      const std::string_view data = buffer_.view().substr(0, size);
      // The length is compared first, because after a short read the rest of the buffer is not
      // this block's. The block is never empty, so back() is valid.
      if (*got != size || lfs_in(data) != counts_[b] - before ||
          (b + 1 == counts_.size() && (data.back() == '\n') != ends_with_lf_)) {
        return std::unexpected(line_index_disagrees_at(name_, at));
      }
      read_block_ = b;
    }
    // The LF of the line before, the (lf - before)-th of the block.
    std::uint64_t left = lf - before;
    const char* p = buffer_.data();
    const char* const end = p + size;
    while (true) {
      p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (p == nullptr) return std::unexpected(line_index_disagrees_at(name_, at));
      // `left` counts the LFs still to pass over, so at 0 the pointer rests on the wanted one.
      if (left == 0) break;
      --left;
      ++p;
    }
    // The line may start in the next block: an LF in the last byte of block 0 gives a start of
    // exactly block_.
    const std::uint64_t start = at + static_cast<std::uint64_t>(p - buffer_.data()) + 1;
    // The LF that ends the file starts no line.
    if (start >= length_) return std::unexpected(line_index_disagrees_at(name_, at));
    return start;
  }

 private:
  // No block number reaches this value, so the first call to start_of() for a line past 0 always
  // reads.
  static constexpr std::size_t kNone = SIZE_MAX;

  // The block that holds LF number `lf` (below the last count).
  std::size_t block_of(std::uint64_t lf) const {
    // Finds the first total greater than `lf`, which passes over blocks without LFs: with totals
    // 3, 3, 7, LF 2 is in block 0 and LF 3 in block 2.
    const auto found = std::upper_bound(counts_.begin(), counts_.end(), lf);
    return static_cast<std::size_t>(found - counts_.begin());
  }

  RandomAccessFile& file_;
  std::uint64_t length_;
  std::uint64_t block_;
  // Entry b is the number of LFs in blocks 0 to b together, so a block's own count is the
  // difference from the entry before.
  Table<std::uint64_t> counts_;
  std::uint64_t lines_;
  bool ends_with_lf_;
  std::string name_;
  Bytes buffer_;  // a block's bytes
  std::size_t read_block_ = kNone;
};

}  // namespace

std::uint64_t text_index_block(std::uint64_t length) {
  // For 32 GiB, 16 KiB blocks would number 2^21, so the block doubles once to 32 KiB, which gives
  // exactly 2^20.
  std::uint64_t block = kLeastBlock;
  while (blocks_of(length, block) > kMostBlocks) block *= 2;
  return block;
}

std::string text_line_index_bytes(std::string_view text, std::uint64_t block) {
  if (block == 0) block = text_index_block(text.size());
  const std::uint64_t blocks = blocks_of(text.size(), block);
  std::string counts;
  std::uint64_t total = 0;
  char number[8];
  for (std::uint64_t b = 0; b < blocks; ++b) {
    // substr() cuts the last block short at the end of the text, so no separate length is needed
    // for it.
    total +=
        lfs_in(text.substr(static_cast<std::size_t>(b * block), static_cast<std::size_t>(block)));
    put(number, total, 8);
    counts.append(number, 8);
  }
  const auto header = header_of(text.size(), block, blocks, !text.empty() && text.back() == '\n');
  return std::string(header.data(), header.size()) + counts;
}

std::expected<void, IoError> write_text_line_index(RandomAccessFile& file, std::uint64_t length,
                                                   const PathChar* path) {
  const std::uint64_t block = text_index_block(length);
  const std::uint64_t blocks = blocks_of(length, block);
  std::optional<Bytes> buffer = Bytes::zeroed(static_cast<std::size_t>(block));
  if (!buffer) return std::unexpected(cannot_allocate(block, "write a line index"));
  // The totals are gathered in memory and written after the whole file has been read; an empty
  // file has none, and its index is the header alone.
  std::optional<Bytes> counts = Bytes::zeroed(static_cast<std::size_t>(8 * blocks));
  if (!counts) return std::unexpected(cannot_allocate(8 * blocks, "write a line index"));
  auto index = AtomicFile::create(path, "line index");
  if (!index) return std::unexpected(std::move(index.error()));
  std::uint64_t total = 0;
  bool ends_with_lf = false;
  for (std::uint64_t b = 0; b < blocks; ++b) {
    const auto size = static_cast<std::size_t>(std::min(block, length - b * block));
    auto got = read_full(file, b * block, buffer->span().first(size));
    if (!got) return std::unexpected(std::move(got.error()));
    // A short read means the file ended before `length`; the error carries the length actually
    // found.
    if (*got != size) return std::unexpected(file_length_changed(b * block + *got, length));
    const std::string_view data = buffer->view().substr(0, size);
    total += lfs_in(data);
    // Overwritten for every block, so after the loop it tells of the file's last byte; the header
    // can only be made then.
    ends_with_lf = data.back() == '\n';
    put(counts->data() + 8 * b, total, 8);
  }
  const auto header = header_of(length, block, blocks, ends_with_lf);
  if (auto wrote = index->write_at(0, std::string_view(header.data(), header.size())); !wrote) {
    return wrote;
  }
  if (auto wrote = index->write_at(kLineIndexHeader, counts->view()); !wrote) return wrote;
  // Errors before this point return without committing, so no partial index appears at `path`.
  return index->commit();
}

std::expected<std::unique_ptr<IndexedLines>, IoError> open_text_line_numbers(
    RandomAccessFile& index, std::uint64_t index_length, std::string name, RandomAccessFile& file,
    std::uint64_t length) {
  std::array<char, kLineIndexHeader> header{};
  // Also keeps the subtraction of the header's length further down from wrapping.
  if (index_length < header.size()) return std::unexpected(line_index_foreign(name));
  auto read = read_full(index, 0, header);
  if (!read) return std::unexpected(std::move(read.error()));
  if (*read != header.size()) return std::unexpected(line_index_length_wrong(name, index_length));
  const auto width = little_endian(header.data() + 10, 2);
  const unsigned shift = static_cast<unsigned char>(header[12]);
  const auto flags = static_cast<unsigned char>(header[13]);
  if (std::memcmp(header.data(), kLineIndexMagic.data(), kLineIndexMagic.size()) != 0 ||
      little_endian(header.data() + 8, 2) != kLineIndexVersion ||
      (width != 0 && width != 2 && width != 4)) {
    return std::unexpected(line_index_foreign(name));
  }
  // Known widths other than 0 belong to indexes of compressed files, which get an error naming the
  // format instead of the general one.
  if (width != 0) {
    return std::unexpected(
        line_index_not_plain(name, width == 2 ? "BGZF" : "zstd seekable", length));
  }
  // The range check on `shift` must come before it is used to shift, as a header byte can hold up
  // to 255. Unknown flag bits are refused, not ignored.
  if (shift < 10 || shift > 30 || (flags & ~kEndsWithLf) != 0 || header[14] != 0 ||
      header[15] != 0 ||
      little_endian(header.data() + 16, 8) != little_endian(header.data() + 24, 8)) {
    return std::unexpected(line_index_foreign(name));
  }
  const std::uint64_t made = little_endian(header.data() + 16, 8);
  if (made != length) return std::unexpected(line_index_other_length(name, made, length));
  const std::uint64_t block = std::uint64_t{1} << shift;
  // A pick holds and reads a whole block: none larger than the writer makes
  // for the file, which an index from elsewhere could ask for (1 GiB a pick).
  if (block > text_index_block(length)) return std::unexpected(line_index_foreign(name));
  const std::uint64_t blocks = little_endian(header.data() + 32, 8);
  // The block count is matched with the file's length first, which bounds it before it is
  // multiplied by 8 and used as an allocation size.
  if (blocks != blocks_of(length, block) || index_length - kLineIndexHeader != 8 * blocks) {
    return std::unexpected(line_index_length_wrong(name, index_length));
  }
  std::optional<Bytes> raw = Bytes::zeroed(static_cast<std::size_t>(8 * blocks));
  if (!raw) return std::unexpected(cannot_allocate(8 * blocks, "read a line index"));
  read = read_full(index, kLineIndexHeader, raw->span());
  if (!read) return std::unexpected(std::move(read.error()));
  if (*read != raw->size()) return std::unexpected(line_index_length_wrong(name, index_length));
  Table<std::uint64_t> counts;
  if (!counts.resize(static_cast<std::size_t>(blocks))) {
    return std::unexpected(cannot_allocate(8 * blocks, "read a line index"));
  }
  std::uint64_t before = 0;
  for (std::uint64_t b = 0; b < blocks; ++b) {
    const std::uint64_t count = little_endian(raw->data() + 8 * b, 8);
    // A total may not fall, nor rise by more than its block has bytes: in a file of 20000 bytes
    // with 16384-byte blocks, the second may add at most 3616. Testing for a fall first keeps the
    // subtraction from wrapping.
    if (count < before || count - before > std::min(block, length - b * block)) {
      return std::unexpected(line_index_bad_list(name, b));
    }
    counts[static_cast<std::size_t>(b)] = before = count;
  }
  // Decides the line count: two LFs make two lines when the last byte is an LF, three when it is
  // not.
  const bool ends_with_lf = (flags & kEndsWithLf) != 0;
  // A file that ends with an LF has at least one; without this check the line count would come out
  // as 0 for a file with bytes.
  if (length > 0 && ends_with_lf && before == 0) {
    return std::unexpected(line_index_bad_list(name, blocks - 1));
  }
  // A line starts at 0 and after every LF but one that ends the file.
  const std::uint64_t lines = length == 0 ? 0 : 1 + before - (ends_with_lf ? 1 : 0);
  std::optional<Bytes> buffer = Bytes::zeroed(static_cast<std::size_t>(std::min(block, length)));
  if (!buffer) return std::unexpected(cannot_allocate(block, "read a block of a plain file"));
  std::unique_ptr<IndexedLines> numbers(
      new (std::nothrow) TextIndexedLines(file, length, block, std::move(counts), lines,
                                          ends_with_lf, std::move(name), std::move(*buffer)));
  if (!numbers)
    return std::unexpected(cannot_allocate(sizeof(TextIndexedLines), "read a line index"));
  return numbers;
}

}  // namespace tavrel
