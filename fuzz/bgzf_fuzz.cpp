// Fuzz target: arbitrary bytes opened as a BGZF file, with or without an index
// of arbitrary bytes, and read whole forwards, then backwards; nothing may
// crash, and a file read whole without an error gives its measured length.
// Input: a byte of flags (bit 0: an index; the rest: the size of each read),
// then, with an index, two bytes of its length and its bytes; then the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "memory_file.h"
#include "src/compress/compressed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool with_index = (data[0] & 1) != 0;
  const std::size_t request = 1 + (data[0] >> 1) * 97;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::unique_ptr<tavrel::RandomAccessFile> index;
  std::uint64_t index_length = 0;
  if (with_index) {
    if (bytes.size() < 2) return 0;
    const std::size_t length = static_cast<unsigned char>(bytes[0]) |
                               static_cast<std::size_t>(static_cast<unsigned char>(bytes[1])) << 8;
    if (length > bytes.size() - 2) return 0;
    index = std::make_unique<tavrel::testing::MemoryFile>(bytes.substr(2, length));
    index_length = length;
    bytes.erase(0, 2 + length);
  }
  const std::uint64_t file_length = bytes.size();
  auto file = tavrel::open_bgzf(std::make_unique<tavrel::testing::MemoryFile>(std::move(bytes)),
                                file_length, std::move(index), index_length, "index");
  if (!file) return 0;
  const std::uint64_t length = (*file)->measure().value();

  std::string buffer(request, '\0');
  std::uint64_t offset = 0;
  while (true) {
    auto got = (*file)->read_at(offset, buffer);
    if (!got) break;
    if (*got > request) std::abort();
    if (*got == 0) {
      if (offset != length) std::abort();
      break;
    }
    offset += *got;
  }
  // Backwards, a request at a time, so that kept blocks are dropped and taken again.
  for (std::uint64_t end = length; end > 0;) {
    const std::uint64_t from = end > request ? end - request : 0;
    auto got = (*file)->read_at(from, buffer);
    if (!got) break;
    if (*got == 0 || *got > request) std::abort();
    end = from;
  }
  if ((*file)->read_at(length, buffer).value_or(0) != 0) std::abort();
  return 0;
}
