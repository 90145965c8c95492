// pass_line_feeds() against a count of LFs one byte at a time: blocks of many
// lengths about the 64 bytes the vector code takes at once, with LFs at their
// edges, none, or all LFs, and counts that stop inside, at the end of, or
// past a block.
#include "src/sample/line_feeds.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tavrel/seeded.h"

namespace tavrel {
namespace {

PassedLines one_by_one(const std::string& bytes, std::uint64_t most) {
  PassedLines passed{bytes.data(), 0};
  for (std::size_t i = 0; i < bytes.size() && passed.lines < most; ++i) {
    if (bytes[i] == '\n') {
      passed.after = bytes.data() + i + 1;
      ++passed.lines;
    }
  }
  return passed;
}

void expect_as_one_by_one(const std::string& bytes) {
  const std::uint64_t lfs = one_by_one(bytes, std::numeric_limits<std::uint64_t>::max()).lines;
  std::vector<std::uint64_t> mosts = {0,   1,       2,
                                      lfs, lfs + 1, std::numeric_limits<std::uint64_t>::max()};
  if (lfs > 2) mosts.push_back(lfs - 1);
  if (lfs > 4) mosts.push_back(lfs / 2);
  for (std::uint64_t most : mosts) {
    SCOPED_TRACE(::testing::Message() << bytes.size() << " bytes, at most " << most);
    const PassedLines want = one_by_one(bytes, most);
    const PassedLines got = pass_line_feeds(bytes.data(), bytes.data() + bytes.size(), most);
    EXPECT_EQ(got.lines, want.lines);
    EXPECT_EQ(got.after - bytes.data(), want.after - bytes.data());
  }
}

TEST(PassLineFeeds, CountsAsOneByteAtATime) {
  // All LFs, past the 127 rounds of 64 bytes a lane of the count holds.
  expect_as_one_by_one(std::string(127 * 64 + 200, '\n'));
  expect_as_one_by_one(std::string(3 * 127 * 64, '\n') + "x");
  for (std::size_t size : {0, 1, 31, 32, 63, 64, 65, 127, 128, 129, 200, 4096}) {
    expect_as_one_by_one(std::string(size, 'x'));
    expect_as_one_by_one(std::string(size, '\n'));
    for (std::size_t at : {std::size_t{0}, size / 2, size - 1, std::size_t{63}, std::size_t{64}}) {
      if (at >= size) continue;
      std::string one(size, 'x');
      one[at] = '\n';
      expect_as_one_by_one(one);
    }
  }
  // Lines of random lengths, LFs falling anywhere in and across the 64s.
  SeededGenerator generator(26);
  for (int run = 0; run < 200; ++run) {
    std::string bytes;
    const std::uint64_t size = generator.below(run < 150 ? 1000 : 40000);
    const std::uint64_t mean = 1 + generator.below(150);
    while (bytes.size() < size) bytes += generator.below(mean) == 0 ? '\n' : 'a';
    expect_as_one_by_one(bytes);
  }
}

}  // namespace
}  // namespace tavrel
