// The UTF-8 check: every lead-byte class with the bounds of its second byte,
// and the index, length and form of the first ill-formed sequence.
#include "src/text/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "src/text/utf8_paths.h"

namespace tavrel::text {

void PrintTo(const Utf8Error& e, std::ostream* os) {
  *os << "{index " << e.index << ", " << (e.incomplete() ? "incomplete" : "invalid length ")
      << (e.incomplete() ? "" : std::to_string(e.invalid_length)) << "}";
}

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

// The paths of find_utf8_error below each check the other: the function as
// callers reach it, the portable check, and the AVX2 and AVX-512 checks where
// they run.
struct Path {
  const char* name;
  std::optional<Utf8Error> (*check)(std::string_view);
  bool (*available)();
};

const Path kPaths[] = {
    {"public", find_utf8_error, [] { return true; }},
    {"scalar", detail::find_utf8_error_scalar, [] { return true; }},
    {"avx2", detail::find_utf8_error_avx2, detail::utf8_avx2_supported},
    {"avx512", detail::find_utf8_error_avx512, detail::utf8_avx512_supported},
};

class Utf8PathTest : public testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    if (!GetParam().available()) GTEST_SKIP() << "this processor has no " << GetParam().name;
  }

  // The path's verdict on `text`, copied to a buffer of exactly its size, so
  // that the sanitizers see any read past the end.
  static std::optional<Utf8Error> check(std::string_view text) {
    const auto exact = std::make_unique<char[]>(text.size());
    std::copy(text.begin(), text.end(), exact.get());
    return GetParam().check(std::string_view(exact.get(), text.size()));
  }
};

// What every path must return: decode_utf8 from one sequence to the next.
std::optional<Utf8Error> by_steps(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step step = decode_utf8(bytes.substr(i));
    if (step.status == Utf8Status::kInvalid) return Utf8Error{i, step.length};
    if (step.status == Utf8Status::kIncomplete) return Utf8Error{i, 0};
    i += step.length;
  }
  return std::nullopt;
}

std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X ", b);
    out += digits;
  }
  return out;
}

// Well-formed text of exactly `size` bytes, taking the characters of `style`
// in turn and a shorter one where the next does not fit.
std::string text_of(std::size_t size, const std::vector<std::string>& style) {
  static const std::string kShort[] = {"", "a", "\xC3\xA9", "\xE4\xB8\xAD"};
  std::string text;
  for (std::size_t k = 0; text.size() < size; ++k) {
    const std::string& next = style[k % style.size()];
    text += next.size() <= size - text.size() ? next : kShort[size - text.size()];
  }
  return text;
}

// One fault of each kind: its bytes, where in them the error starts and its
// length. A cut-off sequence (length 0 here) is incomplete at the end of the
// text and, followed by more text, invalid with the length of what is there.
struct Fault {
  std::string bytes;
  std::size_t at;
  std::uint8_t length;
};

const Fault kFaults[] = {
    // Bytes that never begin a sequence.
    {"\x80", 0, 1},
    {"\xBF", 0, 1},
    {"\xC0\x80", 0, 1},
    {"\xC1\xBF", 0, 1},
    {"\xF5\x80\x80\x80", 0, 1},
    {"\xF8\x88\x80\x80\x80", 0, 1},
    {"\xFF", 0, 1},
    {"\xC3\xA9\xA9", 2, 1},  // one continuation byte too many
    // A second byte outside its lead byte's bounds, for each class of lead byte.
    {"\xC2\x7F", 0, 1},
    {"\xDF\xC0", 0, 1},
    {"\xE0\x9F\x80", 0, 1},
    {"\xE0\xC0\x80", 0, 1},
    {"\xE1\x7F\x80", 0, 1},
    {"\xEC\xC0\x80", 0, 1},
    {"\xED\xA0\x80", 0, 1},
    {"\xED\xBF\xBF", 0, 1},
    {"\xEE\x7F\x80", 0, 1},
    {"\xEF\xC0\x80", 0, 1},
    {"\xF0\x8F\xBF\xBF", 0, 1},
    {"\xF0\xC0\x80\x80", 0, 1},
    {"\xF1\x7F\x80\x80", 0, 1},
    {"\xF3\xC0\x80\x80", 0, 1},
    {"\xF4\x90\x80\x80", 0, 1},
    {"\xF4\x7F\x80\x80", 0, 1},
    // A third byte that does not fit.
    {"\xE0\xA0\x41", 0, 2},
    {"\xE1\x80\xC0", 0, 2},
    {"\xED\x9F\x7F", 0, 2},
    {"\xF0\x90\x41\x80", 0, 2},
    {"\xF4\x8F\xC0\x80", 0, 2},
    // A fourth byte that does not fit.
    {"\xF0\x90\x80\x41", 0, 3},
    {"\xF3\xBF\xBF\xC0", 0, 3},
    {"\xF4\x80\x80\x7F", 0, 3},
    // Sequences of two, three and four bytes cut short.
    {"\xC3", 0, 0},
    {"\xDF", 0, 0},
    {"\xE2", 0, 0},
    {"\xE2\x82", 0, 0},
    {"\xE0\xA0", 0, 0},
    {"\xED\x9F", 0, 0},
    {"\xF0", 0, 0},
    {"\xF0\x9F", 0, 0},
    {"\xF0\x9F\x98", 0, 0},
    {"\xF4\x8F\xBF", 0, 0},
};

