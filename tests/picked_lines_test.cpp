// The flat table of lines picked: every look-up the probing and the pass make
// gives what an ordered map of the same lines gives, over orders of inserting
// that split its blocks at the front, the back and in between.
#include "src/sample/picked_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace tavrel {
namespace {

// A name and the starts inserted in turn; each line's next start is its
// start plus the case's line length, or one of 1 to 9 drawn from the start.
struct InsertCase {
  std::string name;
  std::vector<std::uint64_t> starts;
  std::uint64_t line_length = 0;  // each line's, where not 0
};

void PrintTo(const InsertCase& c, std::ostream* os) { *os << c.name; }

std::uint64_t next_of(const InsertCase& c, std::uint64_t start) {
  return start + (c.line_length != 0 ? c.line_length : 1 + (start * 7919) % 9);
}

std::vector<std::uint64_t> spaced(std::size_t count, std::uint64_t step) {
  std::vector<std::uint64_t> starts;
  for (std::size_t i = 0; i < count; ++i) starts.push_back(i * step);
  return starts;
}

std::vector<InsertCase> cases() {
  std::vector<std::uint64_t> rising = spaced(1000, 10);
  std::vector<std::uint64_t> falling(rising.rbegin(), rising.rend());
  std::vector<std::uint64_t> shuffled = rising;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(38));
  // From both ends towards the middle, and the same start twice.
  std::vector<std::uint64_t> inward;
  for (std::size_t i = 0; i < 500; ++i) {
    inward.push_back(rising[i]);
    inward.push_back(rising[999 - i]);
  }
  std::vector<std::uint64_t> again = {50, 20, 50, 80, 20};
  // Far apart, so that most of the offsets between them lie in stretches no
  // line touches.
  std::vector<std::uint64_t> sparse = spaced(300, 5000);
  std::shuffle(sparse.begin(), sparse.end(), std::mt19937_64(7));
  // Starts near the top of the offsets.
  std::vector<std::uint64_t> top;
  for (std::uint64_t i = 0; i < 200; ++i) top.push_back(UINT64_MAX - 20 - i * 20);
  return {{"Rising", rising}, {"Falling", falling},        {"Shuffled", shuffled},
          {"Inward", inward}, {"SameTwice", again},        {"NearTheTop", top},
          {"Sparse", sparse}, {"LongLines", sparse, 3000}, {"One", {7}},
          {"None", {}}};
}

// Inserts the case's lines into a table for a population of `length` bytes,
// checking its look-ups against an ordered map's as they go.
void look_up_as_a_map(const InsertCase& c, std::uint64_t length) {
  PickedLines picked(length);
  std::map<std::uint64_t, std::uint64_t> model;
  std::vector<std::uint64_t> probes = {0, 1, UINT64_MAX};
  for (std::size_t i = 0; i < c.starts.size(); ++i) {
    const std::uint64_t start = c.starts[i];
    const std::uint64_t next = next_of(c, start) + (model.contains(start) ? 1 : 0);
    ASSERT_TRUE(picked.insert(start, next));
    model[start] = next;
    for (std::uint64_t d = 0; d < 10; ++d) {
      probes.push_back(start + d);
      probes.push_back(start - d);
    }
    probes.push_back(start + 2500);
    // Every few inserts, and at the end, every look-up is checked.
    if (i % 97 != 0 && i + 1 != c.starts.size()) continue;
    ASSERT_EQ(picked.size(), model.size());
    for (const std::uint64_t offset : probes) {
      SCOPED_TRACE("after " + std::to_string(i + 1) + " inserts, at " + std::to_string(offset));
      const auto after = model.upper_bound(offset);
      const auto line = picked.last_at_or_before(offset);
      ASSERT_EQ(line.has_value(), after != model.begin());
      if (line) {
        EXPECT_EQ(line->start, std::prev(after)->first);
        EXPECT_EQ(line->next, std::prev(after)->second);
      }
      const auto first = picked.first_start_after(offset);
      ASSERT_EQ(first.has_value(), after != model.end());
      if (first) {
        EXPECT_EQ(*first, after->first);
      }
      EXPECT_EQ(picked.contains(offset), model.contains(offset));
      EXPECT_EQ(picked.covers(offset), after != model.begin() && offset < std::prev(after)->second);
      // The bytes from here to 3000 on: whether any line (none is longer
      // than 3000 bytes) holds one of them.
      const std::uint64_t last = offset > UINT64_MAX - 3000 ? UINT64_MAX : offset + 3000;
      bool touched = false;
      for (auto it = model.lower_bound(offset < 3000 ? 0 : offset - 3000);
           it != model.end() && it->first <= last; ++it) {
        touched = touched || offset < it->second;
      }
      EXPECT_EQ(picked.touches(offset, last), touched);
    }
  }
  EXPECT_EQ(picked.empty(), model.empty());
}

class PickedLinesTest : public ::testing::TestWithParam<InsertCase> {};

// Without the bitmap (the length not known), with one over all the lines, and
// with one over half of their offsets, the rest looked up in the blocks alone.
TEST_P(PickedLinesTest, LooksUpAsAnOrderedMap) {
  const InsertCase& c = GetParam();
  std::uint64_t span = 1;
  for (const std::uint64_t start : c.starts) span = std::max(span, next_of(c, start) + 1);
  for (const std::uint64_t length : {std::uint64_t{0}, span, span / 2 + 1}) {
    SCOPED_TRACE("a population of " + std::to_string(length) + " bytes");
    look_up_as_a_map(c, length);
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, PickedLinesTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavrel
