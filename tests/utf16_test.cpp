// The UTF-16 conversions of the Windows side: round trips over every length of
// sequence, and the refusal of unpaired surrogates.
#include "src/text/utf16.h"

#include <gtest/gtest.h>

namespace tavrel::text {
namespace {

TEST(Utf16Test, RoundTripsEveryLengthOfSequence) {
  // The last case gives both strings a length of 10, because a literal without one would end at
  // its NUL after three characters.
  const struct {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"plain", u"plain"},
      {"caf\xC3\xA9", u"caf\u00e9"},
      {"\xE2\x80\xA8\xEF\xBF\xBD", u"\u2028\ufffd"},
      {"\xF0\x9F\x98\x80!", u"\U0001F600!"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {std::string("nul\0inside", 10), std::u16string(u"nul\0inside", 10)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(Utf16Test, UnpairedSurrogatesAreNotText) {
  // The last string holds both halves of a pair in reverse order, low before high, which still
  // forms no code point.
  for (std::u16string bad : {std::u16string(1, u'\xD800'), std::u16string(1, u'\xDC00'),
                             std::u16string(u"a") + char16_t(0xD83D) + u"b",
                             std::u16string(1, char16_t(0xDE00)) + char16_t(0xD83D)}) {
    EXPECT_EQ(utf16_to_utf8(bad), std::nullopt);
  }
}

TEST(Utf16Test, IllFormedUtf8BecomesReplacementCharacters) {
  // The cut-off E2 82 gives two replacement characters, one for each byte. The literal is split
  // because the b would otherwise count as another hexadecimal digit of the escape.
  EXPECT_EQ(utf8_to_utf16("a\xFF"
                          "b\xE2\x82"),
            u"a\ufffdb\ufffd\ufffd");
}

}  // namespace
}  // namespace tavrel::text
