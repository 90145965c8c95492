// Fuzz target: arbitrary bytes opened as a line index of the shape its own
// header claims (so that most inputs get past the header), then asked for
// lists and line feeds and checked against blocks made from its lists.
// Input: a byte of flags (the blocks to ask, less one), then the index.
// Nothing may crash; a list given must rise within its block, and a block
// holding exactly the listed line feeds must pass the check.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "memory_file.h"
#include "src/compress/line_index.h"

namespace {

std::uint64_t little_endian(const std::string& bytes, std::size_t at, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 + tavrel::kLineIndexHeader) return 0;
  const std::size_t asks = 1 + data[0] % 16;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  tavrel::LineIndexShape shape{.compressed = little_endian(bytes, 16, 8),
                               .uncompressed = little_endian(bytes, 24, 8),
                               .blocks = little_endian(bytes, 32, 8),
                               .width = static_cast<std::uint16_t>(little_endian(bytes, 10, 2))};
  // Blocks of equal size, the last taking the rest; few and small enough to
  // build one in memory.
  if (shape.blocks == 0 || shape.blocks > 4096) return 0;
  const std::uint64_t most = shape.width == 2 ? 65536 : 1 << 20;
  const std::uint64_t each = shape.uncompressed / shape.blocks;
  const std::uint64_t last = shape.uncompressed - each * (shape.blocks - 1);
  if (each > most || last > most) return 0;

  auto index = tavrel::LineIndex::open(std::make_unique<tavrel::testing::MemoryFile>(bytes),
                                       bytes.size(), "fuzz.lfi", shape);
  if (!index) return 0;
  for (std::size_t ask = 0; ask < asks; ++ask) {
    const std::size_t block = static_cast<std::size_t>((ask * 7919) % shape.blocks);
    const auto block_size = static_cast<std::size_t>(block + 1 == shape.blocks ? last : each);
    auto list = (*index)->lfs(block, block_size);
    if (!list) continue;
    std::string text(block_size, 'x');
    std::uint64_t next = 0;
    for (const std::uint32_t at : *list) {
      if (at < next || at >= block_size) std::abort();
      text[at] = '\n';
      next = std::uint64_t{at} + 1;
    }
    if (!(*index)->check(block, 0, text)) std::abort();
    if (block_size > 0) {
      const std::size_t within = (ask * 31) % block_size;
      auto lf = (*index)->is_lf(block, block_size, within);
      if (!lf || *lf != (text[within] == '\n')) std::abort();
      // One line feed more than listed: the check must fail.
      if (text[within] != '\n') {
        text[within] = '\n';
        if ((*index)->check(block, 0, text)) std::abort();
      }
    }
  }
  return 0;
}
