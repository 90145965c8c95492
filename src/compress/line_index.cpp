// The line index read a block's list at a time and checked as it is read, and
// written as blocks come: the positions streamed after room for the counts,
// the counts and the header written last.
#include "src/compress/line_index.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "src/compress/file_bytes.h"
#include "src/errors/messages.h"

namespace tavrel {
namespace {

// The bytes of positions the writer holds before writing them.
constexpr std::size_t kWriteBuffer = 256 * 1024;

// Stores the low byte first, as little_endian() reads it back: 0x1234 in 2 bytes becomes 0x34,
// 0x12. Higher bytes are dropped silently, so `value` must fit.
void put(char* p, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<char>(value >> (8 * i));
}

// Reads `out` whole from `offset` of `file`; false when the file ends first.
std::expected<bool, IoError> read_whole(RandomAccessFile& file, std::uint64_t offset,
                                        std::span<char> out) {
  // A short count can only mean that the file ended, so it is no error here: each caller turns
  // false into the message that suits what it was reading.
  auto got = read_full(file, offset, out);
  if (!got) return std::unexpected(std::move(got.error()));
  return *got == out.size();
}

// The format whose blocks positions of `width` bytes fit.
std::string_view format_of(std::uint16_t width) { return width == 2 ? "BGZF" : "zstd seekable"; }

// The header of an index of `shape`.
std::array<char, kLineIndexHeader> header_of(const LineIndexShape& shape) {
  // Zeroed first, as bytes 12 to 15 are written by no put() below and LineIndex::open() refuses an
  // index where they are not zero.
  std::array<char, kLineIndexHeader> header{};
  std::memcpy(header.data(), kLineIndexMagic.data(), kLineIndexMagic.size());
  put(header.data() + 8, kLineIndexVersion, 2);
  put(header.data() + 10, shape.width, 2);
  put(header.data() + 16, shape.compressed, 8);
  put(header.data() + 24, shape.uncompressed, 8);
  put(header.data() + 32, shape.blocks, 8);
  return header;
}

// Calls `each` with the position of every LF byte of `data`, in order, until
// it returns false; returns whether none did.
template <typename Each>
bool each_lf(std::string_view data, Each&& each) {
  const char* const begin = data.data();
  const char* const end = begin + data.size();
  for (const char* p = begin; p < end; ++p) {
    // The search resumes one past the LF found, by the loop's own ++p. Empty data never enters the
    // loop and counts as a walk that was not stopped.
    p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (p == nullptr) break;
    if (!each(static_cast<std::uint64_t>(p - begin))) return false;
  }
  return true;
}

}  // namespace

// Reads only the header and the last count, so opening costs the same however long the index is.
// The lists themselves are checked by lfs() when each is first needed.
std::expected<std::unique_ptr<LineIndex>, IoError> LineIndex::open(
    std::unique_ptr<RandomAccessFile> file, std::uint64_t length, std::string name,
    const LineIndexShape& shape) {
  std::array<char, kLineIndexHeader> header{};
  // Besides refusing a file too short for a header, this keeps the subtraction for `room` below
  // from wrapping.
  if (length < header.size()) return std::unexpected(line_index_foreign(name));
  auto read = read_whole(*file, 0, header);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return std::unexpected(line_index_length_wrong(name, length));
  const auto width = static_cast<std::uint16_t>(little_endian(header.data() + 10, 2));
  // These tests come before the shape is compared, since the fields after them mean something only
  // in an index of this version.
  if (std::memcmp(header.data(), kLineIndexMagic.data(), kLineIndexMagic.size()) != 0 ||
      little_endian(header.data() + 8, 2) != kLineIndexVersion || (width != 2 && width != 4) ||
      little_endian(header.data() + 12, 4) != 0) {
    return std::unexpected(line_index_foreign(name));
  }
  const LineIndexShape made{.compressed = little_endian(header.data() + 16, 8),
                            .uncompressed = little_endian(header.data() + 24, 8),
                            .blocks = little_endian(header.data() + 32, 8),
                            .width = width};
  // An index made from other data is told by its sizes, block count or width, without reading any
  // block. The message gives both shapes.
  if (made != shape) {
    return std::unexpected(line_index_mismatch(
        name, format_of(made.width), made.compressed, made.uncompressed, made.blocks,
        format_of(shape.width), shape.compressed, shape.uncompressed, shape.blocks));
  }
  // The counts must fit, and then the positions their last count gives.
  const std::uint64_t room = length - kLineIndexHeader;
  // Divides rather than multiplies, as 8 * blocks could overflow for a huge count. With 20 bytes
  // of room, 20 / 8 = 2, so 3 blocks are refused.
  if (shape.blocks > room / 8) return std::unexpected(line_index_length_wrong(name, length));
  std::uint64_t total = 0;
  if (shape.blocks > 0) {
    std::array<char, 8> last{};
    // Each count is a running total up to and including its block, so the last one is the number
    // of positions in the whole index.
    read = read_whole(*file, kLineIndexHeader + 8 * (shape.blocks - 1), last);
    if (!read) return std::unexpected(std::move(read.error()));
    if (!*read) return std::unexpected(line_index_length_wrong(name, length));
    total = little_endian(last.data(), 8);
  }
  const std::uint64_t positions = room - 8 * shape.blocks;
  // The length must match exactly: 3 blocks and a total of 5 at width 2 need 24 + 10 bytes of
  // room. A total above the uncompressed size is impossible, as each LF takes a byte.
  if (total > shape.uncompressed || positions % width != 0 || positions / width != total) {
    return std::unexpected(line_index_length_wrong(name, length));
  }
  std::unique_ptr<LineIndex> index(new (std::nothrow)
                                       LineIndex(std::move(file), std::move(name), shape, total));
  if (!index) return std::unexpected(cannot_allocate(sizeof(LineIndex), "read a line index"));
  return index;
}

// Returns the block's list from a small store of recent ones, or reads it into the slot used
// longest ago. The span points into that slot, so it holds only until a later call reuses the
// slot. `size` is the block's uncompressed size, against which the list is checked.
std::expected<std::span<const std::uint32_t>, IoError> LineIndex::lfs(std::size_t block,
                                                                      std::size_t size) {
  Kept* oldest = &kept_[0];
  for (Kept& kept : kept_) {
    if (kept.block == block) {
      kept.last_use = ++uses_;
      return kept.lfs.view();
    }
    if (kept.last_use < oldest->last_use) oldest = &kept;
  }
  // The slot gives up its block before anything is read into it. A failure further down then
  // leaves no half-filled list to be found under the old number, and the slot is the first to be
  // reused.
  oldest->block = Kept::kNone;
  oldest->last_use = 0;
  // The counts before and after the block: its list's first and end.
  std::uint64_t first = 0;
  // With running totals 3, 3, 7, block 0 has positions 0 to 2, block 1 has none and block 2 has
  // positions 3 to 6. Block 0 has no count before it and starts at 0.
  if (block > 0) {
    auto before = count(block - 1);
    if (!before) return std::unexpected(std::move(before.error()));
    first = *before;
  }
  auto last = count(block);
  if (!last) return std::unexpected(std::move(last.error()));
  const std::uint64_t end = *last;
  // Testing first > end before the subtraction keeps it from wrapping. A block cannot hold more
  // LFs than bytes, which also bounds the memory asked for below.
  if (first > end || end > total_ || end - first > size) {
    return std::unexpected(line_index_bad_list(name_, block));
  }
  const auto listed = static_cast<std::size_t>(end - first);
  const std::size_t bytes = listed * shape_.width;
  // The buffer for raw bytes is shared by all slots and only grows. Starting at 4096 bytes or more
  // spares short lists a new allocation each time they get a little longer.
  if (raw_.size() < bytes) {
    std::optional<Bytes> grown = Bytes::zeroed(std::max<std::size_t>(bytes, 4096));
    if (!grown) return std::unexpected(cannot_allocate(bytes, "read a line index"));
    raw_ = std::move(*grown);
  }
  if (!oldest->lfs.resize(listed)) {
    return std::unexpected(cannot_allocate(bytes, "read a line index"));
  }
  const std::uint64_t positions_at = kLineIndexHeader + 8 * shape_.blocks;
  auto read = read_whole(*file_, positions_at + first * shape_.width, raw_.span().first(bytes));
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return std::unexpected(line_index_bad_list(name_, block));
  const auto* p = reinterpret_cast<const unsigned char*>(raw_.data());
  std::uint32_t* const out = oldest->lfs.begin();
  if (shape_.width == 2) {
    // The common case, a BGZF block's list, decoded without a loop per byte.
    for (std::size_t i = 0; i < listed; ++i, p += 2) {
      out[i] = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
    }
  } else {
    // Each byte is widened to 32 bits unsigned before its shift, so a top byte of 128 or more does
    // not run into the sign bit of an int.
    for (std::size_t i = 0; i < listed; ++i, p += 4) {
      out[i] = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
               std::uint32_t{p[3]} << 24;
    }
  }
  // Rising, each past the one before, and the last within the block.
  const bool rising = std::adjacent_find(out, out + listed, [](std::uint32_t a, std::uint32_t b) {
                        // Equal neighbours count as not rising, so a repeated position is refused
                        // too. The binary search of is_lf() depends on this order.
                        return a >= b;
                      }) == out + listed;
  // As the list rises, testing its last position bounds them all: in a block of 100 bytes, 99 is
  // the highest allowed.
  if (!rising || (listed > 0 && out[listed - 1] >= size)) {
    return std::unexpected(line_index_bad_list(name_, block));
  }
  // Only a list that passed every check gets its block's number, so a hit in the store needs no
  // second check.
  oldest->block = block;
  oldest->last_use = ++uses_;
  return oldest->lfs.view();
}

// Announces the reads that lfs() will make for `blocks`, in two rounds: first the pages of counts,
// then the positions, whose places are known only from those counts. It reports no errors, since
// lfs() runs the same steps again and returns them.
void LineIndex::will_read_lists(std::span<const std::size_t> blocks) {
  // True for blocks that need no reading ahead: those whose list is kept, and those past the end,
  // which have no count to look up.
  const auto listed = [this](std::size_t block) {
    return block >= shape_.blocks ||
           std::any_of(kept_.begin(), kept_.end(),
                       [block](const Kept& k) { return k.block == block; });
  };
  const std::uint64_t counts_end = kLineIndexHeader + 8 * shape_.blocks;
  std::vector<ByteRange> ranges;
  for (const std::size_t block : blocks) {
    if (listed(block)) continue;
    // A list is bounded by its own count and the one before, and these two may fall on different
    // pages. Block 0 has only its own.
    for (const std::size_t i : {block == 0 ? block : block - 1, block}) {
      const std::uint64_t page = (kLineIndexHeader + 8 * std::uint64_t{i}) / kCountPage;
      const bool kept = std::any_of(pages_.begin(), pages_.end(),
                                    [page](const Page& p) { return p.page == page; });
      if (!kept) {
        // The last page is cut where the counts end, which is the extent count() reads.
        ranges.push_back(ByteRange{.from = page * kCountPage,
                                   .to = std::min(counts_end, (page + 1) * kCountPage)});
      }
    }
  }
  will_read_in(*file_, ranges);
  ranges.clear();
  const std::uint64_t positions_at = counts_end;
  for (const std::size_t block : blocks) {
    if (listed(block)) continue;
    std::expected<std::uint64_t, IoError> first = 0;
    if (block > 0) first = count(block - 1);
    auto last = count(block);
    // An empty list (equal counts) has no bytes to fetch, and counts that failed or make no sense
    // would give a wrong range.
    if (!first || !last || *first >= *last || *last > total_) continue;  // the read meets it
    ranges.push_back(ByteRange{.from = positions_at + *first * shape_.width,
                               .to = positions_at + *last * shape_.width});
  }
  will_read_in(*file_, ranges);
}

// The running total of LFs through block `i`, which must be below the number of blocks. It comes
// from a kept page of counts, or from one read into the slot used longest ago, so neighbouring
// blocks mostly share a read.
std::expected<std::uint64_t, IoError> LineIndex::count(std::size_t i) {
  // Counts lie at multiples of 8, as pages do: none spans two pages.
  const std::uint64_t at = kLineIndexHeader + 8 * std::uint64_t{i};
  const std::uint64_t page = at / kCountPage;
  const auto within = static_cast<std::size_t>(at % kCountPage);
  Page* oldest = &pages_[0];
  for (Page& kept : pages_) {
    if (kept.page == page) {
      kept.last_use = ++uses_;
      return little_endian(kept.bytes.data() + within, 8);
    }
    if (kept.last_use < oldest->last_use) oldest = &kept;
  }
  oldest->page = Page::kNone;
  oldest->last_use = 0;
  // A slot gets its memory at its first use and keeps it when it later holds another page.
  if (oldest->bytes.empty()) {
    std::optional<Bytes> bytes = Bytes::zeroed(kCountPage);
    if (!bytes) return std::unexpected(cannot_allocate(kCountPage, "read a line index"));
    oldest->bytes = std::move(*bytes);
  }
  // The page up to the end of the counts (at most the whole page).
  const std::uint64_t counts_end = kLineIndexHeader + 8 * shape_.blocks;
  const auto size =
      static_cast<std::size_t>(std::min<std::uint64_t>(kCountPage, counts_end - page * kCountPage));
  auto read = read_whole(*file_, page * kCountPage, oldest->bytes.span().first(size));
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return std::unexpected(line_index_bad_list(name_, i));
  oldest->page = page;
  oldest->last_use = ++uses_;
  return little_endian(oldest->bytes.data() + within, 8);
}

std::expected<bool, IoError> LineIndex::is_lf(std::size_t block, std::size_t size,
                                              std::size_t within) {
  // Loads and checks the whole list when it is not kept, so asking about many positions of one
  // block costs a single read.
  auto list = lfs(block, size);
  if (!list) return std::unexpected(std::move(list.error()));
  return std::binary_search(list->begin(), list->end(), static_cast<std::uint32_t>(within));
}

// Walks the LFs of the decompressed `data` and the block's list in step; they must agree in both
// directions. `compressed_at` serves only to name the place in the error.
std::expected<void, IoError> LineIndex::check(std::size_t block, std::uint64_t compressed_at,
                                              std::string_view data) {
  auto list = lfs(block, data.size());
  if (!list) return std::unexpected(std::move(list.error()));
  std::size_t i = 0;
  const bool same = each_lf(data, [&](std::uint64_t at) {
    if (i == list->size() || (*list)[i] != at) return false;
    ++i;
    return true;
  });
  // For "a\nb\n" the LFs are at 1 and 3. A list of 1 alone stops the walk at the second LF; a list
  // of 1, 3, 5 survives it but leaves i at 2 of 3.
  if (!same || i != list->size()) {
    return std::unexpected(line_index_disagrees(name_, compressed_at));
  }
  return {};
}

// The memory is obtained before the file is created, so running out of it leaves nothing on disk.
// Afterwards add() must be called once for each block, in order, and then finish() once.
std::expected<LineIndexWriter, IoError> LineIndexWriter::create(const PathChar* path,
                                                                const LineIndexShape& shape) {
  Table<std::uint64_t> counts;
  if (!counts.reserve(shape.blocks)) {
    return std::unexpected(cannot_allocate(shape.blocks * 8, "count the line feeds of blocks"));
  }
  std::optional<Bytes> buffer = Bytes::zeroed(kWriteBuffer);
  if (!buffer) return std::unexpected(cannot_allocate(kWriteBuffer, "write a line index"));
  // Drops the length to 0 but keeps the memory, so that appends up to kWriteBuffer bytes need no
  // allocation.
  buffer->truncate(0);
  auto file = AtomicFile::create(path, "line index");
  if (!file) return std::unexpected(std::move(file.error()));
  return LineIndexWriter(std::move(*file), shape, std::move(counts), std::move(*buffer));
}

std::expected<void, IoError> LineIndexWriter::flush() {
  // Positions go after the space for the header and all counts, which are still unwritten: with 3
  // blocks the first flush lands 24 bytes past the header.
  const std::uint64_t at = kLineIndexHeader + 8 * shape_.blocks + written_;
  if (auto wrote = file_.write_at(at, buffer_.view()); !wrote) return wrote;
  written_ += buffer_.size();
  buffer_.truncate(0);
  return {};
}

// Takes one whole uncompressed block: positions are counted from its start, so a block split over
// two calls would be recorded as two.
std::expected<void, IoError> LineIndexWriter::add(std::string_view data) {
  std::expected<void, IoError> failed;
  char number[4];
  each_lf(data, [&](std::uint64_t at) {
    if (buffer_.size() + shape_.width > kWriteBuffer) {
      failed = flush();
      // Stops the walk; the cause is in `failed`, which starts out as success and is looked at
      // once the walk is over.
      if (!failed) return false;
    }
    put(number, at, shape_.width);
    (void)buffer_.append(std::string_view(number, shape_.width));  // within its capacity
    ++total_;
    return true;
  });
  if (!failed) return failed;
  // The running total is stored, even for a block without LFs, so that there is one count for each
  // block: blocks with 3, 0 and 4 LFs give 3, 3, 7.
  if (!counts_.push_back(total_)) {
    return std::unexpected(cannot_allocate(8, "count the line feeds of blocks"));
  }
  return {};
}

std::expected<void, IoError> LineIndexWriter::finish() {
  // The remaining positions must leave the buffer first, since it is used again for the counts
  // below.
  if (auto flushed = flush(); !flushed) return flushed;
  const std::array<char, kLineIndexHeader> header = header_of(shape_);
  if (auto wrote = file_.write_at(0, std::string_view(header.data(), header.size())); !wrote) {
    return wrote;
  }
  // The counts, in pieces of the buffer's size.
  std::uint64_t at = kLineIndexHeader;
  char number[8];
  for (const std::uint64_t count : counts_) {
    put(number, count, 8);
    if (buffer_.size() + 8 > kWriteBuffer) {
      if (auto wrote = file_.write_at(at, buffer_.view()); !wrote) return wrote;
      at += buffer_.size();
      buffer_.truncate(0);
    }
    (void)buffer_.append(std::string_view(number, 8));  // within its capacity
  }
  if (auto wrote = file_.write_at(at, buffer_.view()); !wrote) return wrote;
  // Comes last, after the positions, header and counts are written; any failure above returns
  // without committing.
  return file_.commit();
}

// Builds in memory the same layout that LineIndexWriter writes. Blocks "a\nb" and "\n" at width 2
// give the counts 1, 2, the positions 1, 0 and an uncompressed size of 4.
std::string line_index_bytes(std::span<const std::string_view> blocks, std::uint64_t compressed,
                             std::uint16_t width) {
  LineIndexShape shape{
      .compressed = compressed, .uncompressed = 0, .blocks = blocks.size(), .width = width};
  std::string counts;
  std::string positions;
  std::uint64_t total = 0;
  char number[8];
  for (const std::string_view block : blocks) {
    shape.uncompressed += block.size();
    each_lf(block, [&](std::uint64_t at) {
      put(number, at, width);
      positions.append(number, width);
      ++total;
      return true;
    });
    put(number, total, 8);
    counts.append(number, 8);
  }
  // Made after the loop, because the uncompressed size is summed up there.
  const std::array<char, kLineIndexHeader> header = header_of(shape);
  return std::string(header.data(), header.size()) + counts + positions;
}

// The uncompressed offset where the block holding `offset` ends: for a block at 1000 of 500 bytes,
// offset 1200 gives 1500.
std::uint64_t BlockedFile::one_read_until(std::uint64_t offset) const {
  const BlockPlace place = block_place(block_holding(offset));
  return place.at + place.size;
}

bool BlockedFile::reads_may_differ() const { return reads_may_differ_of(packed_file()); }

// Fetches the packed bytes of all blocks touched in one read, then decompresses them one after
// another and copies out the parts asked for. Returns the bytes delivered, which may be fewer than
// `out` holds.
std::expected<std::size_t, IoError> BlockedFile::read_afresh(std::uint64_t offset,
                                                             std::span<char> out) {
  const std::uint64_t length = line_index_shape().uncompressed;
  // Past this point at least one byte is wanted, so end - 1 below is a valid offset at or after
  // `offset`.
  if (out.empty() || offset >= length) return 0;
  const std::uint64_t end = std::min<std::uint64_t>(length, offset + out.size());
  const std::size_t first = block_holding(offset);
  const std::size_t last = block_holding(end - 1);
  const BlockPlace from = block_place(first);
  const BlockPlace to = block_place(last);
  const std::uint64_t span = to.packed_at + to.packed_size - from.packed_at;
  std::uint64_t largest = 0;
  // One buffer of the largest block's size serves every block in turn.
  for (std::size_t block = first; block <= last; ++block) {
    largest = std::max(largest, block_place(block).size);
  }
  std::optional<Bytes> packed = Bytes::zeroed(static_cast<std::size_t>(span));
  if (!packed) return std::unexpected(cannot_allocate(span, "read blocks again"));
  std::optional<Bytes> unpacked = Bytes::zeroed(static_cast<std::size_t>(largest));
  if (!unpacked) return std::unexpected(cannot_allocate(largest, "decompress a block again"));
  auto got = read_afresh_of(packed_file(), from.packed_at, packed->span());
  if (!got) return std::unexpected(std::move(got.error()));
  std::size_t done = 0;
  for (std::size_t block = first; block <= last; ++block) {
    const BlockPlace place = block_place(block);
    const std::uint64_t within = place.packed_at - from.packed_at;
    // A file that now ends sooner delivers the blocks it still holds.
    if (within + place.packed_size > *got) break;
    const std::span<char> into = unpacked->span().first(static_cast<std::size_t>(place.size));
    if (auto made =
            decompress_into(block,
                            packed->view().substr(static_cast<std::size_t>(within),
                                                  static_cast<std::size_t>(place.packed_size)),
                            into);
        !made) {
      return std::unexpected(std::move(made.error()));
    }
    // Clips the block to the range asked for. For 1000 bytes from 1200, a block at 1000 to 1500
    // fills the first 300 bytes of `out`, and one at 1500 to 2500 fills the other 700.
    const std::uint64_t begin = std::max(offset, place.at);
    const std::uint64_t stop = std::min(end, place.at + place.size);
    // A block without bytes has nothing to copy and leaves `done` as it was.
    if (begin >= stop) continue;
    std::memcpy(out.data() + (begin - offset), into.data() + (begin - place.at),
                static_cast<std::size_t>(stop - begin));
    done = static_cast<std::size_t>(stop - offset);
  }
  return done;
}

}  // namespace tavrel