// What comes before a fault, each character of one of these in turn.
const std::vector<std::string> kStyles[] = {
    {"a"},
    {"\xC3\xA9"},
    {"\xE4\xB8\xAD", "\xEF\xBF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF"},
    {"\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xF0\x90\x80\x80"},
    {"a", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "b"},
};

TEST_P(Utf8PathTest, NamesEachFaultAtEveryOffsetAroundTheBlockEdges) {
  std::vector<std::size_t> offsets;
  for (std::size_t edge : {0, 16, 32, 48, 64, 96, 128, 192, 256}) {
    for (std::size_t k = edge < 5 ? 0 : edge - 5; k <= edge + 4; ++k) offsets.push_back(k);
  }
  for (const Fault& fault : kFaults) {
    for (const auto& style : kStyles) {
      for (std::size_t offset : offsets) {
        const std::string before = text_of(offset, style);
        // More text of the same style after the fault, and then a second fault
        // that must not be the one named: more than a 128-byte block of it, so
        // that an ASCII block after a cut sequence takes the vector code's own path.
        const std::string after = text_of(140, style) + "\xFF";
        const std::size_t index = offset + fault.at;
        if (fault.length == 0) {
          const std::string cut_at_end = before + fault.bytes;
          EXPECT_EQ(check(cut_at_end), (Utf8Error{index, 0})) << hex(cut_at_end);
          const auto present = static_cast<std::uint8_t>(fault.bytes.size());
          const std::string cut_inside = before + fault.bytes + after;
          EXPECT_EQ(check(cut_inside), (Utf8Error{index, present})) << hex(cut_inside);
        } else {
          const std::string text = before + fault.bytes + after;
          EXPECT_EQ(check(text), (Utf8Error{index, fault.length})) << hex(text);
        }
      }
    }
  }
}

TEST_P(Utf8PathTest, AgreesWithDecodingStepByStepOnEveryPairAcrossTheSeams) {
  // Each pair of bytes, then two continuation bytes, straddling the edge of a
  // 16-byte lane, of a 32-byte vector and of a 64-byte block (AVX2), of a
  // 64-byte vector and of a 128-byte block (AVX-512): every lead byte meets
  // every second byte where the vector code looks back across an edge.
  for (std::size_t offset : {15, 31, 47, 63, 127}) {
    std::string text = std::string(offset, 'a') + "xx\x80\xBF" + std::string(40, 'z');
    for (int b0 = 0; b0 < 256; ++b0) {
      for (int b1 = 0; b1 < 256; ++b1) {
        text[offset] = static_cast<char>(b0);
        text[offset + 1] = static_cast<char>(b1);
        ASSERT_EQ(check(text), by_steps(text)) << hex(text);
      }
    }
  }
}

TEST_P(Utf8PathTest, AgreesWithDecodingStepByStepOnRandomText) {
  // Characters of every length, the bounds of each lead class among them, then
  // in most texts a few bytes overwritten at random or the end cut off.
  static const std::string kChars[] = {"a",
                                       " ",
                                       "\x7F",
                                       "\xC2\x80",
                                       "\xDF\xBF",
                                       "\xC3\xA9",
                                       "\xE0\xA0\x80",
                                       "\xE0\xBF\xBF",
                                       "\xE1\x80\x80",
                                       "\xEC\xBF\xBF",
                                       "\xED\x80\x80",
                                       "\xED\x9F\xBF",
                                       "\xEE\x80\x80",
                                       "\xEF\xBF\xBF",
                                       "\xE4\xB8\xAD",
                                       "\xF0\x90\x80\x80",
                                       "\xF0\xBF\xBF\xBF",
                                       "\xF1\x80\x80\x80",
                                       "\xF3\xBF\xBF\xBF",
                                       "\xF4\x80\x80\x80",
                                       "\xF4\x8F\xBF\xBF",
                                       "\xF0\x9F\x98\x80"};
  std::mt19937 random(20240611);
  int valid = 0;
  int invalid = 0;
  int incomplete = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::size_t chars = random() % 120;
    const bool ascii_runs = random() % 4 == 0;  // long ASCII stretches, as in prose
    std::string text;
    for (std::size_t k = 0; k < chars; ++k) {
      if (ascii_runs && random() % 3 != 0) {
        text.append(random() % 20, 'q');
      } else {
        text += kChars[random() % std::size(kChars)];
      }
    }
    switch (random() % 4) {
      case 0:
        break;
      case 1:
        if (!text.empty()) text.resize(random() % text.size());
        break;
      default:
        for (std::uint32_t n = 1 + random() % 3; n > 0 && !text.empty(); --n) {
          text[random() % text.size()] = static_cast<char>(random() % 256);
        }
    }
    const std::optional<Utf8Error> expected = by_steps(text);
    ASSERT_EQ(check(text), expected) << hex(text);
    if (!expected) {
      ++valid;
    } else if (expected->incomplete()) {
      ++incomplete;
    } else {
      ++invalid;
    }
  }
  // The texts were of every kind.
  EXPECT_GT(valid, 2000);
  EXPECT_GT(invalid, 2000);
  EXPECT_GT(incomplete, 200);
}

INSTANTIATE_TEST_SUITE_P(Paths, Utf8PathTest, testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrel::text
