// A zstd seekable file read at random over its uncompressed bytes: the seek
// table at its end says where each frame lies, a read decompresses the frames
// it touches, and the last few of them are kept. Linux builds only.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "src/compress/compressed.h"
#include "src/compress/file_bytes.h"
#include "src/compress/line_index.h"
#include "src/compress/zstd_library.h"
#include "src/errors/messages.h"
#include "tavrel/bytes.h"
#include "tavrel/table.h"

namespace tavrel {
namespace {

// The seek table: a skippable frame (its magic and content length, 8 bytes)
// of entries and a footer (frame count, descriptor, seekable magic).
constexpr std::uint32_t kSkippableMagic = 0x184D2A5E;
constexpr std::uint32_t kSeekableMagic = 0x8F92EAB1;
constexpr std::uint64_t kFrameHeader = 8;
constexpr std::uint64_t kFooter = 9;
constexpr unsigned kChecksumFlag = 0x80;
constexpr unsigned kReservedBits = 0x7C;

// How many decompressed frames a file keeps.
constexpr std::size_t kKeptFrames = 4;

std::string_view name() { return format_name(Format::kZstdSeekable); }

// Reads `out` whole from `offset` of `file`; a file that ends sooner is cut short.
std::expected<void, IoError> read_exact(RandomAccessFile& file, std::uint64_t offset,
                                        std::span<char> out) {
  auto got = read_full(file, offset, out);
  if (!got) return std::unexpected(std::move(got.error()));
  if (*got < out.size()) return std::unexpected(compressed_cut_short(name(), offset + *got));
  return {};
}

// Makes `buffer` hold at least `size` bytes, keeping its memory when it does.
bool hold(Bytes& buffer, std::size_t size) {
  if (buffer.size() >= size) return true;
  auto grown = Bytes::zeroed(size);
  if (!grown) return false;
  buffer = std::move(*grown);
  return true;
}

// One frame of the table, where it lies in both sets of bytes.
struct Frame {
  std::uint64_t compressed_at = 0;
  std::uint64_t decompressed_at = 0;
  std::uint32_t compressed = 0;
  std::uint32_t decompressed = 0;
  std::uint32_t checksum = 0;  // when the table has them
};

class ZstdSeekableFile final : public BlockedFile {
 public:
  ZstdSeekableFile(const compress::ZstdLibrary& library, std::unique_ptr<RandomAccessFile> file,
                   std::uint64_t file_length, Table<Frame> frames, std::uint64_t length,
                   bool checksums, ZSTD_DCtx* zstd)
      : library_(library),
        file_(std::move(file)),
        file_length_(file_length),
        frames_(std::move(frames)),
        length_(length),
        checksums_(checksums),
        zstd_(zstd) {}
  ~ZstdSeekableFile() override { library_.freeDCtx(zstd_); }

  std::expected<std::uint64_t, IoError> measure() override { return length_; }

  std::expected<std::size_t, IoError> read_at(std::uint64_t offset, std::span<char> out) override {
    return read_blocks(offset, out);
  }

  std::optional<FileIdentity> identity() override { return file_->identity(); }
  std::uint64_t try_cost() const override {
    return blocked_try_cost(try_cost_of(*file_), lines_ != nullptr);
  }

  LineIndexShape line_index_shape() const override {
    return {
        .compressed = file_length_, .uncompressed = length_, .blocks = frames_.size(), .width = 4};
  }

  std::expected<void, IoError> write_line_index(LineIndexWriter& writer) override {
    for (std::size_t i = 0; i < frames_.size(); ++i) {
      auto bytes = frames_[i].decompressed == 0 ? std::string_view() : frame_bytes(i);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      if (auto added = writer.add(*bytes); !added) return added;
    }
    return {};
  }

  std::expected<void, IoError> use_line_index(std::unique_ptr<LineIndex> index) override {
    for (const Kept& kept : kept_) {
      if (kept.frame == SIZE_MAX) continue;
      const Frame& frame = frames_[kept.frame];
      auto checked = index->check(kept.frame, frame.compressed_at,
                                  std::string_view(kept.bytes.data(), frame.decompressed));
      if (!checked) return checked;
    }
    lines_ = std::move(index);
    return {};
  }

