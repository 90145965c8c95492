// BGZF files read at random: the block map from the index or from a walk of
// the headers, the block that holds an offset found by binary search, and the
// blocks kept decompressed, each checked against its footer and the map.
#include "src/compress/bgzf.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "src/compress/compressed.h"
#include "src/compress/file_bytes.h"
#include "src/errors/messages.h"

namespace tavrel {
namespace {

// A header's fixed part: the magic, the method, the flags, the modification
// time, the extra flags, the system and the extra field's length.
constexpr std::size_t kFixedHeader = 12;
// The footer: the CRC-32 and the uncompressed size.
constexpr std::size_t kFooter = 8;
// The bytes the walk reads for a header: a header whose extra field holds
// no more than the block size and a few other subfields.
constexpr std::size_t kHeaderRead = 64;
// The bytes of an index entry, and the chunks the index is read in.
constexpr std::size_t kIndexEntry = 16;
// A whole multiple of the entry size, 4096 * 16 = 65536 bytes, so a full chunk never splits an
// entry.
constexpr std::size_t kIndexChunk = 4096 * kIndexEntry;

// Whether `bytes`, the first bytes of a block, agree with the start every
// BGZF header has: gzip's magic, deflate, and the extra field as the only flag.
bool begins_header(std::string_view bytes) {
  // The length is given because the literal is a run of bytes and not text.
  constexpr std::string_view kStart("\x1f\x8b\x08\x04", 4);
  // Fewer than four bytes are compared as far as they go, and none at all agree. header_at()
  // relies on that: an empty view passes here and leads to a read instead of an error.
  return kStart.starts_with(bytes.substr(0, kStart.size()));
}

// The bytes the header at the front of `bytes` takes, as far as `bytes` tells:
// its fixed part until that is there, then the fixed part and the extra field.
std::size_t header_needs(std::string_view bytes) {
  if (bytes.size() < kFixedHeader) return kFixedHeader;
  // The extra field's length is the two bytes at offset 10, the last of the fixed part. A length
  // of 6 gives 12 + 6 = 18.
  return kFixedHeader + little_endian(bytes.data() + 10, 2);
}

}  // namespace

BgzfFile::BgzfFile(std::unique_ptr<RandomAccessFile> file, std::uint64_t length,
                   std::unique_ptr<BlockInflater> inflater, Bytes packed)
    : file_(std::move(file)),
      length_(length),
      inflater_(std::move(inflater)),
      packed_(std::move(packed)) {}

std::expected<std::unique_ptr<BgzfFile>, IoError> BgzfFile::open(
    std::unique_ptr<RandomAccessFile> file, std::uint64_t length,
    std::unique_ptr<RandomAccessFile> index, std::uint64_t index_length, std::string index_name,
    std::unique_ptr<RandomAccessFile>* gzip_member_follows) {
  auto inflater = BlockInflater::make();
  if (!inflater) return std::unexpected(std::move(inflater.error()));
  std::optional<Bytes> packed = Bytes::zeroed(kBgzfMaxBlock);
  if (!packed) return std::unexpected(cannot_allocate(kBgzfMaxBlock, "read a BGZF block"));
  std::unique_ptr<BgzfFile> bgzf(new (std::nothrow) BgzfFile(
      std::move(file), length, std::move(*inflater), std::move(*packed)));
  if (!bgzf) return std::unexpected(cannot_allocate(sizeof(BgzfFile), "open a BGZF file"));
  bgzf->index_name_ = std::move(index_name);
  if (index) {
    if (auto read = bgzf->read_index(*index, index_length); !read) {
      return std::unexpected(std::move(read.error()));
    }
  } else if (!bgzf->blocks_.push_back({})) {
    return std::unexpected(cannot_allocate(sizeof(BgzfBlock), "map the BGZF blocks"));
  }
  if (auto walked = bgzf->walk(); !walked) {
    if (bgzf->gzip_member_met_ && gzip_member_follows != nullptr) {
      *gzip_member_follows = std::move(bgzf->file_);
    }
    return std::unexpected(std::move(walked.error()));
  }
  return bgzf;
}

std::expected<std::unique_ptr<RandomAccessFile>, IoError> open_bgzf(
    std::unique_ptr<RandomAccessFile> file, std::uint64_t length,
    std::unique_ptr<RandomAccessFile> index, std::uint64_t index_length, std::string index_name) {
  auto bgzf = BgzfFile::open(std::move(file), length, std::move(index), index_length,
                             std::move(index_name));
  if (!bgzf) return std::unexpected(std::move(bgzf.error()));
  return std::unique_ptr<RandomAccessFile>(std::move(*bgzf));
}

std::string BgzfFile::index_bytes() const {
  const std::span<const BgzfBlock> map = blocks_.view();
  std::size_t last = map.size() - 1;  // one past the last block to list
  while (last > 1 && map[last - 1].uncompressed == map.back().uncompressed) --last;
  std::string bytes;
  auto put = [&bytes](std::uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  };
  put(last > 1 ? last - 1 : 0);
  for (std::size_t i = 1; i < last; ++i) {
    put(map[i].compressed);
    put(map[i].uncompressed);
  }
  return bytes;
}

std::expected<void, IoError> BgzfFile::read_index(RandomAccessFile& index,
                                                  std::uint64_t index_length) {
  // The index is an 8-byte count and then 16-byte entries, so 40 bytes hold (40 - 8) / 16 = 2. The
  // test for fewer than 8 bytes comes first because the unsigned subtraction would wrap.
  if (index_length < 8 || (index_length - 8) % kIndexEntry != 0) {
    return std::unexpected(bgzf_index_malformed(index_name_, index_length));
  }
  const std::uint64_t entries = (index_length - 8) / kIndexEntry;
  // A small index gets a chunk of its own size. With at least one entry that is 24 bytes or more,
  // so the batches below hold at least one entry and the loop advances.
  const std::size_t chunk_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(index_length, kIndexChunk));
  std::optional<Bytes> chunk = Bytes::zeroed(chunk_size);
  if (!chunk) return std::unexpected(cannot_allocate(chunk_size, "read the BGZF index"));
  // Entries that fit the file rise through it, so there are fewer of them
  // than its bytes: no more room than that is taken before they are checked.
  const std::uint64_t room = std::min(entries, length_) + 2;
  // The two extra places are for block 0 and for one end that walk() appends. Further blocks found
  // by the walk make the map grow as usual.
  if (!blocks_.reserve(room)) {
    return std::unexpected(cannot_allocate(room * sizeof(BgzfBlock), "map the BGZF blocks"));
  }
  (void)blocks_.push_back({});  // block 0, which the index leaves out, in the room reserved

