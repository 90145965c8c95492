// gzip and BGZF read once as a stream with zlib, member after member, into
// the caller's buffer: every build has it, Windows's included. BGZF made of
// BGZF blocks alone must end with its end-of-file block.
#include <algorithm>
#include <climits>
#include <string_view>
#include <utility>

#include "src/compress/streams.h"
#include "src/compress/zlib_library.h"
#include "src/errors/messages.h"

namespace tavrel::compress {
namespace {

// A gzip member's first two bytes.
constexpr unsigned char kMagic0 = 0x1f;
constexpr unsigned char kMagic1 = 0x8b;

// Whether `head`, at least kHeadBytes of a member's first bytes, is a BGZF block's header.
bool bgzf_header(std::span<const char> head) {
  return detect_format(std::string_view(head.data(), head.size()), {}) == Format::kBgzf;
}

// Whether `bytes` are all zero.
bool all_zero(std::span<const char> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

// zlib's inflate over one member at a time, its window only, reset for the
// next member. Bytes after a member that start no other member are an error,
// not something to skip: they are not data that was compressed. Zero bytes
// alone after the last member are the one exception: the padding of tapes
// and of writers that fill a last block.
class GzipStream final : public ByteStream {
 public:
  GzipStream(const ZlibLibrary& zlib, Format format, CompressedInput input)
      : zlib_(zlib), format_(format), input_(std::move(input)) {}
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;
  ~GzipStream() override {
    if (open_) zlib_.inflateEnd(&z_);
  }

  // Starts zlib for gzip members (15 bits of window, +16 for the gzip wrapper).
  [[nodiscard]] std::expected<void, IoError> start() {
    const int rc = zlib_.inflate_init2(&z_, 15 + 16);
    if (rc != Z_OK) return std::unexpected(decompression_failed(name(), 0, zlib_.zError(rc)));
    open_ = true;
    return {};
  }

  std::expected<std::size_t, IoError> read(std::span<char> out) override {
    for (;;) {
      if (between_members_) {
        auto more = next_member();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) {
          // BGZF blocks to the end must end with the end-of-file block.
          if (format_ == Format::kBgzf && all_bgzf_ && !ended_by_eof_block_) {
            return std::unexpected(compressed_cut_short(name(), data_end_));
          }
          return 0;
        }
        between_members_ = false;
      }
      auto in = input_.bytes();
      if (!in) return std::unexpected(std::move(in.error()));
      z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in->data()));
      z_.avail_in = static_cast<uInt>(in->size());  // at most a chunk
      z_.next_out = reinterpret_cast<Bytef*>(out.data());
      z_.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), UINT_MAX));
      const uInt room = z_.avail_out;
      const int rc = zlib_.inflate(&z_, Z_NO_FLUSH);
      input_.consume(in->size() - z_.avail_in);
      const std::size_t produced = room - z_.avail_out;
      switch (rc) {
        case Z_OK:
          break;
        case Z_STREAM_END:
          // What follows is looked at by the next read, after these bytes.
          between_members_ = true;
          data_end_ = input_.offset();
          break;
        case Z_BUF_ERROR:
          // No progress was possible: with room to write, the input has run out.
          return std::unexpected(compressed_cut_short(name(), input_.offset()));
        case Z_MEM_ERROR:
          return std::unexpected(decompression_failed(name(), input_.offset(), zlib_.zError(rc)));
        default:
          return std::unexpected(compressed_corrupt(name(), input_.offset(),
                                                    z_.msg != nullptr ? z_.msg : zlib_.zError(rc)));
      }
      if (produced > 0) return produced;
    }
  }

 private:
  std::string_view name() const { return format_name(format_); }

  // Before a member: true, with zlib reset, when another member follows; false
  // at the end of the input, zero padding consumed. Notes whether the member
  // is a BGZF block, and whether it is the end-of-file block.
  [[nodiscard]] std::expected<bool, IoError> next_member() {
    auto head = input_.at_least(kBgzfEofBlock.size());
    if (!head) return std::unexpected(std::move(head.error()));
    if (head->empty()) {
      if (members_ == 0) return std::unexpected(compressed_cut_short(name(), 0));  // no bytes
      return false;
    }
    if (head->size() < 2 || static_cast<unsigned char>((*head)[0]) != kMagic0 ||
        static_cast<unsigned char>((*head)[1]) != kMagic1) {
      if (members_ > 0 && all_zero(*head)) return only_zeros_follow();
      return std::unexpected(compressed_trailing(name(), input_.offset()));
    }
    ++members_;
    all_bgzf_ = all_bgzf_ && bgzf_header(*head);
    ended_by_eof_block_ = std::string_view(head->data(), head->size()).starts_with(kBgzfEofBlock);
    zlib_.inflateReset(&z_);
    return true;
  }

  // After the last member, at a zero byte: false when only zero bytes are
  // left, consuming them; the trailing error of the member's end otherwise.
  [[nodiscard]] std::expected<bool, IoError> only_zeros_follow() {
    for (;;) {
      auto in = input_.bytes();
      if (!in) return std::unexpected(std::move(in.error()));
      if (in->empty()) return false;
      if (!all_zero(*in)) return std::unexpected(compressed_trailing(name(), data_end_));
      input_.consume(in->size());
    }
  }

  const ZlibLibrary& zlib_;
  Format format_;
  CompressedInput input_;
  z_stream z_{};
  bool open_ = false;                // inflateInit2 succeeded, so inflateEnd is owed
  bool between_members_ = true;      // before the first member, or one has ended
  std::uint64_t members_ = 0;        // the members begun
  std::uint64_t data_end_ = 0;       // the compressed offset where the last whole member ends
  bool all_bgzf_ = true;             // every member begun is a BGZF block
  bool ended_by_eof_block_ = false;  // the last member begun is BGZF's end-of-file block
};

}  // namespace

std::expected<std::unique_ptr<ByteStream>, IoError> gzip_stream(Format format,
                                                                std::unique_ptr<ByteStream> raw) {
  auto zlib = zlib_library(format);
  if (!zlib) return std::unexpected(std::move(zlib.error()));
  auto input = CompressedInput::over(std::move(raw));
  if (!input) return std::unexpected(std::move(input.error()));
  std::unique_ptr<GzipStream> stream(new (std::nothrow)
                                         GzipStream(**zlib, format, std::move(*input)));
  if (!stream) return std::unexpected(cannot_allocate(sizeof(GzipStream), "read gzip"));
  if (auto started = stream->start(); !started) return std::unexpected(std::move(started.error()));
  return stream;
}

}  // namespace tavrel::compress
