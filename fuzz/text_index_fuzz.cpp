// Fuzz target: arbitrary bytes opened as the line index of a plain file, the
// file being the bytes after the index, then asked where some lines start.
// Input: 2 bytes of the index's length N (little-endian), N bytes of index,
// then the file. Nothing may crash; a start given must be inside the file,
// 0 for line 0 and after an LF for the others; and an index written for the
// file must give every line's true start.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "memory_file.h"
#include "src/compress/text_index.h"

namespace {

// The starts given for some numbers below `numbers`' lines are starts of
// lines of `text`; with `exact`, every number's is the true one.
void check(tavrel::IndexedLines& numbers, const std::string& text, bool exact) {
  const std::uint64_t lines = numbers.lines();
  std::uint64_t expected = 0;  // the true start of line n, for `exact`
  for (std::uint64_t n = 0; n < lines && n < 4096; ++n) {
    auto start = numbers.start_of(exact ? n : (n * 7919) % lines);
    if (!start) {
      if (exact) std::abort();
      continue;
    }
    if (*start >= text.size()) std::abort();
    const std::uint64_t asked = exact ? n : (n * 7919) % lines;
    if ((asked == 0) != (*start == 0)) std::abort();
    if (*start > 0 && text[*start - 1] != '\n') std::abort();
    if (exact) {
      if (*start != expected) std::abort();
      expected = text.find('\n', expected) + 1;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t index_size = std::min<std::size_t>(size - 2, data[0] | data[1] << 8);
  const std::string index(reinterpret_cast<const char*>(data) + 2, index_size);
  const std::string text(reinterpret_cast<const char*>(data) + 2 + index_size,
                         size - 2 - index_size);
  tavrel::testing::MemoryFile file(text);
  {
    tavrel::testing::MemoryFile index_file(index);
    auto numbers =
        tavrel::open_text_line_numbers(index_file, index.size(), "fuzz.lfi", file, text.size());
    if (numbers) check(**numbers, text, false);
  }
  // The index of the text itself, in blocks of 1 KiB.
  const std::string made = tavrel::text_line_index_bytes(text, 1024);
  tavrel::testing::MemoryFile made_file(made);
  auto numbers =
      tavrel::open_text_line_numbers(made_file, made.size(), "fuzz.lfi", file, text.size());
  if (!numbers) std::abort();
  check(**numbers, text, true);
  return 0;
}
