// BGZF blocks inflated by zlib, the one decoder of the Windows build: a raw
// inflate stream reset for each block, and zlib's CRC-32.
#include <new>
#include <utility>

#include "src/compress/bgzf_inflate.h"
#include "src/compress/zlib_library.h"
#include "src/errors/messages.h"

namespace tavrel {
namespace {

class ZlibInflater final : public BlockInflater {
 public:
  explicit ZlibInflater(const compress::ZlibLibrary& library) : library_(library) {}
  ~ZlibInflater() override {
    if (ready_) library_.inflateEnd(&stream_);
  }

  // Sets up the raw inflate stream (no zlib or gzip wrapping, windowBits -15);
  // false when its memory cannot be had.
  bool start() {
    ready_ = library_.inflate_init2(&stream_, -15) == Z_OK;
    return ready_;
  }

  std::optional<std::size_t> inflate(std::span<const char> deflated, std::span<char> out) override {
    if (library_.inflateReset(&stream_) != Z_OK) return std::nullopt;
    // zlib takes a non-const pointer to input it only reads.
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    stream_.avail_in = static_cast<uInt>(deflated.size());
    stream_.next_out = reinterpret_cast<Bytef*>(out.data());
    stream_.avail_out = static_cast<uInt>(out.size());
    if (library_.inflate(&stream_, Z_FINISH) != Z_STREAM_END || stream_.avail_in != 0) {
      return std::nullopt;
    }
    return out.size() - stream_.avail_out;
  }

  std::uint32_t crc32(std::span<const char> bytes) const override {
    return static_cast<std::uint32_t>(library_.crc32(
        0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  }

 private:
  const compress::ZlibLibrary& library_;
  z_stream stream_{};
  bool ready_ = false;
};

}  // namespace

std::expected<std::unique_ptr<BlockInflater>, IoError> BlockInflater::make() {
  auto library = compress::zlib_library(Format::kBgzf);
  if (!library) return std::unexpected(std::move(library.error()));
  std::unique_ptr<ZlibInflater> inflater(new (std::nothrow) ZlibInflater(**library));
  if (!inflater || !inflater->start()) return std::unexpected(bgzf_no_inflater());
  return inflater;
}

}  // namespace tavrel
