// Fuzz target: a pick from arbitrary file bytes and origin, through the
// in-memory file, against a naive scan for the LFs around the origin; and the
// same pick through the read-ahead layer, which must come out the same.
// Input: two bytes of origin, one byte of per-read cap (0 = none), the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "memory_file.h"
#include "src/tavrel/read_ahead.h"
#include "src/text/utf8.h"
#include "tavrel/tavrel.h"

namespace {

// Windows small enough that inputs of a few KiB cross many of their edges.
constexpr tavrel::ReadAheadPolicy kSmallWindows{.max_served_request = 256,
                                                .run_threshold = 400,
                                                .first_window = 512,
                                                .max_window = 2048,
                                                .alignment = 64};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 3, size - 3);
  const std::uint64_t origin = (std::uint64_t{data[0]} << 8 | data[1]) % bytes.size();
  auto file = std::make_unique<tavrel::testing::MemoryFile>(bytes);
  if (data[2] != 0) file->cap_reads(data[2]);
  auto log = file->log();

  const auto draw = [origin](std::uint64_t) -> std::expected<std::uint64_t, tavrel::IoError> {
    return origin;
  };
  auto reader = tavrel::Tavrel::from_file(std::move(file), draw);
  if (!reader) std::abort();
  auto text = reader->read_line();

  std::uint64_t start = origin;
  while (start > 0 && bytes[start - 1] != '\n') --start;
  std::uint64_t lf = start;
  while (lf < bytes.size() && bytes[lf] != '\n') ++lf;
  const std::uint64_t end = lf < bytes.size() && lf > start && bytes[lf - 1] == '\r' ? lf - 1 : lf;
  const std::string_view line = std::string_view(bytes).substr(start, end - start);

  if (reader->line_start() != start || reader->line_end() != end) std::abort();
  const bool valid = !tavrel::text::find_utf8_error(line).has_value();
  if (text.has_value() != valid) std::abort();
  if (text && text->view() != line) std::abort();
  if (!text && text.error().kind() != tavrel::ErrorKind::Other) std::abort();
  // Never more than the blocks the line spans, their look-backs and the line itself.
  const std::size_t block_reads = log->reads.size();
  if (data[2] == 0 && block_reads > 2 * (line.size() / 200 + 2) + 2) std::abort();

  auto layered_file = std::make_unique<tavrel::testing::MemoryFile>(bytes);
  if (data[2] != 0) layered_file->cap_reads(data[2]);
  auto layered = tavrel::Tavrel::from_file(
      std::make_unique<tavrel::ReadAheadFile>(std::move(layered_file), kSmallWindows), draw);
  if (!layered) std::abort();
  auto layered_text = layered->read_line();
  if (layered->line_start() != start || layered->line_end() != end) std::abort();
  if (layered_text.has_value() != text.has_value()) std::abort();
  if (text && layered_text->view() != text->view()) std::abort();
  if (!text && tavrel::render(layered_text.error()) != tavrel::render(text.error())) std::abort();
  return 0;
}
