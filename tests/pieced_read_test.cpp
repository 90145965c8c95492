// The line read in pieces through the read-ahead layer: piece boundaries that
// split a sequence, a CR LF pair or an ill-formed sequence, and faults in a
// later piece, each giving exactly the result of the line read in one piece.
#include <gtest/gtest.h>

#include "bytes_printing.h"
#include "memory_file.h"
#include "os_codes.h"
#include "src/tavrel/read_ahead.h"
#include "tavrel/tavrel.h"

namespace tavrel {
namespace {

using testing::FileLog;
using testing::MemoryFile;

// Pieces of 8 bytes, so a short line has several; no page, which would hold
// a short line and serve its read.
constexpr ReadAheadPolicy kPieces{.piece = 8, .page = 0};

struct PieceCase {
  const char* name;
  std::string bytes;           // the file; every pick is from offset 0
  std::string want;            // the line, or "Error: " and the rendered error
  int event_piece = -1;        // the piece (0 = the first) that fails or finds the file rewritten
  std::string rewritten = {};  // what the file holds from that piece on ("": it fails)

  friend void PrintTo(const PieceCase& c, std::ostream* os) { *os << c.name; }
};

// The result of a pick from offset 0 of `c.bytes` through `layer` (or the
// recording file itself), with the case's event at the line's first piece
// plus `delay`.
std::string pick(const PieceCase& c, bool layer, int delay) {
  // The calls before the line's read: the measure and the forward search's
  // blocks (the backward search from offset 0 reads nothing).
  auto plan = std::make_shared<FileLog>();
  auto dry = Tavrel::from_file(std::make_unique<MemoryFile>(c.bytes, plan), [](std::uint64_t) {
               return std::expected<std::uint64_t, IoError>(0);
             }).value();
  (void)dry.read_line();
  const int line_call = plan->calls - 1;

  auto memory = std::make_unique<MemoryFile>(c.bytes);
  if (c.event_piece >= 0 && c.rewritten.empty()) {
    memory->fail_call(line_call + delay, testing::kReadErrorCode);
  } else if (c.event_piece >= 0) {
    memory->rewrite_at(line_call + delay, c.rewritten);
  }
  std::unique_ptr<RandomAccessFile> file = std::move(memory);
  if (layer) file = std::make_unique<ReadAheadFile>(std::move(file), kPieces);
  auto reader = Tavrel::from_file(std::move(file), [](std::uint64_t) {
                  return std::expected<std::uint64_t, IoError>(0);
                }).value();
  auto line = reader.read_line();
  return line ? std::string(line->view()) : "Error: " + render(line.error());
}

class PiecedReadTest : public ::testing::TestWithParam<PieceCase> {};

TEST_P(PiecedReadTest, GivesTheResultOfOnePiece) {
  const PieceCase& c = GetParam();
  const std::string whole = pick(c, false, 0);
  EXPECT_EQ(whole, c.want);
  EXPECT_EQ(pick(c, true, std::max(c.event_piece, 0)), whole);
}

// "the line starting at byte: 0 and ending at byte: E", as the messages name it.
std::string line_to(int end) {
  return "line starting at byte: 0 and ending at byte: " + std::to_string(end);
}
std::string error(ErrorKind kind, const std::string& message) {
  return "Error: " + render(IoError::custom(kind, message));
}
std::string not_utf8(int end, const std::string& conversion) {
  return error(ErrorKind::Other,
               "The " + line_to(end) + " is not valid UTF-8. Conversion error: " + conversion);
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, PiecedReadTest,
    ::testing::Values(
        PieceCase{"TwoByteSplit", "abcdefg\xC3\xA9xyz\n", "abcdefg\xC3\xA9xyz"},
        PieceCase{"ThreeByteSplitAfterOne", "abcdefg\xE2\x82\xACxyz\n", "abcdefg\xE2\x82\xACxyz"},
        PieceCase{"ThreeByteSplitAfterTwo", "abcdef\xE2\x82\xACxyz\n", "abcdef\xE2\x82\xACxyz"},
        PieceCase{"FourByteSplitAfterOne", "abcdefg\xF0\x9F\x98\x80z\n",
                  "abcdefg\xF0\x9F\x98\x80z"},
        PieceCase{"FourByteSplitAfterThree", "abcde\xF0\x9F\x98\x80z\n", "abcde\xF0\x9F\x98\x80z"},
        PieceCase{"FourByteAcrossThreePieces",
                  "abcdefg\xF0\x9F\x98\x80"
                  "0123456\xF0\x9F\x98\x80\n",
                  "abcdefg\xF0\x9F\x98\x80"
                  "0123456\xF0\x9F\x98\x80"},
        PieceCase{"CrLfAtTheBoundary", "abcdefgh\r\nnext\n", "abcdefgh"},
        PieceCase{"CrLfSplitByTheBoundary", "abcdefg\r\nnext\n", "abcdefg"},
        PieceCase{"LoneCrEndsAPiece", "abcdefg\rxyz\r\n", "abcdefg\rxyz"},
        PieceCase{"InvalidAfterASplitLead", "abcdefg\xE2\x28\xA1\n",
                  not_utf8(10, "invalid utf-8 sequence of 1 bytes from index 7")},
        PieceCase{"InvalidThirdByteInTheNextPiece", "abcdef\xE2\x82\x28xyz\n",
                  not_utf8(12, "invalid utf-8 sequence of 2 bytes from index 6")},
        PieceCase{"InvalidFourthByteTwoPiecesOn",
                  "abcdefg\xF0\x9F\x98"
                  "0\n",
                  not_utf8(11, "invalid utf-8 sequence of 3 bytes from index 7")},
        PieceCase{"IncompleteAtTheEnd", "abcdefgh12345\xF0\x9F\x98\n",
                  not_utf8(16, "incomplete utf-8 byte sequence from index 13")},
        PieceCase{"IncompleteSplitAtTheEnd", "abcdefg\xF0\x9F\n",
                  not_utf8(9, "incomplete utf-8 byte sequence from index 7")},
        PieceCase{"ReadErrorAfterAnInvalidByte",
                  "ab\xFF"
                  "defgh0123456789\n",
                  "Error: " + render(IoError::os(testing::kReadErrorCode)), 1},
        PieceCase{"LineFeedInALaterPieceAfterAnInvalidByte",
                  "ab\xFF"
                  "defgh0123456789\n",
                  error(ErrorKind::UnexpectedEof, "The file changed while it was read: the " +
                                                      line_to(18) + " now holds a line feed"),
                  2,
                  "ab\xFF"
                  "defgh01234567\n9\n"},
        PieceCase{"ShortReadAfterAnInvalidByte",
                  "ab\xFF"
                  "defgh0123456789\n",
                  error(ErrorKind::UnexpectedEof,
                        "The " + line_to(18) +
                            " cannot be read whole: the file holds fewer bytes than its "
                            "measured length of 19 bytes"),
                  1,
                  "ab\xFF"
                  "defgh0"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrel
