// gzip and BGZF read as streams, on every platform: the bytes of one member
// and of several, however the input arrives and however the output is read,
// and the errors of data cut short, corrupt, or followed by other bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compressed_fixture.h"
#include "os_codes.h"
#include "src/compress/compressed.h"

namespace tavrel {
namespace {

using testing::decompress;
using testing::error_text;
using testing::gzip_member;
using testing::outcome;
using testing::random_text;

// The members of `texts` one after another, each made by zlib.
std::string members(const std::vector<std::string>& texts, bool bgzf = false) {
  std::string all;
  // An empty text still adds a whole member, with header and trailer but no data; as the last text
  // with `bgzf` set, it makes the end block.
  for (const std::string& text : texts) all += gzip_member(text, bgzf);
  return all;
}

// The output expected of members(texts): the members' boundaries leave no trace in it, and an
// empty text adds nothing.
std::string joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts) all += text;
  return all;
}

// One row of the table: the same texts build both the input and the expected output, while `piece`
// and `size` vary how the bytes go in and come out.
struct Case {
  const char* name;
  Format format;
  std::vector<std::string> texts;  // one member each
  std::size_t piece;               // the bytes the raw stream gives per read
  std::size_t size;                // the bytes asked of the decompressing stream
};

TEST(GzipStream, GivesTheBytesOfEveryMember) {
  const std::string big = random_text(300 * 1024);  // about 190 KiB compressed
  // A piece of 1 byte splits every header and trailer across raw reads. Pieces of 777 with reads
  // of 3000 put the boundaries of members, input and output out of step. A read of 1 << 20 bytes
  // asks for more than the 614400 that two big texts hold. The BGZF row ends in an empty text
  // because blocks alone must finish with the end block.
  const std::vector<Case> cases = {
      {"one member", Format::kGzip, {"one\ntwo\nthree\n"}, SIZE_MAX, 4096},
      {"several members", Format::kGzip, {"a\n", "bc\n", "no final LF"}, SIZE_MAX, 4096},
      {"an empty member among them", Format::kGzip, {"x\n", "", "y\n", ""}, SIZE_MAX, 4096},
      {"members in pieces of 1 byte", Format::kGzip, {"first\n", "second\n"}, 1, 4096},
      {"read 1 byte at a time", Format::kGzip, {"first\n", "second\n"}, SIZE_MAX, 1},
      {"a member larger than the chunks", Format::kGzip, {big}, SIZE_MAX, 4096},
      {"large members in odd pieces", Format::kGzip, {big, "tail\n", big}, 777, 3000},
      {"large reads", Format::kGzip, {big, big}, SIZE_MAX, 1 << 20},
      {"BGZF blocks and their end block", Format::kBgzf, {"block 1\n", "block 2\n", ""}, 5, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool bgzf = c.format == Format::kBgzf;
    EXPECT_EQ(outcome(decompress(c.format, members(c.texts, bgzf), c.piece, c.size)),
              joined(c.texts));
  }
}

TEST(GzipStream, FailsOnDataCutShortCorruptOrFollowedByOtherBytes) {
  // Each member is a 10-byte header, the deflate data, and an 8-byte trailer: four bytes of CRC,
  // then four of length, low byte first. The offsets in the table count from these.
  const std::string first = gzip_member("first\n");
  const std::string second = gzip_member("second line\n");
  const std::string both = first + second;
  const auto at = [](std::size_t offset) { return std::to_string(offset); };
  // Takes its own copy and overwrites one byte in place, so the size and every later offset stay
  // as they were.
  const auto with = [](std::string bytes, std::size_t offset, char byte) {
    bytes[offset] = byte;
    return bytes;
  };
  // The offset is the number of bytes there were: cutting `both` to 5 bytes reports 5.
  const auto cut = [&](std::size_t offset) {
    return error_text(ErrorKind::UnexpectedEof,
                      "The gzip data is cut short at compressed byte: " + at(offset));
  };
  // The offset is how far zlib had read when it objected, not where the bad byte stands: a CRC
  // changed at size - 8 is reported at size - 4, once all four of its bytes are in.
  const auto corrupt = [&](std::size_t offset, const char* detail) {
    return error_text(ErrorKind::InvalidData, "The gzip data at compressed byte: " + at(offset) +
                                                  " is corrupt (" + detail + ")");
  };
  // The offset is the end of the last whole member, even if the first nonzero byte comes later:
  // 600 zero bytes and an "x" after `both` still report both.size().
  const auto trailing = [&](std::size_t offset) {
    return error_text(ErrorKind::InvalidData, "The gzip data is followed at compressed byte: " +
                                                  at(offset) + " by bytes that are not gzip");
  };
  struct Bad {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // XOR with 1 changes the CRC byte whatever its value. A 1 in the top length byte turns 6 into
  // 16777222. At offset 10, the first deflate byte, 7 sets the low three bits: a final block of
  // the reserved type 3.
  const std::vector<Bad> cases = {
      {"no bytes", "", cut(0)},
      {"cut inside the header", both.substr(0, 5), cut(5)},
      {"cut inside the compressed blocks", both.substr(0, 14), cut(14)},
      {"cut inside the trailer", both.substr(0, first.size() - 3), cut(first.size() - 3)},
      {"cut inside the second member", both.substr(0, both.size() - 1), cut(both.size() - 1)},
      {"a wrong CRC", with(both, first.size() - 8, first[first.size() - 8] ^ 1),
       corrupt(first.size() - 4, "incorrect data check")},
      {"a wrong length", with(both, first.size() - 1, 1),
       corrupt(first.size(), "incorrect length check")},
      // zlib takes the magic, method and flags together before it looks at them.
      {"a method other than deflate", with(both, 2, 7), corrupt(4, "unknown compression method")},
      {"a bad block type", with(both, 10, '\x07'), corrupt(11, "invalid block type")},
      {"other bytes after a member", first + "junk", trailing(first.size())},
      // Zero bytes alone are padding; with others after them they are not.
      {"zero bytes, then others, after the members", both + std::string(600, '\0') + "x",
       trailing(both.size())},
      {"other bytes, then zero bytes, after the members", both + "x" + std::string(3, '\0'),
       trailing(both.size())},
      {"half a magic after a member", first + "\x1f", trailing(first.size())},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(decompress(Format::kGzip, c.bytes)), c.error);
    // The error and its offset must not depend on how the bytes are split. Text decoded before the
    // error doesn't show, since read_all() drops it.
    EXPECT_EQ(outcome(decompress(Format::kGzip, c.bytes, 1, 1)), c.error) << "byte by byte";
  }
}

TEST(GzipStream, ZeroBytesAfterTheLastMemberArePadding) {
  const std::string text = "first\nsecond line\n";
  const std::string both = members({"first\n", "second line\n"});
  // The empty last text makes the end block, without which this input would count as cut short.
  const std::string bgzf = members({"first\n", "second line\n", ""}, true);
  struct Padded {
    const char* name;
    Format format;
    std::string bytes;
    std::size_t piece;
  };
  // The 200 KiB row makes the padding outlast a single chunk, and the 1-byte row has it arrive
  // over many reads.
  const std::vector<Padded> cases = {
      {"one zero byte", Format::kGzip, both + std::string(1, '\0'), SIZE_MAX},
      {"a tape block of zero bytes", Format::kGzip, both + std::string(10240, '\0'), SIZE_MAX},
      {"zero bytes over several chunks", Format::kGzip, both + std::string(200 * 1024, '\0'),
       SIZE_MAX},
      {"zero bytes handed over 1 byte at a time", Format::kGzip, both + std::string(40, '\0'), 1},
      {"zero bytes after BGZF's end block", Format::kBgzf, bgzf + std::string(512, '\0'), 7},
  };
  for (const Padded& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(decompress(c.format, c.bytes, c.piece)), text);
  }
}

