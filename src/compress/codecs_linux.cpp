// The decoders Linux builds have beside zlib: zstd (skippable frames skipped,
// a seekable file's seek table among them), xz and bzip2, each read once as a
// stream into the caller's buffer, with every frame or stream concatenated.
#include <algorithm>
#include <climits>
#include <new>
#include <string_view>
#include <utility>

#include "src/compress/bzip2_library.h"
#include "src/compress/lzma_library.h"
#include "src/compress/streams.h"
#include "src/compress/zstd_library.h"
#include "src/errors/messages.h"

namespace tavrel::compress {
namespace {

// Makes a stream of type S over `raw` with the codec's `library`, started by
// its start(); fails as the library's loading did.
template <typename S, typename Library>
std::expected<std::unique_ptr<ByteStream>, IoError> make_stream(
    std::expected<const Library*, IoError> library, Format format,
    std::unique_ptr<ByteStream> raw) {
  if (!library) return std::unexpected(std::move(library.error()));
  auto input = CompressedInput::over(std::move(raw));
  if (!input) return std::unexpected(std::move(input.error()));
  std::unique_ptr<S> stream(new (std::nothrow) S(**library, format, std::move(*input)));
  if (!stream) return std::unexpected(cannot_allocate(sizeof(S), "decompress a stream"));
  if (auto started = stream->start(); !started) return std::unexpected(std::move(started.error()));
  return stream;
}

// zstd frames one after another, as libzstd's streaming decoder reads them:
// it skips skippable frames itself and checks each frame's checksum.
class ZstdStream final : public ByteStream {
 public:
  ZstdStream(const ZstdLibrary& zstd, Format format, CompressedInput input)
      : library_(zstd), format_(format), input_(std::move(input)) {}
  ZstdStream(const ZstdStream&) = delete;
  ZstdStream& operator=(const ZstdStream&) = delete;
  ~ZstdStream() override { library_.freeDStream(zstd_); }

  // Makes the decoder.
  [[nodiscard]] std::expected<void, IoError> start() {
    zstd_ = library_.createDStream();
    if (zstd_ == nullptr) {
      return std::unexpected(
          decompression_failed(name(), 0, library_.getErrorString(ZSTD_error_memory_allocation)));
    }
    return {};
  }

  std::expected<std::size_t, IoError> read(std::span<char> out) override {
    for (;;) {
      auto in = input_.bytes();
      if (!in) return std::unexpected(std::move(in.error()));
      ZSTD_inBuffer from{in->data(), in->size(), 0};
      ZSTD_outBuffer to{out.data(), out.size(), 0};
      const std::size_t rc = library_.decompressStream(zstd_, &to, &from);
      input_.consume(from.pos);
      if (library_.isError(rc)) return std::unexpected(error(rc));
      if (rc == 0) {
        // A frame is whole and all its bytes are out; the next starts here.
        in_frame_ = false;
        ++frames_;
        frame_start_ = input_.offset();
      } else if (from.pos > 0) {
        in_frame_ = true;
      }
      if (to.pos > 0) return to.pos;
      if (in->empty()) {
        if (in_frame_ || frames_ == 0) {
          return std::unexpected(compressed_cut_short(name(), input_.offset()));
        }
        return 0;
      }
    }
  }

 private:
  std::string_view name() const { return format_name(format_); }

  // The error for libzstd's result `rc`.
  IoError error(std::size_t rc) const {
    switch (library_.getErrorCode(rc)) {
      case ZSTD_error_checksum_wrong:
        return zstd_checksum_failed(frame_start_);
      case ZSTD_error_prefix_unknown:
        // Where a frame should start, after at least one.
        if (!in_frame_ && frames_ > 0) return compressed_trailing(name(), frame_start_);
        break;
      case ZSTD_error_memory_allocation:
      case ZSTD_error_frameParameter_windowTooLarge:
        return decompression_failed(name(), frame_start_, library_.getErrorName(rc));
      default:
        break;
    }
    // libzstd does not say how far into the input it went: the frame is named.
    return compressed_corrupt(name(), frame_start_, library_.getErrorName(rc));
  }

