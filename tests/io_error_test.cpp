// The error record: its kinds and names, the rendering of both payloads to
// the byte, the quoting table and the trimming of message texts.
#include "tavrel/io_error.h"

#include "src/errors/quote.h"
#include "src/text/white_space.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace tavrel {
namespace {

// An error has one owner. Both traits are checked at compile time, so a copy constructor or copy
// assignment added later stops the build rather than failing a test.
static_assert(!std::is_copy_constructible_v<IoError> && !std::is_copy_assignable_v<IoError>);
// std::expected can be assigned across value and error only if one of its two types has a move
// that cannot throw.
static_assert(std::is_nothrow_move_constructible_v<IoError>);

// Each name stands at the numeric value of its kind, so NotFound is 0 and UnexpectedEof is 17. A
// kind inserted in the middle shifts every later name and fails from there on.
TEST(ErrorKindTest, NamesFollowTheFixedOrder) {
  const char* names[] = {"NotFound",
                         "PermissionDenied",
                         "ConnectionRefused",
                         "ConnectionReset",
                         "ConnectionAborted",
                         "NotConnected",
                         "AddrInUse",
                         "AddrNotAvailable",
                         "BrokenPipe",
                         "AlreadyExists",
                         "WouldBlock",
                         "InvalidInput",
                         "InvalidData",
                         "TimedOut",
                         "WriteZero",
                         "Interrupted",
                         "Other",
                         "UnexpectedEof"};
  // This also bounds the loop: with fewer names than kinds it would read past the array's end.
  static_assert(std::size(names) == kErrorKindCount);
  for (std::size_t i = 0; i < kErrorKindCount; ++i) {
    EXPECT_EQ(kind_name(static_cast<ErrorKind>(i)), names[i]);
  }
}

TEST(IoErrorTest, CustomErrorKeepsItsKindAndMessage) {
  // The error is read only after a move, so the kind and the message have to travel with it.
  IoError moved = IoError::custom(ErrorKind::UnexpectedEof, "Empty file");
  const IoError error = std::move(moved);
  EXPECT_FALSE(error.is_os());
  EXPECT_EQ(error.kind(), ErrorKind::UnexpectedEof);
  EXPECT_EQ(error.message(), "Empty file");
}

TEST(RenderTest, RendersTheCompleteLinesOfACustomError) {
  EXPECT_EQ(render(IoError::custom(ErrorKind::UnexpectedEof, "Empty file")),
            R"(Custom { kind: UnexpectedEof, error: "Empty file" })");
  // The message and its expected rendering are split at different words. Adjacent literals join
  // into one string, so only the joined text counts.
  EXPECT_EQ(
      render(IoError::custom(ErrorKind::Other,
                             "The line starting at byte: 0 and ending at byte: 3 is not valid "
                             "UTF-8. Conversion error: invalid utf-8 sequence of 1 bytes from "
                             "index 1")),
      R"(Custom { kind: Other, error: "The line starting at byte: 0 and ending at byte: 3 is not )"
      R"(valid UTF-8. Conversion error: invalid utf-8 sequence of 1 bytes from index 1" })");
}

// The outer spaces and the tab survive, the tab as the two characters of its escape, because the
// expected text is a raw string.
TEST(RenderTest, CustomMessageIsNotTrimmed) {
  EXPECT_EQ(render(IoError::custom(ErrorKind::Other, " padded \t")),
            R"(Custom { kind: Other, error: " padded \t" })");
}

TEST(RenderTest, CodesFrom2To31UpAreNegativeAndOther) {
  // 0x80000000 is 2147483648, one more than a signed 32-bit integer holds. The cast wraps it by
  // 2^32 to -2147483648.
  const IoError error = IoError::os(static_cast<std::int32_t>(0x80000000u));
  // The lowest value is written as a subtraction because 2147483648 does not fit an int, so the
  // plain literal would have a wider type.
  EXPECT_EQ(error.os_code(), -2147483647 - 1);
  EXPECT_EQ(error.kind(), ErrorKind::Other);
  // The system words the message, so only the part before it is compared.
  EXPECT_TRUE(render(error).starts_with("Os { code: -2147483648, kind: Other, message: \""));
  EXPECT_TRUE(render(IoError::os(-1)).starts_with("Os { code: -1, kind: Other, message: \""));
}

// The name becomes the end of the test's name, so it must be unique and made of letters, digits
// and underscores. The texts are std::string because one of them holds a NUL.
struct QuoteCase {
  const char* name;
  std::string text;
  std::string quoted;
};