  // As BgzfFile::starts_lines(): from the line index when there is one, else
  // from the kept frames, decompressing the first offset's frame if need be.
  std::expected<std::size_t, IoError> starts_lines(std::span<const std::uint64_t> offsets,
                                                   std::span<bool> starts) override {
    if (lines_ && offsets.size() > 1) {
      // Their lists asked for together, not one round trip each.
      std::vector<std::size_t> frames;
      for (const std::uint64_t offset : offsets) {
        if (offset != 0) frames.push_back(frame_of(offset - 1));
      }
      lines_->will_read_lists(frames);
    }
    std::size_t answered = 0;
    for (const std::uint64_t offset : offsets) {
      if (offset == 0) {
        starts[answered++] = true;
        continue;
      }
      const std::size_t i = frame_of(offset - 1);
      const auto within = static_cast<std::size_t>(offset - 1 - frames_[i].decompressed_at);
      std::expected<bool, IoError> lf = false;
      if (lines_) {
        lf = lines_->is_lf(i, frames_[i].decompressed, within);
      } else if (const Kept* kept = kept_only(i)) {
        lf = kept->bytes.data()[within] == '\n';
      } else if (answered > 0) {
        break;  // one frame decompressed a call
      } else {
        auto bytes = frame_bytes(i);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        lf = (*bytes)[within] == '\n';
      }
      if (!lf) {
        if (answered > 0) break;  // the next call meets the error
        return std::unexpected(std::move(lf.error()));
      }
      starts[answered++] = *lf;
    }
    return answered;
  }

 private:
  // A decompressed frame, and when it was last used.
  struct Kept {
    std::size_t frame = SIZE_MAX;  // SIZE_MAX: none
    Bytes bytes;                   // its memory may be larger than the frame
    std::uint64_t used = 0;
  };

  // The frame that holds uncompressed byte `offset` (below the length): the
  // last that starts at or before it, since frames of no bytes start where
  // the next one does.
  std::size_t frame_of(std::uint64_t offset) const {
    auto at = std::upper_bound(
        frames_.begin(), frames_.end(), offset,
        [](std::uint64_t o, const Frame& frame) { return o < frame.decompressed_at; });
    return static_cast<std::size_t>(at - frames_.begin()) - 1;
  }

  // BlockedFile's blocks: frames.
  std::size_t block_holding(std::uint64_t offset) const override { return frame_of(offset); }
  std::expected<BlockBytes, IoError> block_bytes(std::size_t block) override {
    auto bytes = frame_bytes(block);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return BlockBytes{.bytes = *bytes, .at = frames_[block].decompressed_at};
  }
  BlockPlace block_place(std::size_t block) const override {
    const Frame& frame = frames_[block];
    return {.packed_at = frame.compressed_at,
            .packed_size = frame.compressed,
            .at = frame.decompressed_at,
            .size = frame.decompressed};
  }
  RandomAccessFile& packed_file() const override { return *file_; }
  std::expected<void, IoError> decompress_into(std::size_t block, std::string_view packed,
                                               std::span<char> into) override {
    if (into.empty()) return {};  // a frame of no bytes gives none
    return decompress(frames_[block], packed, into.data());
  }

  // The kept frame `i`, or null when it is not kept.
  const Kept* kept_only(std::size_t i) const {
    const auto kept =
        std::find_if(kept_.begin(), kept_.end(), [i](const Kept& k) { return k.frame == i; });
    return kept == kept_.end() ? nullptr : &*kept;
  }

