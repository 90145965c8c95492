// Formats told by their first and last bytes: one table of heads and tails,
// with the near misses that must stay text.
#include <gtest/gtest.h>

#include <string>

#include "src/compress/compressed.h"

namespace tavrel {
namespace {

using namespace std::string_literals;

struct DetectCase {
  std::string name;
  std::string head;
  std::string tail;
  Format format;
};

// A BGZF block's header: FEXTRA, XLEN 6, the subfield BC of 2 bytes.
const std::string kBgzfHead = "\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0\x1b\0"s;
// A seek table's footer: 3 frames, no checksums, the seekable magic.
const std::string kSeekableTail = "\x03\0\0\0\0\xb1\xea\x92\x8f"s;

class DetectFormat : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectFormat, TellsTheFormatByItsBytes) {
  const DetectCase& c = GetParam();
  EXPECT_EQ(format_name(detect_format(c.head, c.tail)), format_name(c.format));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DetectFormat,
    ::testing::Values(
        DetectCase{"Text", "apple\nbanana\n", "", Format::kText},
        DetectCase{"Empty", "", "", Format::kText},
        DetectCase{"Gzip", "\x1f\x8b\x08\0\0\0\0\0\0\x03"s, "", Format::kGzip},
        DetectCase{"GzipWithAnotherExtraField", "\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0XY\x02\0\0\0"s,
                   "", Format::kGzip},
        DetectCase{"Bgzf", kBgzfHead, "", Format::kBgzf},
        DetectCase{"BgzfCutShort", kBgzfHead.substr(0, 12), "", Format::kGzip},
        DetectCase{"GzipMagicAlone", "\x1f\x8b"s, "", Format::kText},
        DetectCase{"Zstd", "\x28\xb5\x2f\xfd\x24\x05"s, "", Format::kZstd},
        DetectCase{"ZstdSeekable", "\x28\xb5\x2f\xfd\x24\x05"s, kSeekableTail,
                   Format::kZstdSeekable},
        DetectCase{"ZstdWithAnotherTail", "\x28\xb5\x2f\xfd\x24\x05"s,
                   "\x03\0\0\0\0\xb1\xea\x92\x8e"s, Format::kZstd},
        DetectCase{"SeekableTailOnText", "text\n", kSeekableTail, Format::kText},
        // A skippable frame first: pzstd's files, and a seekable file of no
        // frames, its seek table alone. Every magic of the 16 is skippable.
        DetectCase{"ZstdAfterASkippableFrame", "\x50\x2a\x4d\x18\x04\0\0\0\x10\0\0\0"s, "",
                   Format::kZstd},
        DetectCase{"ZstdAfterTheLastSkippableMagic", "\x5f\x2a\x4d\x18\0\0\0\0"s, "",
                   Format::kZstd},
        DetectCase{"ZstdSeekableOfNoFrames", "\x5e\x2a\x4d\x18\x09\0\0\0\0\0\0\0\0"s,
                   "\0\0\0\0\0\xb1\xea\x92\x8f"s, Format::kZstdSeekable},
        DetectCase{"BelowTheSkippableMagics", "\x4f\x2a\x4d\x18\0\0\0\0"s, "", Format::kText},
        DetectCase{"AboveTheSkippableMagics", "\x60\x2a\x4d\x18\0\0\0\0"s, "", Format::kText},
        DetectCase{"SkippableMagicCutShort", "\x50\x2a\x4d"s, "", Format::kText},
        DetectCase{"Xz",
                   "\xfd"
                   "7zXZ\0\0\x04"s,
                   "", Format::kXz},
        DetectCase{"Bzip2", "BZh91AY&SY", "", Format::kBzip2},
        DetectCase{"BzhWithoutALevel", "BZh is a word\n", "", Format::kText},
        DetectCase{"BzhLevelZero", "BZh0", "", Format::kText},
        DetectCase{"BzhAndALevelAsText", "BZh9 is a line of text\n", "", Format::kText},
        DetectCase{"Bzip2Empty", "BZh9\x17\x72\x45\x38\x50\x90\0\0\0\0"s, "", Format::kBzip2}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavrel
