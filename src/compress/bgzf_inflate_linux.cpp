// BGZF blocks inflated by libdeflate, which decompresses a whole buffer at once,
// as a block is: the Linux build's decoder and checksum.
#include <libdeflate.h>

#include <new>

#include "src/compress/bgzf_inflate.h"

namespace tavrel {
namespace {

class DeflateInflater final : public BlockInflater {
 public:
  // Owns `decompressor`, which must not be null.
  explicit DeflateInflater(libdeflate_decompressor* decompressor) : decompressor_(decompressor) {}
  ~DeflateInflater() override { libdeflate_free_decompressor(decompressor_); }

  std::optional<std::size_t> inflate(std::span<const char> deflated, std::span<char> out) override {
    std::size_t taken = 0;
    std::size_t made = 0;
    const libdeflate_result result = libdeflate_deflate_decompress_ex(
        decompressor_, deflated.data(), deflated.size(), out.data(), out.size(), &taken, &made);
    if (result != LIBDEFLATE_SUCCESS || taken != deflated.size()) return std::nullopt;
    return made;
  }

 private:
  libdeflate_decompressor* decompressor_;
};

}  // namespace

std::unique_ptr<BlockInflater> BlockInflater::make() {
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  if (decompressor == nullptr) return nullptr;
  std::unique_ptr<BlockInflater> inflater(new (std::nothrow) DeflateInflater(decompressor));
  if (!inflater) libdeflate_free_decompressor(decompressor);
  return inflater;
}

std::uint32_t bgzf_crc32(std::span<const char> bytes) {
  return libdeflate_crc32(0, bytes.data(), bytes.size());
}

}  // namespace tavrel