  const ZstdLibrary& library_;
  Format format_;
  CompressedInput input_;
  ZSTD_DStream* zstd_ = nullptr;
  bool in_frame_ = false;          // input of a frame not yet whole was given
  std::uint64_t frames_ = 0;       // the frames (skippable or not) read whole
  std::uint64_t frame_start_ = 0;  // the compressed offset of the current frame
};

// The name of a liblzma result, as its header spells it.
std::string_view lzma_name(lzma_ret rc) {
  switch (rc) {
    case LZMA_MEM_ERROR:
      return "LZMA_MEM_ERROR";
    case LZMA_MEMLIMIT_ERROR:
      return "LZMA_MEMLIMIT_ERROR";
    case LZMA_FORMAT_ERROR:
      return "LZMA_FORMAT_ERROR";
    case LZMA_OPTIONS_ERROR:
      return "LZMA_OPTIONS_ERROR";
    case LZMA_DATA_ERROR:
      return "LZMA_DATA_ERROR";
    case LZMA_BUF_ERROR:
      return "LZMA_BUF_ERROR";
    case LZMA_PROG_ERROR:
      return "LZMA_PROG_ERROR";
    default:
      return "LZMA_UNSUPPORTED_CHECK";  // the one result left that is an error
  }
}

// xz streams, concatenated and with their padding, as liblzma reads them.
class XzStream final : public ByteStream {
 public:
  XzStream(const LzmaLibrary& lzma, Format format, CompressedInput input)
      : library_(lzma), format_(format), input_(std::move(input)) {}
  XzStream(const XzStream&) = delete;
  XzStream& operator=(const XzStream&) = delete;
  ~XzStream() override { library_.end(&lzma_); }

  // Makes the decoder, with no limit on its memory but the system's.
  [[nodiscard]] std::expected<void, IoError> start() {
    const lzma_ret rc = library_.stream_decoder(&lzma_, UINT64_MAX, LZMA_CONCATENATED);
    if (rc != LZMA_OK) return std::unexpected(decompression_failed(name(), 0, lzma_name(rc)));
    return {};
  }

  std::expected<std::size_t, IoError> read(std::span<char> out) override {
    while (!ended_) {
      auto in = input_.bytes();
      if (!in) return std::unexpected(std::move(in.error()));
      lzma_.next_in = reinterpret_cast<const std::uint8_t*>(in->data());
      lzma_.avail_in = in->size();
      lzma_.next_out = reinterpret_cast<std::uint8_t*>(out.data());
      lzma_.avail_out = out.size();
      // With the input at its end, liblzma is told so, to end the last stream.
      const lzma_ret rc = library_.code(&lzma_, in->empty() ? LZMA_FINISH : LZMA_RUN);
      input_.consume(in->size() - lzma_.avail_in);
      const std::size_t produced = out.size() - lzma_.avail_out;
      switch (rc) {
        case LZMA_OK:
          break;
        case LZMA_STREAM_END:
          ended_ = true;
          break;
        case LZMA_BUF_ERROR:
          return std::unexpected(compressed_cut_short(name(), input_.offset()));
        case LZMA_MEM_ERROR:
        case LZMA_MEMLIMIT_ERROR:
        case LZMA_OPTIONS_ERROR:
          return std::unexpected(decompression_failed(name(), input_.offset(), lzma_name(rc)));
        default:
          return std::unexpected(compressed_corrupt(name(), input_.offset(), lzma_name(rc)));
      }
      if (produced > 0) return produced;
    }
    return 0;
  }

 private:
  std::string_view name() const { return format_name(format_); }

