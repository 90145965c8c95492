// BGZF blocks inflated by zlib, the one decoder of the Windows build: a raw
// inflate stream reset for each block, and zlib's CRC-32.
#include <zlib.h>

#include <new>

#include "src/compress/bgzf_inflate.h"

namespace tavrel {
namespace {

class ZlibInflater final : public BlockInflater {
 public:
  ZlibInflater() = default;
  ~ZlibInflater() override {
    if (ready_) inflateEnd(&stream_);
  }

  // Sets up the raw inflate stream (no zlib or gzip wrapping, windowBits -15);
  // false when its memory cannot be had.
  bool start() {
    ready_ = inflateInit2(&stream_, -15) == Z_OK;
    return ready_;
  }

  std::optional<std::size_t> inflate(std::span<const char> deflated, std::span<char> out) override {
    if (inflateReset(&stream_) != Z_OK) return std::nullopt;
    // zlib takes a non-const pointer to input it only reads.
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    stream_.avail_in = static_cast<uInt>(deflated.size());
    stream_.next_out = reinterpret_cast<Bytef*>(out.data());
    stream_.avail_out = static_cast<uInt>(out.size());
    if (::inflate(&stream_, Z_FINISH) != Z_STREAM_END || stream_.avail_in != 0) return std::nullopt;
    return out.size() - stream_.avail_out;
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

}  // namespace

std::unique_ptr<BlockInflater> BlockInflater::make() {
  std::unique_ptr<ZlibInflater> inflater(new (std::nothrow) ZlibInflater());
  if (!inflater || !inflater->start()) return nullptr;
  return inflater;
}

std::uint32_t bgzf_crc32(std::span<const char> bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

}  // namespace tavrel