  auto counted = read_full(index, 0, chunk->span().first(8));
  if (!counted) return std::unexpected(std::move(counted.error()));
  // The count stored in the index must agree with the one its length implies.
  if (*counted < 8 || little_endian(chunk->data(), 8) != entries) {
    return std::unexpected(bgzf_index_malformed(index_name_, index_length));
  }
  std::uint64_t at = 8;
  std::uint64_t entry = 0;
  while (entry < entries) {
    const std::size_t batch = static_cast<std::size_t>(
        std::min<std::uint64_t>(entries - entry, chunk_size / kIndexEntry));
    auto got = read_full(index, at, chunk->span().first(batch * kIndexEntry));
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got < batch * kIndexEntry)
      return std::unexpected(bgzf_index_malformed(index_name_, index_length));
    for (std::size_t i = 0; i < batch; ++i) {
      const char* pair = chunk->data() + i * kIndexEntry;
      const BgzfBlock block{little_endian(pair, 8), little_endian(pair + 8, 8)};
      const BgzfBlock& before = blocks_.back();
      // Counted before the checks, so that an error names the entry from 1 on. That number is also
      // the entry's place in blocks_, since block 0 takes place 0.
      ++entry;
      // Compressed offsets must rise strictly, while uncompressed ones may repeat, as an empty
      // block adds no data. Each order is tested before the difference is taken, so the unsigned
      // subtractions cannot wrap. The limits on the differences keep a block within the buffers
      // that decompress() reads and inflates into.
      if (block.compressed <= before.compressed || block.compressed >= length_ ||
          block.compressed - before.compressed > kBgzfMaxBlock ||
          block.uncompressed < before.uncompressed ||
          block.uncompressed - before.uncompressed > kBgzfMaxData) {
        return std::unexpected(
            bgzf_index_mismatch(index_name_, entry, block.compressed, block.uncompressed));
      }
      if (!blocks_.push_back(block)) {
        return std::unexpected(cannot_allocate(sizeof(BgzfBlock), "map the BGZF blocks"));
      }
    }
    at += batch * kIndexEntry;
  }
  // The last entry taken from the index, where walk() goes on. Blocks below it end where the index
  // says, and those from it on end where the walk found it; misplaced() and misended() choose whom
  // to blame by this number.
  walked_from_ = blocks_.size() - 1;
  return {};
}

