// Counts the reads of picks on lines of known lengths: one per 200 bytes that
// each search scans, one look-back where an LF opens a forward block, and one
// read of the line. A pick's cost depends on its line, never on the file.
#include <gtest/gtest.h>

#include "bytes_printing.h"
#include "memory_file.h"
#include "tavrel/tavrel.h"

namespace tavrel {
namespace {

using testing::FileLog;
using testing::MemoryFile;

constexpr std::uint64_t kBlock = 200;

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// The reads a pick from `origin` must make for the line [start, terminator),
// where `terminator` is the offset of its CR or LF, or the file's length.
std::uint64_t expected_reads(std::uint64_t origin, std::uint64_t start, std::uint64_t lf,
                             bool has_lf, std::uint64_t length) {
  std::uint64_t reads = 0;
  if (origin > 0) reads += start == 0 ? ceil_div(origin, kBlock) : (origin - start) / kBlock + 1;
  if (has_lf) {
    reads += (lf - start) / kBlock + 1;
    if ((lf - start) % kBlock == 0 && lf > 0) reads += 1;  // the look-back
  } else {
    reads += ceil_div(length - start, kBlock);
  }
  return reads + 1;  // the line itself
}

TEST(ReadCountTest, PicksReadWhatTheirLineNeedsAndNoMore) {
  for (std::uint64_t size : {0, 1, 199, 200, 201, 399, 400, 401, 1000}) {
    for (const std::string terminator : {"\n", "\r\n", ""}) {
      // A line of `size` bytes between others, so both searches have work to do.
      const std::string before = std::string(357, 'b') + "\n";
      const std::string line = std::string(size, 'L');
      const std::string after = terminator.empty() ? "" : std::string(222, 'a') + "\n";
      const std::string bytes = before + line + terminator + after;
      const std::uint64_t start = before.size();
      const std::uint64_t lf = start + size + (terminator == "\r\n" ? 1 : 0);
      const std::uint64_t covered = size + terminator.size();
      for (std::uint64_t offset : {std::uint64_t{0}, covered / 2, covered ? covered - 1 : 0}) {
        if (covered == 0) continue;
        const std::uint64_t origin = start + offset;
        auto log = std::make_shared<FileLog>();
        auto reader =
            Tavrel::from_file(
                std::make_unique<MemoryFile>(bytes, log),
                [=](std::uint64_t) -> std::expected<std::uint64_t, IoError> { return origin; })
                .value();
        ASSERT_EQ(reader.read_line().value(), line);
        SCOPED_TRACE("line of " + std::to_string(size) + " bytes, origin " +
                     std::to_string(origin));
        EXPECT_EQ(log->reads.size(),
                  expected_reads(origin, start, lf, !terminator.empty(), bytes.size()));
        std::uint64_t scanned = 0;
        for (std::size_t i = 0; i + 1 < log->reads.size(); ++i) scanned += log->reads[i].size;
        EXPECT_LE(scanned, 2 * (size + 2) + 2 * kBlock + 1);
        EXPECT_EQ(log->reads.back().size, size);
      }
    }
  }
}

TEST(ReadCountTest, FileSizeDoesNotChangeThePick) {
  // The same line in a small file and in a (nominally) huge one makes the same reads.
  const std::string tail = "x\nthe line\nafter\n";
  auto reads_for = [&](std::uint64_t padding) {
    auto log = std::make_shared<FileLog>();
    auto file = std::make_unique<MemoryFile>(std::string(padding, 'p') + tail, log);
    const std::uint64_t origin = padding + 4;
    auto reader = Tavrel::from_file(std::move(file),
                                    [=](std::uint64_t) -> std::expected<std::uint64_t, IoError> {
                                      return origin;
                                    })
                      .value();
    EXPECT_EQ(reader.read_line().value(), "the line");
    std::vector<std::size_t> sizes;
    for (const auto& read : log->reads) sizes.push_back(read.size);
    return sizes;
  };
  EXPECT_EQ(reads_for(1000), reads_for(10'000'000));
}

}  // namespace
}  // namespace tavrel
