// Spot checks of the generated Unicode 12.1 tables at the edges of their
// classes, and the shape the binary search relies on.
#include "src/text/unicode_tables.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tavrel::unicode {
namespace {

TEST(UnicodeTablesTest, RangesAreSortedDisjointAndApart) {
  for (auto ranges : {grapheme_extend_ranges(), escaped_category_ranges(), white_space_ranges()}) {
    ASSERT_FALSE(ranges.empty());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_LE(ranges[i].first, ranges[i].last);
      if (i > 0) {
        EXPECT_GT(ranges[i].first, ranges[i - 1].last + 1) << "range " << i;
      }
    }
    EXPECT_LE(ranges.back().last, 0x10FFFFu);
  }
}

struct Probe {
  char32_t cp;
  bool grapheme_extend;
  bool escaped_category;
  bool white_space;
};

void PrintTo(const Probe& p, std::ostream* os) { *os << "U+" << std::hex << unsigned(p.cp); }

class UnicodeClassTest : public testing::TestWithParam<Probe> {};

TEST_P(UnicodeClassTest, ClassifiesAsUnicode12_1) {
  const Probe& p = GetParam();
  EXPECT_EQ(is_grapheme_extend(p.cp), p.grapheme_extend);
  EXPECT_EQ(is_escaped_category(p.cp), p.escaped_category);
  EXPECT_EQ(is_white_space(p.cp), p.white_space);
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, UnicodeClassTest,
    testing::Values(Probe{0x0000, false, true, false},     // Cc, first code point
                    Probe{0x0009, false, true, true},      // TAB
                    Probe{0x001F, false, true, false},     // last C0 control
                    Probe{0x0020, false, true, true},      // space is Zs
                    Probe{0x0021, false, false, false},    // !
                    Probe{0x007E, false, false, false},    // ~
                    Probe{0x007F, false, true, false},     // DEL
                    Probe{0x0085, false, true, true},      // NEL
                    Probe{0x009F, false, true, false},     // last C1 control
                    Probe{0x00A0, false, true, true},      // no-break space
                    Probe{0x00A1, false, false, false},    // ¡
                    Probe{0x00AD, false, true, false},     // soft hyphen, Cf
                    Probe{0x02FF, false, false, false},    // before the combining marks
                    Probe{0x0300, true, false, false},     // first combining mark
                    Probe{0x036F, true, false, false},     // last of the block
                    Probe{0x0370, false, false, false},    // Greek
                    Probe{0x0378, false, true, false},     // unassigned inside Greek
                    Probe{0x180E, false, true, false},     // Cf, no longer White_Space
                    Probe{0x200B, false, true, false},     // zero width space, Cf
                    Probe{0x200C, true, true, false},      // ZWNJ: Grapheme_Extend and Cf
                    Probe{0x2028, false, true, true},      // Zl
                    Probe{0x2029, false, true, true},      // Zp
                    Probe{0x3000, false, true, true},      // ideographic space
                    Probe{0xD800, false, true, false},     // Cs
                    Probe{0xDFFF, false, true, false},     // Cs
                    Probe{0xE000, false, true, false},     // Co
                    Probe{0xF8FF, false, true, false},     // last Co of the BMP
                    Probe{0xF900, false, false, false},    // CJK compatibility
                    Probe{0xFDD0, false, true, false},     // noncharacter
                    Probe{0xFFFD, false, false, false},    // replacement character
                    Probe{0xFFFF, false, true, false},     // noncharacter
                    Probe{0x1F600, false, false, false},   // emoji
                    Probe{0x1FAD0, false, true, false},    // assigned in 13.0
                    Probe{0x2A6D6, false, false, false},   // last of CJK Ext B in 12.1
                    Probe{0x2A6D7, false, true, false},    // assigned in 13.0
                    Probe{0x30000, false, true, false},    // plane 3, assigned in 13.0
                    Probe{0x40000, false, true, false},    // a whole unassigned plane
                    Probe{0xE0001, false, true, false},    // language tag, Cf
                    Probe{0xE0020, true, true, false},     // first tag character
                    Probe{0xE007F, true, true, false},     // cancel tag
                    Probe{0xE0100, true, false, false},    // variation selector 17, Mn
                    Probe{0x10FFFF, false, true, false}),  // last code point
    [](const auto& info) {
      char name[16];
      std::snprintf(name, sizeof name, "U%04X", static_cast<unsigned>(info.param.cp));
      return std::string(name);
    });

}  // namespace
}  // namespace tavrel::unicode