// Parses the header at `at` from `have`, the bytes the caller already holds there, and reads from
// the file only if they are too few. Such a read overwrites the front of packed_, and `have` then
// views packed_.
std::expected<BgzfFile::Header, IoError> BgzfFile::header_at(std::uint64_t at,
                                                             std::string_view have) {
  // At most two reads: the fixed part, then the extra field it announces (a
  // third would mean the bytes changed between them).
  for (int reads = 0;; ++reads) {
    // Tested before the read below, so that `needs` stays within packed_ whatever length the extra
    // field claims.
    if (!begins_header(have) || header_needs(have) + kFooter > kBgzfMaxBlock) {
      return std::unexpected(bgzf_bad_header(at));
    }
    const std::size_t needs = header_needs(have);
    if (have.size() >= needs) break;
    // Starting from nothing, the first read brings 12 bytes and the second, say, 18. Needing still
    // more after that is the change described above.
    if (reads == 2) return std::unexpected(bgzf_bad_header(at));
    auto got = read_full(*file_, at, packed_.span().first(needs));
    if (!got) return std::unexpected(std::move(got.error()));
    have = packed_.view().substr(0, *got);
    // The file ended early. Bytes that do not even begin a header are reported as a bad one, and a
    // proper beginning as a block cut short.
    if (*got < needs) {
      if (!begins_header(have)) return std::unexpected(bgzf_bad_header(at));
      return std::unexpected(bgzf_cut_short(at));
    }
  }
  const std::size_t extra_end = header_needs(have);
  std::optional<std::size_t> block_size;
  std::size_t field = kFixedHeader;
  // A subfield is two identifying bytes, a two-byte length and its data. With an extra field of 6
  // bytes, `field` starts at 12 and extra_end is 18: a length of 2 fits the 18 - 12 - 4 = 2 bytes
  // left, and `field` ends at 18.
  while (extra_end - field >= 4) {
    const auto field_length = static_cast<std::size_t>(little_endian(have.data() + field + 2, 2));
    // Keeps `field` from passing extra_end, without which the loop's unsigned subtraction would
    // wrap.
    if (field_length > extra_end - field - 4) return std::unexpected(bgzf_bad_header(at));
    if (!block_size && have[field] == 'B' && have[field + 1] == 'C' && field_length == 2) {
      // The field stores the block's whole size less one, so 27 stands for 28 bytes. The first
      // such subfield counts and later ones are passed over.
      block_size = static_cast<std::size_t>(little_endian(have.data() + field + 4, 2)) + 1;
    }
    field += 4 + field_length;
  }
  // One to three bytes left over after the subfields make the header malformed. The lower bound on
  // the size lets decompress() subtract the header and the footer without wrapping.
  if (field != extra_end || !block_size || *block_size < extra_end + kFooter) {
    return std::unexpected(bgzf_bad_header(at));
  }
  return Header{extra_end, *block_size};
}

