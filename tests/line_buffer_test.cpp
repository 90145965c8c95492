// The buffer a long line is read into: grown at either end, across offset 0 and
// by large jumps, it keeps every byte placed at its offset, and hands the bytes
// over as Bytes that own its memory.
#include "src/tavrel/line_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace tavrel {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;

// The byte placed at `offset`: it differs from its neighbours, so a page placed
// at the wrong offset shows.
char byte_at(std::uint64_t offset) { return static_cast<char>((offset * 2654435761u) >> 13); }

struct GrowCase {
  const char* name;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> covers;  // in turn, each touching the last
  friend void PrintTo(const GrowCase& c, std::ostream* os) { *os << c.name; }
};

// Each step of `from` down to `low` (or up to `high`) in `step`-byte covers.
std::vector<std::pair<std::uint64_t, std::uint64_t>> down(std::uint64_t from, std::uint64_t low,
                                                          std::uint64_t step) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> steps;
  for (std::uint64_t top = from; top > low; top -= std::min(step, top - low)) {
    steps.push_back({top - std::min(step, top - low), top});
  }
  return steps;
}
std::vector<std::pair<std::uint64_t, std::uint64_t>> up(std::uint64_t from, std::uint64_t high,
                                                        std::uint64_t step) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> steps;
  for (std::uint64_t at = from; at < high; at += std::min(step, high - at)) {
    steps.push_back({at, at + std::min(step, high - at)});
  }
  return steps;
}
std::vector<std::pair<std::uint64_t, std::uint64_t>> both(std::uint64_t at, std::uint64_t step,
                                                          int times) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> steps{{at, at + step}};
  std::uint64_t low = at;
  std::uint64_t high = at + step;
  for (int i = 0; i < times; ++i) {
    const std::uint64_t next_low = low > step ? low - step : 0;
    steps.push_back({next_low, low});
    low = next_low;
    steps.push_back({high, high + step});
    high += step;
  }
  return steps;
}
std::vector<std::pair<std::uint64_t, std::uint64_t>> then(
    std::vector<std::pair<std::uint64_t, std::uint64_t>> a,
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class LineBufferTest : public ::testing::TestWithParam<GrowCase> {};

TEST_P(LineBufferTest, KeepsEveryByteAtItsOffset) {
  LineBuffer buffer;
  bool any = false;
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  for (const auto& [from, to] : GetParam().covers) {
    ASSERT_TRUE(buffer.cover(from, to)) << from << " to " << to;
    ASSERT_TRUE(buffer.covers(from, to));
    if (!any) {
      low = high = from;
      any = true;
    }
    // Fill the new places, then look again at every page's first and last
    // byte placed so far, and at the ends.
    for (std::uint64_t i = from; i < to; ++i) {
      if (i < low || i >= high) *buffer.at(i) = byte_at(i);
    }
    low = std::min(low, from);
    high = std::max(high, to);
    for (std::uint64_t i = low; i < high; i += i % 4096 == 4095 ? 1 : 4095) {
      ASSERT_EQ(*buffer.at(i), byte_at(i)) << "offset " << i << " after covering " << from;
    }
    ASSERT_EQ(*buffer.at(high - 1), byte_at(high - 1));
  }
  // Handed over: a part from inside, owning the memory.
  const std::uint64_t from = low + (high - low) / 3;
  Bytes bytes = buffer.release(from, high);
  EXPECT_FALSE(buffer.holds());
  ASSERT_EQ(bytes.size(), high - from);
  for (std::uint64_t i = 0; i < bytes.size(); ++i) {
    ASSERT_EQ(bytes.data()[i], byte_at(from + i)) << i;
  }
  // It grows as the allocator's memory does, and is freed by its own means.
  ASSERT_TRUE(bytes.append("tail"));
  EXPECT_EQ(bytes.view().substr(bytes.size() - 4), "tail");
  EXPECT_EQ(bytes.data()[0], byte_at(from));
}

INSTANTIATE_TEST_SUITE_P(
    Growth, LineBufferTest,
    ::testing::Values(
        GrowCase{"DownToZero", down(5 * kMiB + 77, 0, 256 * 1024)},
        GrowCase{"UpFromZero", up(0, 12 * kMiB, 256 * 1024)},
        GrowCase{"BothWaysFromAnOddOffset", both(3 * kMiB + 77, 300 * 1000, 12)},
        GrowCase{"OneLargeJumpEachWay",
                 {{9 * kMiB, 9 * kMiB + 10}, {9 * kMiB + 10, 30 * kMiB}, {0, 9 * kMiB}}},
        GrowCase{"NearZeroThenUp", then(down(1000, 0, 300), up(1000, 9 * kMiB, kMiB))},
        // Small pages at first, then past the size that moves the bytes into
        // fresh memory for huge pages, both ways from an odd offset.
        GrowCase{"SmallStepsBothWaysPastHugePages", both(3 * kMiB + 77, 16 * 1024, 20)},
        GrowCase{"OneByte", {{123, 124}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineBufferTest, ClearedItHoldsNothingAndCoversAfresh) {
  LineBuffer buffer;
  EXPECT_FALSE(buffer.holds());
  EXPECT_FALSE(buffer.covers(0, 1));
  ASSERT_TRUE(buffer.cover(100, 200));
  *buffer.at(150) = 'x';
  buffer.clear();
  EXPECT_FALSE(buffer.holds());
  ASSERT_TRUE(buffer.cover(7 * kMiB, 7 * kMiB + 1));
  *buffer.at(7 * kMiB) = 'y';
  EXPECT_EQ(*buffer.at(7 * kMiB), 'y');
}

}  // namespace
}  // namespace tavrel
