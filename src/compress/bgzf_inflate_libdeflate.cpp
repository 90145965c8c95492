// BGZF blocks inflated by libdeflate, which decompresses a whole buffer at once,
// as a block is: the Linux build's decoder and checksum, loaded at the first
// BGZF file (libdeflate.h).
#include <new>
#include <utility>

#include "src/compress/bgzf_inflate.h"
#include "src/compress/libdeflate.h"
#include "src/errors/messages.h"

namespace tavrel {
namespace {

class DeflateInflater final : public BlockInflater {
 public:
  // Owns `decompressor`, which must not be null.
  DeflateInflater(const compress::Libdeflate& library, libdeflate_decompressor* decompressor)
      : library_(library), decompressor_(decompressor) {}
  ~DeflateInflater() override { library_.free_decompressor(decompressor_); }

  std::optional<std::size_t> inflate(std::span<const char> deflated, std::span<char> out) override {
    std::size_t taken = 0;
    std::size_t made = 0;
    const libdeflate_result result = library_.deflate_decompress_ex(
        decompressor_, deflated.data(), deflated.size(), out.data(), out.size(), &taken, &made);
    if (result != LIBDEFLATE_SUCCESS || taken != deflated.size()) return std::nullopt;
    return made;
  }

  std::uint32_t crc32(std::span<const char> bytes) const override {
    return library_.crc32(0, bytes.data(), bytes.size());
  }

 private:
  const compress::Libdeflate& library_;
  libdeflate_decompressor* decompressor_;
};

}  // namespace

std::expected<std::unique_ptr<BlockInflater>, IoError> BlockInflater::make() {
  auto library = compress::libdeflate(Format::kBgzf);
  if (!library) return std::unexpected(std::move(library.error()));
  libdeflate_decompressor* decompressor = (*library)->alloc_decompressor();
  if (decompressor == nullptr) return std::unexpected(bgzf_no_inflater());
  std::unique_ptr<BlockInflater> inflater(new (std::nothrow)
                                              DeflateInflater(**library, decompressor));
  if (!inflater) {
    (*library)->free_decompressor(decompressor);
    return std::unexpected(bgzf_no_inflater());
  }
  return inflater;
}

}  // namespace tavrel
