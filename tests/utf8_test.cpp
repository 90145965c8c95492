// The UTF-8 check: every lead-byte class with the bounds of its second byte,
// and the index, length and form of the first ill-formed sequence.
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrel::text {
namespace {

struct Case {
  std::string bytes;
  std::optional<Utf8Error> expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << ::testing::PrintToString(c.bytes); }

class FindUtf8ErrorTest : public testing::TestWithParam<Case> {};

TEST_P(FindUtf8ErrorTest, FindsTheFirstIllFormedSequence) {
  EXPECT_EQ(find_utf8_error(GetParam().bytes), GetParam().expected);
}

constexpr Utf8Error invalid(std::size_t index, std::uint8_t n) { return {index, n}; }
constexpr Utf8Error incomplete(std::size_t index) { return {index, 0}; }

INSTANTIATE_TEST_SUITE_P(
    Table, FindUtf8ErrorTest,
    testing::Values(
        Case{"", std::nullopt}, Case{"plain ascii text, longer than a word", std::nullopt},
        Case{"\xC2\x80\xDF\xBF", std::nullopt},                  // two-byte bounds
        Case{"\xE0\xA0\x80\xE0\xBF\xBF", std::nullopt},          // E0: A0..BF
        Case{"\xE1\x80\x80\xEC\xBF\xBF", std::nullopt},          // E1..EC: 80..BF
        Case{"\xED\x80\x80\xED\x9F\xBF", std::nullopt},          // ED: 80..9F
        Case{"\xEE\x80\x80\xEF\xBF\xBF", std::nullopt},          // EE..EF: 80..BF
        Case{"\xF0\x90\x80\x80\xF0\xBF\xBF\xBF", std::nullopt},  // F0: 90..BF
        Case{"\xF1\x80\x80\x80\xF3\xBF\xBF\xBF", std::nullopt},  // F1..F3: 80..BF
        Case{"\xF4\x80\x80\x80\xF4\x8F\xBF\xBF", std::nullopt},  // F4: 80..8F
        Case{"\xEF\xBB\xBFwith a byte-order mark", std::nullopt},
        // Bytes that never begin a sequence.
        Case{"a\xFF"
             "b",
             invalid(1, 1)},
        Case{"\x80", invalid(0, 1)}, Case{"\xBF", invalid(0, 1)}, Case{"\xC0\x80", invalid(0, 1)},
        Case{"\xC1\xBF", invalid(0, 1)}, Case{"\xF5\x80\x80\x80", invalid(0, 1)},
        // A second byte just outside its lead byte's bounds.
        Case{"\xC2\x7F", invalid(0, 1)}, Case{"\xC2\xC0", invalid(0, 1)},
        Case{"\xE0\x9F\x80", invalid(0, 1)}, Case{"\xE1\x7F\x80", invalid(0, 1)},
        Case{"\xED\xA0\x80", invalid(0, 1)},  // a surrogate
        Case{"\xEF\xC0\x80", invalid(0, 1)}, Case{"\xF0\x8F\x80\x80", invalid(0, 1)},
        Case{"\xF3\xC0\x80\x80", invalid(0, 1)}, Case{"\xF4\x90\x80\x80", invalid(0, 1)},
        Case{"\xE2\x28\xA1", invalid(0, 1)},
        // A later byte that does not fit.
        Case{"xy\xE2\x82\x28", invalid(2, 2)}, Case{"\xF0\x90\x28\x80", invalid(0, 2)},
        Case{"\xF0\x90\x80\x28", invalid(0, 3)}, Case{"\xF4\x8F\xBF\xC0", invalid(0, 3)},
        // The text ends inside a sequence whose bytes all fit.
        Case{"abc\xE2", incomplete(3)}, Case{"\xE2\x82", incomplete(0)},
        Case{"\xF0\x90\x80", incomplete(0)}, Case{"ok\xC3", incomplete(2)},
        // Only the first fault counts; the index is past every good byte before it.
        Case{"12345678\xC3\xA9\xFF\xFF", invalid(10, 1)},
        Case{"0123456789abcdef\x80", invalid(16, 1)}),
    [](const auto& info) {
      // The bytes in hexadecimal, with the case number to keep names apart.
      std::string name = "case" + std::to_string(info.index) + "_";
      for (unsigned char b : info.param.bytes.substr(0, 12)) {
        const char* digits = "0123456789ABCDEF";
        name += digits[b >> 4];
        name += digits[b & 15];
      }
      return name;
    });

TEST(DecodeUtf8Test, DecodesCodePointsOfEveryLength) {
  struct {
    std::string bytes;
    char32_t code_point;
    std::uint8_t length;
  } cases[] = {{"A", U'A', 1},
               {"\xC3\xA9", U'\u00E9', 2},
               {"\xE2\x80\xA8", U'\u2028', 3},
               {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
               {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4}};
  for (const auto& c : cases) {
    const Utf8Step step = decode_utf8(c.bytes);
    EXPECT_EQ(step.status, Utf8Status::kValid) << c.bytes;
    EXPECT_EQ(step.code_point, c.code_point) << c.bytes;
    EXPECT_EQ(step.length, c.length) << c.bytes;
  }
}

TEST(DecodeUtf8Test, StopsAtTheEndOfItsInput) {
  // The lead byte promises four bytes, but the view holds one: nothing past it is read.
  const std::string storage = "\xF0\x9F\x98\x80";
  const Utf8Step step = decode_utf8(std::string_view(storage).substr(0, 1));
  EXPECT_EQ(step.status, Utf8Status::kIncomplete);
  EXPECT_EQ(step.length, 1);
}

}  // namespace
}  // namespace tavrel::text