TEST(GzipStream, BgzfBlocksAloneMustEndWithTheEndBlock) {
  const std::string block1 = gzip_member("block 1\n", true);
  const std::string block2 = gzip_member("block 2\n", true);
  const std::string end = gzip_member("", true);
  const std::string plain = gzip_member("plain\n");
  // The rows below rely on this member being the end block byte for byte, so the test stops here
  // if zlib writes it otherwise.
  ASSERT_EQ(end, kBgzfEofBlock);
  // The offset is the end of the last block; zero bytes after it don't move it, as the 64 in the
  // second row show.
  const auto cut = [](std::size_t offset) {
    return error_text(ErrorKind::UnexpectedEof,
                      "The BGZF data is cut short at compressed byte: " + std::to_string(offset));
  };
  struct Ending {
    const char* name;
    std::string bytes;
    std::string outcome;
  };
  // The end block counts only as the last member, so one followed by another block doesn't help. A
  // single plain member lifts the demand, even when a BGZF block comes after it.
  const std::vector<Ending> cases = {
      {"cut at a block boundary", block1 + block2, cut(block1.size() + block2.size())},
      {"cut at a block boundary, then zero bytes", block1 + block2 + std::string(64, '\0'),
       cut(block1.size() + block2.size())},
      {"the end block before the last block", block1 + end + block2,
       cut(block1.size() + end.size() + block2.size())},
      {"an empty block other than the end block", block1 + gzip_member("", false),
       "block 1\n"},  // the last member is plain gzip: no end block is owed
      {"the end block last", block1 + block2 + end, "block 1\nblock 2\n"},
      {"plain gzip members after BGZF blocks", block1 + plain + plain, "block 1\nplain\nplain\n"},
      {"BGZF blocks after a plain gzip member", block1 + plain + block2,
       "block 1\nplain\nblock 2\n"},
  };
  for (const Ending& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(decompress(Format::kBgzf, c.bytes)), c.outcome);
    EXPECT_EQ(outcome(decompress(Format::kBgzf, c.bytes, 1, 1)), c.outcome) << "byte by byte";
  }
}

TEST(GzipStream, NamesBgzfInItsErrors) {
  // The extra field makes the header 18 bytes long, so the first 20 bytes stop two bytes into the
  // deflate data.
  const std::string block = gzip_member("block\n", true);
  EXPECT_EQ(
      outcome(decompress(Format::kBgzf, block.substr(0, 20))),
      error_text(ErrorKind::UnexpectedEof, "The BGZF data is cut short at compressed byte: 20"));
}

TEST(GzipStream, PassesOnTheErrorsOfItsInput) {
  // At about two thirds of 200 KiB, the member takes several pieces of 40000 bytes, so the later
  // failures strike with part of it already decoded.
  const std::string bytes = gzip_member(random_text(200 * 1024));
  for (int read : {0, 1, 3}) {
    SCOPED_TRACE(read);
    auto raw = std::make_unique<testing::PiecedStream>(bytes, 40000);
    // Set before the move below, which leaves `raw` null.
    raw->fail_read(read, testing::kReadErrorCode);
    // The system's code must come through unchanged, not turned into an error about corrupt or cut
    // short data.
    EXPECT_EQ(outcome(testing::read_all(decompressing_stream(Format::kGzip, std::move(raw)))),
              "Os " + std::to_string(testing::kReadErrorCode));
  }
}

}  // namespace
}  // namespace tavrel