  const LzmaLibrary& library_;
  Format format_;
  CompressedInput input_;
  lzma_stream lzma_ = LZMA_STREAM_INIT;
  bool ended_ = false;  // liblzma has seen the end of the last stream
};

// The name of a libbz2 result, as its header spells it.
std::string_view bzip2_name(int rc) {
  switch (rc) {
    case BZ_MEM_ERROR:
      return "BZ_MEM_ERROR";
    case BZ_DATA_ERROR:
      return "BZ_DATA_ERROR";
    case BZ_DATA_ERROR_MAGIC:
      return "BZ_DATA_ERROR_MAGIC";
    case BZ_PARAM_ERROR:
      return "BZ_PARAM_ERROR";
    default:
      return "BZ_SEQUENCE_ERROR";
  }
}

// bzip2 streams one after another, libbz2 started again for each.
class Bzip2Stream final : public ByteStream {
 public:
  Bzip2Stream(const Bzip2Library& bzip2, Format format, CompressedInput input)
      : library_(bzip2), format_(format), input_(std::move(input)) {}
  Bzip2Stream(const Bzip2Stream&) = delete;
  Bzip2Stream& operator=(const Bzip2Stream&) = delete;
  ~Bzip2Stream() override {
    if (open_) library_.bzDecompressEnd(&bz_);
  }

  // Starts the decoder for the first stream.
  [[nodiscard]] std::expected<void, IoError> start() {
    const int rc = library_.bzDecompressInit(&bz_, 0, 0);
    if (rc != BZ_OK) {
      return std::unexpected(decompression_failed(name(), input_.offset(), bzip2_name(rc)));
    }
    open_ = true;
    return {};
  }

  std::expected<std::size_t, IoError> read(std::span<char> out) override {
    for (;;) {
      if (!open_) {
        auto more = next_stream();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return 0;
      }
      auto in = input_.bytes();
      if (!in) return std::unexpected(std::move(in.error()));
      bz_.next_in = const_cast<char*>(in->data());
      bz_.avail_in = static_cast<unsigned>(in->size());  // at most a chunk
      bz_.next_out = out.data();
      bz_.avail_out = static_cast<unsigned>(std::min<std::size_t>(out.size(), UINT_MAX));
      const unsigned room = bz_.avail_out;
      const int rc = library_.bzDecompress(&bz_);
      input_.consume(in->size() - bz_.avail_in);
      const std::size_t produced = room - bz_.avail_out;
      switch (rc) {
        case BZ_OK:
          // libbz2 says nothing of input that ends too soon: it only stops.
          if (in->empty() && produced == 0) {
            return std::unexpected(compressed_cut_short(name(), input_.offset()));
          }
          break;
        case BZ_STREAM_END:
          // What follows is looked at by the next read, after these bytes.
          library_.bzDecompressEnd(&bz_);
          open_ = false;
          break;
        case BZ_MEM_ERROR:
          return std::unexpected(decompression_failed(name(), input_.offset(), bzip2_name(rc)));
        default:
          return std::unexpected(compressed_corrupt(name(), input_.offset(), bzip2_name(rc)));
      }
      if (produced > 0) return produced;
    }
  }

 private:
  std::string_view name() const { return format_name(format_); }

  // After a stream: true, with the decoder started again, when another stream
  // ("BZh" and a block size digit) follows; false at the end of the input.
  [[nodiscard]] std::expected<bool, IoError> next_stream() {
    auto head = input_.at_least(4);
    if (!head) return std::unexpected(std::move(head.error()));
    if (head->empty()) return false;
    const std::string_view magic(head->data(), head->size());
    if (magic.size() < 4 || !magic.starts_with("BZh") || magic[3] < '1' || magic[3] > '9') {
      return std::unexpected(compressed_trailing(name(), input_.offset()));
    }
    bz_ = bz_stream{};
    if (auto started = start(); !started) return std::unexpected(std::move(started.error()));
    return true;
  }

  const Bzip2Library& library_;
  Format format_;
  CompressedInput input_;
  bz_stream bz_{};
  bool open_ = false;  // the decoder is started for a stream not yet ended
};

}  // namespace

std::expected<std::unique_ptr<ByteStream>, IoError> codec_stream(Format format,
                                                                 std::unique_ptr<ByteStream> raw) {
  switch (format) {
    case Format::kZstd:
    case Format::kZstdSeekable:
      return make_stream<ZstdStream>(zstd_library(format), format, std::move(raw));
    case Format::kXz:
      return make_stream<XzStream>(lzma_library(format), format, std::move(raw));
    case Format::kBzip2:
      return make_stream<Bzip2Stream>(bzip2_library(format), format, std::move(raw));
    default:
      return std::unexpected(format_not_built(format_name(format)));  // not a codec's
  }
}

}  // namespace tavrel::compress