std::expected<void, IoError> BgzfFile::walk() {
  // Each read after the first takes a block's footer and the header after it.
  std::array<char, 4 + kHeaderRead> read{};
  std::uint64_t at = blocks_.back().compressed;
  if (at >= length_) return {};
  auto got = read_full(*file_, at,
                       std::span(read).first(static_cast<std::size_t>(
                           std::min<std::uint64_t>(kHeaderRead, length_ - at))));
  if (!got) return std::unexpected(std::move(got.error()));
  std::string_view have(read.data(), *got);
  bool eof_block = false;  // the block last walked is the end-of-file block
  while (at < length_) {
    auto header = header_at(at, have);
    if (!header) {
      // The index's last entry is the first block walked: no block there is
      // the index's fault.
      const bool index_entry = walked_from_ > 0 && blocks_.size() - 1 == walked_from_;
      if (index_entry && header.error().kind() == ErrorKind::InvalidData) {
        return std::unexpected(
            bgzf_index_mismatch(index_name_, walked_from_, at, blocks_.back().uncompressed));
      }
      // A gzip member that is not a BGZF block, or zero padding after the
      // end-of-file block: gzip's reader takes the file, the walk does not.
      gzip_member_met_ = header.error().kind() == ErrorKind::InvalidData &&
                         (have.starts_with(std::string_view("\x1f\x8b\x08", 3)) ||
                          (eof_block && have.starts_with(std::string_view("\0", 1))));
      return std::unexpected(std::move(header.error()));
    }
    // `have` holds the whole of a block as short as the end-of-file block.
    eof_block = header->block_size == kBgzfEofBlock.size() && have.starts_with(kBgzfEofBlock);
    const std::uint64_t end = at + header->block_size;
    if (end > length_) return std::unexpected(bgzf_cut_short(at));
    const std::uint64_t footer_size = std::min<std::uint64_t>(read.size(), length_ - (end - 4));
    got = read_full(*file_, end - 4, std::span(read).first(static_cast<std::size_t>(footer_size)));
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got < 4) return std::unexpected(bgzf_cut_short(at));
    const auto data_size = static_cast<std::uint32_t>(little_endian(read.data(), 4));
    if (data_size > kBgzfMaxData) return std::unexpected(bgzf_block_too_large(at, data_size));
    if (!blocks_.push_back({end, blocks_.back().uncompressed + data_size})) {
      return std::unexpected(cannot_allocate(sizeof(BgzfBlock), "map the BGZF blocks"));
    }
    at = end;
    have = std::string_view(read.data() + 4, *got - 4);
  }
  // The walk's last block ends the file: it must be the end-of-file block.
  if (!eof_block) return std::unexpected(compressed_cut_short(format_name(Format::kBgzf), length_));
  return {};
}

// The error for a block whose header is not where the map says. From walked_from_ on the walk has
// seen a header there, so the file has changed. Block 0 does not come from the index, which leaves
// the file at fault; other blocks start where an index entry put them.
IoError BgzfFile::misplaced(std::size_t block) const {
  const BgzfBlock& start = blocks_[block];
  if (block >= walked_from_) return bgzf_block_changed(start.compressed);
  if (block == 0) return bgzf_bad_header(0);
  return bgzf_index_mismatch(index_name_, block, start.compressed, start.uncompressed);
}

// The error for a block whose size or data does not reach the next entry. Below walked_from_ that
// entry, block + 1, came from the index and is the one named.
IoError BgzfFile::misended(std::size_t block) const {
  if (block >= walked_from_) return bgzf_block_changed(blocks_[block].compressed);
  const BgzfBlock& next = blocks_[block + 1];
  return bgzf_index_mismatch(index_name_, block + 1, next.compressed, next.uncompressed);
}

std::expected<void, IoError> BgzfFile::decompress(std::size_t block, Slot& slot) {
  const std::uint64_t at = blocks_[block].compressed;
  const auto size = static_cast<std::size_t>(blocks_[block + 1].compressed - at);
  auto got = read_full(*file_, at, packed_.span().first(size));
  if (!got) return std::unexpected(std::move(got.error()));
  auto made = inflate_block(block, packed_.view().substr(0, *got), slot.data.span());
  if (!made) return std::unexpected(std::move(made.error()));
  ++decompressions_;
  if (lines_) {
    if (auto checked = lines_->check(block, at, slot.data.view().substr(0, *made)); !checked) {
      return checked;
    }
  }
  slot.size = *made;
  slot.crc = static_cast<std::uint32_t>(little_endian(packed_.data() + *got - 8, 4));
  return {};
}

std::expected<std::size_t, IoError> BgzfFile::inflate_block(std::size_t block,
                                                            std::string_view bytes,
                                                            std::span<char> into) {
  const std::uint64_t at = blocks_[block].compressed;
  const auto size = static_cast<std::size_t>(blocks_[block + 1].compressed - at);
  const auto data_size =
      static_cast<std::size_t>(blocks_[block + 1].uncompressed - blocks_[block].uncompressed);
  auto header = header_at(at, bytes);
  if (!header) {
    if (header.error().kind() == ErrorKind::InvalidData) return std::unexpected(misplaced(block));
    return std::unexpected(std::move(header.error()));
  }
  if (bytes.size() < size) return std::unexpected(bgzf_cut_short(at));
  if (header->block_size != size) return std::unexpected(misended(block));

  const auto crc = static_cast<std::uint32_t>(little_endian(bytes.data() + size - 8, 4));
  const auto stated = static_cast<std::uint32_t>(little_endian(bytes.data() + size - 4, 4));
  if (stated > kBgzfMaxData) return std::unexpected(bgzf_block_too_large(at, stated));
  if (stated > into.size()) return std::unexpected(misended(block));
  const std::optional<std::size_t> made = inflater_->inflate(
      bytes.substr(header->header_size, size - header->header_size - kFooter), into);
  if (!made) return std::unexpected(bgzf_not_deflate(at));
  if (*made != stated) return std::unexpected(bgzf_size_mismatch(at, *made, stated));
  if (inflater_->crc32(into.first(*made)) != crc) return std::unexpected(bgzf_crc_mismatch(at));
  if (*made != data_size) return std::unexpected(misended(block));
  return *made;
}

