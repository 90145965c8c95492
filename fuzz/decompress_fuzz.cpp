// Fuzz target: bytes of any kind read through the decoder their format names
// (the first byte picks the format for bytes that have no magic), as a stream
// and, for zstd seekable, as a file that seeks; every read must end in bytes
// or an error, never a crash or a read out of bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "memory_file.h"
#include "src/compress/compressed.h"

namespace {

// `bytes` as a stream, in reads of at most 7 bytes so that every boundary is met.
class ByteSource final : public tavrel::ByteStream {
 public:
  explicit ByteSource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::expected<std::size_t, tavrel::IoError> read(std::span<char> out) override {
    const std::size_t n = std::min({out.size(), bytes_.size() - at_, std::size_t{7}});
    std::memcpy(out.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

constexpr tavrel::Format kFormats[] = {tavrel::Format::kGzip, tavrel::Format::kBgzf,
                                       tavrel::Format::kZstd, tavrel::Format::kZstdSeekable,
                                       tavrel::Format::kXz,   tavrel::Format::kBzip2};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const tavrel::Format format = kFormats[data[0] % std::size(kFormats)];
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto stream = tavrel::decompressing_stream(format, std::make_unique<ByteSource>(bytes));
  if (stream) {
    char out[4096];
    // A bound on the output, so that a small input that expands hugely ends.
    for (std::size_t total = 0; total < (std::size_t{1} << 24);) {
      auto got = (*stream)->read(out);
      if (!got || *got == 0) break;
      total += *got;
    }
  }
  if (format == tavrel::Format::kZstdSeekable) {
    auto file = tavrel::open_zstd_seekable(std::make_unique<tavrel::testing::MemoryFile>(bytes),
                                           bytes.size());
    if (file) {
      auto length = (*file)->measure();
      char out[512];
      for (std::uint64_t at = 0; length && at < std::min<std::uint64_t>(*length, 1 << 20);
           at += sizeof out) {
        if (!(*file)->read_at(at, out)) break;
      }
    }
  }
  return 0;
}