class QuoteTest : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTest, WritesEachCharacterByTheTable) {
  const std::string quoted = quote(GetParam().text);
  EXPECT_EQ(quoted, GetParam().quoted);
  // No raw line break may come through, which keeps a rendered error on one line.
  EXPECT_EQ(quoted.find_first_of("\r\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuoteTest,
    testing::Values(
        QuoteCase{"Empty", "", R"("")"}, QuoteCase{"Plain", "Empty file", R"("Empty file")"},
        QuoteCase{"QuoteMarksAndBackslash", R"(say "it's" a\b)", R"("say \"it\'s\" a\\b")"},
        QuoteCase{"TabLfCr", "a\tb\nc\rd\r\n", R"("a\tb\nc\rd\r\n")"},
        QuoteCase{"CombiningAccent", "e\u0301", R"("e\u{301}")"},
        QuoteCase{"PrecomposedAccent", "\u00e9t\u00e9", "\"\u00e9t\u00e9\""},
        QuoteCase{"AssignedAfter12_1", "\U0001FAD0", R"("\u{1fad0}")"},
        QuoteCase{"Nul", std::string("a\0b", 3), R"("a\u{0}b")"},
        QuoteCase{"EscDel", "\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
        QuoteCase{"NoBreakSpaceAndLineSeparator", "a\u00a0b\u2028", R"("a\u{a0}b\u{2028}")"},
        QuoteCase{"SpaceStays", "a b", R"("a b")"},
        QuoteCase{"ReplacementAndEmojiStay", "\ufffd\U0001F600", "\"\ufffd\U0001F600\""},
        QuoteCase{"ZeroWidthNonJoiner", "a\u200cb", R"("a\u{200c}b")"},
        QuoteCase{"TagCharacter", "\U000E0041", R"("\u{e0041}")"},
        QuoteCase{"PrivateUseAndNoncharacter", "\ue000\uffff", R"("\u{e000}\u{ffff}")"},
        QuoteCase{"IdeographicSpaceAndSoftHyphen", "\u3000\u00ad", R"("\u{3000}\u{ad}")"},
        QuoteCase{"IllFormedBytes",
                  "a\xff"
                  "b\xe2\x82",
                  R"("a\x{ff}b\x{e2}\x{82}")"},
        QuoteCase{"SurrogateBytes", "\xed\xa0\x80", R"("\x{ed}\x{a0}\x{80}")"}),
    [](const auto& info) { return info.param.name; });

// shown_name() escapes by quote()'s table without the quotes: a name of
// printable text reads as written, quotes and backslashes (a Windows path)
// included, and no name breaks the line or reaches the terminal as a control.
struct ShownNameCase {
  const char* name;
  std::string text;
  std::string shown;
};

class ShownNameTest : public testing::TestWithParam<ShownNameCase> {};

// Escape and bell are looked for besides the line breaks, since the colour and title sequences of
// the table begin or end with them.
TEST_P(ShownNameTest, EscapesEachCharacterAsQuoteDoes) {
  const std::string shown = shown_name(GetParam().text);
  EXPECT_EQ(shown, GetParam().shown);
  EXPECT_EQ(shown.find_first_of("\r\n\x1b\x07"), std::string::npos);
}

// The result cannot be turned back into the name: the byte ff and the six typed characters \x{ff}
// are shown alike.
INSTANTIATE_TEST_SUITE_P(
    Table, ShownNameTest,
    testing::Values(
        ShownNameCase{"Empty", "", ""}, ShownNameCase{"Plain", "fruit.txt", "fruit.txt"},
        ShownNameCase{"NonAsciiPrintableStays", "caf\u00e9 \u65e5\u672c", "caf\u00e9 \u65e5\u672c"},
        ShownNameCase{"QuotesAndBackslashStay", R"(C:\dir\"it's".txt)", R"(C:\dir\"it's".txt)"},
        ShownNameCase{"ColourSequence", "evil\x1b[31mRED", R"(evil\u{1b}[31mRED)"},
        ShownNameCase{"TitleSequence", "\x1b]0;title\x07x", R"(\u{1b}]0;title\u{7}x)"},
        ShownNameCase{"TabLfCr", "a\tb\nc\rd", R"(a\tb\nc\rd)"},
        ShownNameCase{"NulAndDel", std::string("a\0b\x7f", 4), R"(a\u{0}b\u{7f})"},
        ShownNameCase{"LineSeparatorAndBidiOverride", "a\u2028b\u202e", R"(a\u{2028}b\u{202e})"},
        ShownNameCase{"IllFormedBytes",
                      "nl\xff"
                      "b\xe2\x82",
                      R"(nl\x{ff}b\x{e2}\x{82})"},
        // What path_name() already escaped reads the same: its backslash stays.
        ShownNameCase{"EscapeOfPathName", R"(nl\x{ff})", R"(nl\x{ff})"}),
    [](const auto& info) { return info.param.name; });

TEST(TrimTest, RemovesOnlyTrailingWhiteSpace) {
  struct {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"The system cannot find the file specified.\r\n",
       "The system cannot find the file specified."},
      {"inner  space \t\v\f\u0085\u00a0\u2003\u3000", "inner  space"},
      {" \t\r\n", ""},
      {"", ""},
      {"ends in zero width space\u200b", "ends in zero width space\u200b"},  // not White_Space
      {"ill-formed tail \xe2\x80", "ill-formed tail \xe2\x80"},
      {"\xff ", "\xff"},
  };
  // White space of several bytes, such as U+2003, goes as a whole. The bytes e2 80 are only the
  // start of such a character and stay, while a space after the ill-formed byte ff still goes.
  for (const auto& c : cases)
    EXPECT_EQ(text::trim_trailing_white_space(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace tavrel