BlockedFile::BlockPlace BgzfFile::block_place(std::size_t block) const {
  return {.packed_at = blocks_[block].compressed,
          .packed_size = blocks_[block + 1].compressed - blocks_[block].compressed,
          .at = blocks_[block].uncompressed,
          .size = blocks_[block + 1].uncompressed - blocks_[block].uncompressed};
}

std::expected<void, IoError> BgzfFile::decompress_into(std::size_t block, std::string_view packed,
                                                       std::span<char> into) {
  // A block read again whose footer states the CRC and size of the one kept
  // holds its bytes (but for a CRC collision, which the reads' own checks
  // allow as well): they are taken from it, not decompressed again.
  const Slot* held = kept_only(block);
  if (held != nullptr && packed.size() >= kFooter && held->size == into.size() &&
      packed.size() == blocks_[block + 1].compressed - blocks_[block].compressed &&
      little_endian(packed.data() + packed.size() - 8, 4) == held->crc &&
      little_endian(packed.data() + packed.size() - 4, 4) == held->size) {
    if (auto header = header_at(blocks_[block].compressed, packed);
        header && header->block_size == packed.size()) {
      std::memcpy(into.data(), held->data.data(), into.size());
      return {};
    }
  }
  auto made = inflate_block(block, packed, into);
  if (!made) return std::unexpected(std::move(made.error()));
  return {};
}

// Returns the slot with the data of `block`, decompressing it over the least recently used slot
// when it is not kept. The pointer holds only until a later call reuses that slot.
std::expected<const BgzfFile::Slot*, IoError> BgzfFile::kept(std::size_t block) {
  Slot* oldest = &slots_[0];
  for (Slot& slot : slots_) {
    if (slot.block == block) {
      slot.last_use = ++uses_;
      return &slot;
    }
    if (slot.last_use < oldest->last_use) oldest = &slot;
  }
  // A slot gets its buffer on first use and keeps it for the blocks that follow.
  if (oldest->data.empty()) {
    std::optional<Bytes> data = Bytes::zeroed(kBgzfMaxData);
    if (!data) return std::unexpected(cannot_allocate(kBgzfMaxData, "decompress a BGZF block"));
    oldest->data = std::move(*data);
  }
  // Cleared before the buffer is overwritten: if decompress() fails, the slot must not pass for
  // its old block, and a last use of 0 makes it an early choice for the next block.
  oldest->block = Slot::kNone;
  oldest->last_use = 0;
  if (auto made = decompress(block, *oldest); !made)
    return std::unexpected(std::move(made.error()));
  oldest->block = block;
  oldest->last_use = ++uses_;
  return oldest;
}

std::size_t BgzfFile::block_of(std::uint64_t offset) const {
  // The last block that starts at or before `offset`: after any empty blocks
  // that start there too, so one that holds it.
  const BgzfBlock* first = blocks_.begin();
  // Leaves out the final entry, which is an end and not a block. `offset` must lie below the
  // total, or the block returned would not hold it.
  const BgzfBlock* last = blocks_.end() - 1;
  const BgzfBlock* after = std::upper_bound(
      first, last, offset,
      [](std::uint64_t value, const BgzfBlock& block) { return value < block.uncompressed; });
  // With starts 0, 100, 100 and the end 250, offset 100 finds no later start, so 3 - 1 = 2 skips
  // the empty block 1. Offset 99 gives block 0. Block 0 starts at 0, so the subtraction cannot
  // wrap.
  return static_cast<std::size_t>(after - first) - 1;
}

std::expected<std::uint64_t, IoError> BgzfFile::measure() { return blocks_.back().uncompressed; }

std::expected<std::size_t, IoError> BgzfFile::read_at(std::uint64_t offset, std::span<char> out) {
  return read_blocks(offset, out);
}