  // The uncompressed bytes of frame `i`, from those kept or decompressed now
  // in place of the least recently used.
  std::expected<std::string_view, IoError> frame_bytes(std::size_t i) {
    const Frame& frame = frames_[i];
    Kept* slot = &kept_[0];
    for (Kept& kept : kept_) {
      if (kept.frame == i) {
        kept.used = ++clock_;
        return std::string_view(kept.bytes.data(), frame.decompressed);
      }
      if (kept.used < slot->used) slot = &kept;
    }
    slot->frame = SIZE_MAX;
    if (!hold(compressed_, frame.compressed)) {
      return std::unexpected(cannot_allocate(frame.compressed, "read a zstd frame"));
    }
    if (!hold(slot->bytes, frame.decompressed)) {
      return std::unexpected(cannot_allocate(frame.decompressed, "decompress a zstd frame"));
    }
    const std::span<char> src(compressed_.data(), frame.compressed);
    if (auto read = read_exact(*file_, frame.compressed_at, src); !read) {
      return std::unexpected(std::move(read.error()));
    }
    if (auto checked = decompress(frame, src, slot->bytes.data()); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    if (lines_) {
      auto checked = lines_->check(i, frame.compressed_at,
                                   std::string_view(slot->bytes.data(), frame.decompressed));
      if (!checked) return std::unexpected(std::move(checked.error()));
    }
    slot->frame = i;
    slot->used = ++clock_;
    return std::string_view(slot->bytes.data(), frame.decompressed);
  }

  // Decompresses `src`, the compressed bytes of `frame`, into `dst`, which
  // holds the frame's uncompressed size, checking both sizes and the checksum.
  std::expected<void, IoError> decompress(const Frame& frame, std::span<const char> src,
                                          char* dst) {
    // One frame, exactly: libzstd would decompress any that followed too.
    const std::size_t whole = library_.findFrameCompressedSize(src.data(), src.size());
    if (library_.isError(whole) && library_.getErrorCode(whole) != ZSTD_error_srcSize_wrong) {
      return std::unexpected(
          compressed_corrupt(name(), frame.compressed_at, library_.getErrorName(whole)));
    }
    if (whole != src.size()) {
      return std::unexpected(seekable_frame_size_wrong(frame.compressed_at, frame.compressed));
    }
    const std::size_t rc =
        library_.decompressDCtx(zstd_, dst, frame.decompressed, src.data(), src.size());
    if (library_.isError(rc)) {
      switch (library_.getErrorCode(rc)) {
        case ZSTD_error_checksum_wrong:
          return std::unexpected(zstd_checksum_failed(frame.compressed_at));
        case ZSTD_error_dstSize_tooSmall:
          return std::unexpected(
              seekable_frame_content_wrong(frame.compressed_at, frame.decompressed));
        case ZSTD_error_memory_allocation:
        case ZSTD_error_frameParameter_windowTooLarge:
          return std::unexpected(
              decompression_failed(name(), frame.compressed_at, library_.getErrorName(rc)));
        default:
          return std::unexpected(
              compressed_corrupt(name(), frame.compressed_at, library_.getErrorName(rc)));
      }
    }
    if (rc != frame.decompressed) {
      return std::unexpected(seekable_frame_content_wrong(frame.compressed_at, frame.decompressed));
    }
    // The table's checksum is the low 32 bits of the content's XXH64, as is
    // the frame's own (its last 4 bytes, when bit 2 of the descriptor after
    // the magic says it has one), which libzstd has just checked against the
    // content: the two must be equal. A frame without one leaves the table's
    // unchecked, for libzstd's interface computes no XXH64 of other bytes.
    const bool has_checksum = (static_cast<unsigned char>(src[4]) & 0x04) != 0;
    if (checksums_ && has_checksum &&
        little_endian(src.data() + src.size() - 4, 4) != frame.checksum) {
      return std::unexpected(zstd_checksum_failed(frame.compressed_at));
    }
    return {};
  }

  const compress::ZstdLibrary& library_;
  std::unique_ptr<RandomAccessFile> file_;
  std::uint64_t file_length_;  // its compressed bytes
  Table<Frame> frames_;
  std::uint64_t length_;  // the uncompressed bytes of all frames
  bool checksums_;        // the table holds a checksum of each frame
  ZSTD_DCtx* zstd_;
  Bytes compressed_;  // the compressed bytes of the frame being decompressed
  std::array<Kept, kKeptFrames> kept_;
  std::uint64_t clock_ = 0;           // counts the uses of kept frames
  std::unique_ptr<LineIndex> lines_;  // the line index, when there is one
};

// The frames of the seek table of `file`, `length` bytes long, checked
// against each other and the file; and whether it holds checksums.
struct SeekTable {
  Table<Frame> frames;
  std::uint64_t decompressed = 0;
  bool checksums = false;
};

std::expected<SeekTable, IoError> read_seek_table(RandomAccessFile& file, std::uint64_t length) {
  if (length < kFrameHeader + kFooter) return std::unexpected(seek_table_missing(length));
  std::array<char, kFooter> footer{};
  if (auto read = read_exact(file, length - kFooter, footer); !read) {
    return std::unexpected(std::move(read.error()));
  }
  if (little_endian(footer.data() + 5, 4) != kSeekableMagic) {
    return std::unexpected(seek_table_missing(length));
  }
  const auto count = static_cast<std::uint32_t>(little_endian(footer.data(), 4));
  const auto descriptor = static_cast<unsigned char>(footer[4]);
  if ((descriptor & kReservedBits) != 0) {
    return std::unexpected(seek_table_descriptor_bad(length - kFooter + 4));
  }
  SeekTable table;
  table.checksums = (descriptor & kChecksumFlag) != 0;
  const std::uint64_t entry = table.checksums ? 12 : 8;
  const std::uint64_t content = std::uint64_t{count} * entry + kFooter;
  if (kFrameHeader + content > length) {
    return std::unexpected(seek_table_too_large(count, length));
  }
  const std::uint64_t start = length - kFrameHeader - content;
  std::array<char, kFrameHeader> header{};
  if (auto read = read_exact(file, start, header); !read) {
    return std::unexpected(std::move(read.error()));
  }
  if (little_endian(header.data(), 4) != kSkippableMagic ||
      little_endian(header.data() + 4, 4) != content) {
    return std::unexpected(seek_table_unframed(start));
  }
  if (!table.frames.reserve(count)) {
    return std::unexpected(cannot_allocate(count * sizeof(Frame), "hold a seek table"));
  }
  // The entries, read a few thousand at a time.
  std::array<char, 12 * 4096> chunk{};
  std::uint64_t compressed = 0;
  for (std::uint64_t done = 0; done < count;) {
    const std::uint64_t entries = std::min<std::uint64_t>(count - done, chunk.size() / entry);
    const std::span<char> bytes(chunk.data(), entries * entry);
    if (auto read = read_exact(file, start + kFrameHeader + done * entry, bytes); !read) {
      return std::unexpected(std::move(read.error()));
    }
    for (std::uint64_t k = 0; k < entries; ++k) {
      const char* p = chunk.data() + k * entry;
      Frame frame{
          .compressed_at = compressed,
          .decompressed_at = table.decompressed,
          .compressed = static_cast<std::uint32_t>(little_endian(p, 4)),
          .decompressed = static_cast<std::uint32_t>(little_endian(p + 4, 4)),
          .checksum = table.checksums ? static_cast<std::uint32_t>(little_endian(p + 8, 4)) : 0};
      // Neither sum can wrap: fewer than 2^32 frames of fewer than 2^32 bytes.
      compressed += frame.compressed;
      table.decompressed += frame.decompressed;
      (void)table.frames.push_back(frame);  // reserved above
    }
    done += entries;
  }
  if (compressed != start) return std::unexpected(seek_table_sizes_wrong(compressed, start));
  return table;
}

}  // namespace

std::expected<std::unique_ptr<BlockedFile>, IoError> open_zstd_seekable(
    std::unique_ptr<RandomAccessFile> file, std::uint64_t length) {
  auto library = compress::zstd_library(Format::kZstdSeekable);
  if (!library) return std::unexpected(std::move(library.error()));
  const compress::ZstdLibrary& zstd_library = **library;
  auto table = read_seek_table(*file, length);
  if (!table) return std::unexpected(std::move(table.error()));
  ZSTD_DCtx* zstd = zstd_library.createDCtx();
  if (zstd == nullptr) {
    return std::unexpected(
        decompression_failed(name(), 0, zstd_library.getErrorString(ZSTD_error_memory_allocation)));
  }
  std::unique_ptr<BlockedFile> seekable(new (std::nothrow) ZstdSeekableFile(
      zstd_library, std::move(file), length, std::move(table->frames), table->decompressed,
      table->checksums, zstd));
  if (!seekable) {
    zstd_library.freeDCtx(zstd);
    return std::unexpected(cannot_allocate(sizeof(ZstdSeekableFile), "read a zstd seekable file"));
  }
  return seekable;
}

}  // namespace tavrel
