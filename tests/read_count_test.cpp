// Counts the reads of picks on lines of known lengths, against a table of the
// counts: a pick's cost depends on its line, never on the file.
#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "bytes_printing.h"
#include "memory_file.h"
#include "tavrel/tavrel.h"

namespace tavrel {
namespace {

using testing::FileLog;
using testing::MemoryFile;

constexpr std::uint64_t kBlock = 200;

// A line of `size` bytes and its terminator, and the reads of the picks whose
// origin is its first byte, its middle and its last (the terminator's last
// byte). The line follows 357 bytes and an LF and, when it has a terminator,
// 222 bytes and an LF follow it. Each search reads 200-byte blocks: back from
// the origin to the LF before the line, forward to the line's LF, and once more
// back when that LF opens a forward block, to see whether a CR precedes it;
// then the line is read in one request, with the LF before it and its
// terminator.
struct ReadCountCase {
  std::uint64_t size;
  std::string_view terminator;
  std::array<std::size_t, 3> reads;
};

constexpr ReadCountCase kReadCountCases[] = {
    // An empty line: one block back, its LF opens the forward block, the look-back, the line.
    {0, "\n", {4, 4, 4}},
    {0, "\r\n", {3, 3, 3}},
    {1, "\n", {3, 3, 3}},
    {1, "\r\n", {3, 3, 3}},
    {1, "", {3, 3, 3}},
    {199, "\n", {3, 3, 3}},
    // The LF is 200 bytes in: it opens a second forward block (and a look-back), and from
    // the LF itself the backward search takes a second block too.
    {199, "\r\n", {5, 5, 6}},
    {199, "", {3, 3, 3}},
    {200, "\n", {5, 5, 6}},
    {200, "\r\n", {4, 4, 5}},
    {200, "", {3, 3, 3}},
    {201, "\n", {4, 4, 5}},
    {201, "\r\n", {4, 4, 5}},
    {201, "", {4, 4, 5}},
    {399, "\n", {4, 5, 5}},
    {399, "\r\n", {6, 7, 8}},
    {399, "", {4, 4, 5}},
    {400, "\n", {6, 7, 8}},
    {400, "\r\n", {5, 6, 7}},
    {400, "", {4, 5, 5}},
    {401, "\n", {5, 6, 7}},
    {401, "\r\n", {5, 6, 7}},
    {401, "", {5, 6, 7}},
    {1000, "\n", {9, 11, 14}},
    {1000, "\r\n", {8, 10, 13}},
    {1000, "", {7, 9, 11}},
};

TEST(ReadCountTest, PicksReadWhatTheirLineNeedsAndNoMore) {
  for (const ReadCountCase& c : kReadCountCases) {
    const std::string before = std::string(357, 'b') + "\n";
    const std::string line = std::string(c.size, 'L');
    const std::string terminator(c.terminator);
    const std::string after = terminator.empty() ? "" : std::string(222, 'a') + "\n";
    const std::string bytes = before + line + terminator + after;
    const std::uint64_t covered = c.size + terminator.size();
    const std::uint64_t offsets[] = {0, covered / 2, covered - 1};
    for (std::size_t i = 0; i < std::size(offsets); ++i) {
      const std::uint64_t origin = before.size() + offsets[i];
      auto log = std::make_shared<FileLog>();
      auto reader = Tavrel::from_file(std::make_unique<MemoryFile>(bytes, log),
                                      [=](std::uint64_t) -> std::expected<std::uint64_t, IoError> {
                                        return origin;
                                      })
                        .value();
      ASSERT_EQ(reader.read_line().value(), line);
      SCOPED_TRACE("line of " + std::to_string(c.size) + " bytes, origin " +
                   std::to_string(origin));
      EXPECT_EQ(log->reads.size(), c.reads[i]);
      std::uint64_t scanned = 0;
      for (std::size_t r = 0; r + 1 < log->reads.size(); ++r) scanned += log->reads[r].size;
      EXPECT_LE(scanned, 2 * (c.size + 2) + 2 * kBlock + 1);
      EXPECT_EQ(log->reads.back().size, 1 + c.size + terminator.size());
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