std::size_t BgzfFile::block_holding(std::uint64_t offset) const { return block_of(offset); }

std::expected<BlockedFile::BlockBytes, IoError> BgzfFile::block_bytes(std::size_t block) {
  auto slot = kept(block);
  if (!slot) return std::unexpected(std::move(slot.error()));
  return BlockBytes{.bytes = (*slot)->data.view().substr(0, (*slot)->size),
                    .at = blocks_[block].uncompressed};
}

LineIndexShape BgzfFile::line_index_shape() const {
  return {.compressed = length_,
          .uncompressed = blocks_.back().uncompressed,
          .blocks = blocks_.size() - 1,
          .width = 2};
}

// Hands the writer the data of the blocks in file order, empty ones included, through the same
// slots that reads use.
std::expected<void, IoError> BgzfFile::write_line_index(LineIndexWriter& writer) {
  for (std::size_t block = 0; block + 1 < blocks_.size(); ++block) {
    auto slot = kept(block);
    if (!slot) return std::unexpected(std::move(slot.error()));
    if (auto added = writer.add((*slot)->data.view().substr(0, (*slot)->size)); !added) {
      return added;
    }
  }
  return {};
}

std::expected<void, IoError> BgzfFile::use_line_index(std::unique_ptr<LineIndex> index) {
  // Blocks kept from before were decompressed without this index, so they are checked here as
  // decompress() checks later ones. The index is taken over only when they all agree; otherwise
  // lines_ stays as it was.
  for (const Slot& slot : slots_) {
    if (slot.block == Slot::kNone) continue;
    if (auto checked = index->check(slot.block, blocks_[slot.block].compressed,
                                    slot.data.view().substr(0, slot.size));
        !checked) {
      return checked;
    }
  }
  lines_ = std::move(index);
  return {};
}

// Looks without decompressing and without counting as a use, so it does not change which slot is
// replaced next.
const BgzfFile::Slot* BgzfFile::kept_only(std::size_t block) const {
  const auto slot = std::find_if(slots_.begin(), slots_.end(),
                                 [block](const Slot& kept) { return kept.block == block; });
  return slot == slots_.end() ? nullptr : &*slot;
}

std::expected<std::size_t, IoError> BgzfFile::starts_lines(std::span<const std::uint64_t> offsets,
                                                           std::span<bool> starts) {
  if (lines_ && offsets.size() > 1) {
    // Their lists asked for together, not one round trip each.
    std::vector<std::size_t> listed;
    for (const std::uint64_t offset : offsets) {
      if (offset != 0) listed.push_back(block_of(offset - 1));
    }
    lines_->will_read_lists(listed);
  }
  std::size_t answered = 0;
  for (const std::uint64_t offset : offsets) {
    if (offset == 0) {
      starts[answered++] = true;
      continue;
    }
    const std::size_t block = block_of(offset - 1);
    const std::uint64_t start = blocks_[block].uncompressed;
    const auto within = static_cast<std::size_t>(offset - 1 - start);
    if (lines_) {
      auto lf = lines_->is_lf(
          block, static_cast<std::size_t>(blocks_[block + 1].uncompressed - start), within);
      if (!lf) {
        if (answered > 0) break;  // the next call meets the error
        return std::unexpected(std::move(lf.error()));
      }
      starts[answered++] = *lf;
      continue;
    }
    const Slot* slot = kept_only(block);
    if (slot == nullptr) {
      if (answered > 0) break;
      auto made = kept(block);
      if (!made) return std::unexpected(std::move(made.error()));
      slot = *made;
    }
    starts[answered++] = slot->data.data()[within] == '\n';
  }
  return answered;
}

// Turns a range of the data into the compressed range of the blocks that hold it and passes that
// on to the file.
void BgzfFile::will_need(std::uint64_t offset, std::uint64_t length) {
  const std::uint64_t end = blocks_.back().uncompressed;
  if (offset >= end || length == 0) return;
  // The last byte wanted, cut to the data's end. Comparing with end - offset avoids an overflow in
  // offset + length: with an end of 250, 50 bytes from 240 give 249.
  const std::uint64_t last = length > end - offset ? end - 1 : offset + length - 1;
  const std::uint64_t from = blocks_[block_of(offset)].compressed;
  const std::uint64_t to = blocks_[block_of(last) + 1].compressed;
  file_->will_need(from, to - from);
}

}  // namespace tavrel
