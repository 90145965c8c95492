// The reader: line boundaries and picks for fixed origins, the exact reads a
// pick makes, a naive reference over many files, faults, and the distribution.
#include "tavrel/tavrel.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "bytes_printing.h"
#include "memory_file.h"
#include "os_codes.h"
#include "src/tavrel/os_file.h"
#include "src/tavrel/random.h"

namespace tavrel {
namespace {

using testing::FileLog;
using testing::MemoryFile;
using Read = FileLog::Read;
using testing::kBrokenPipeCode;
using testing::kReadErrorCode;
using testing::kSeekErrorCode;

// A draw that always gives `origin`, checking it is asked for the whole file.
OriginDraw fixed(std::uint64_t origin, std::uint64_t length) {
  return [origin, length](std::uint64_t n) -> std::expected<std::uint64_t, IoError> {
    EXPECT_EQ(n, length);
    return origin;
  };
}

// A reader whose picks all start from `origin`. Building it measures the
// file: that is the file's call 0, and the reads are calls 1 and up.
Tavrel build(std::unique_ptr<MemoryFile> file, std::uint64_t origin) {
  const std::uint64_t length = file->size();
  return Tavrel::from_file(std::move(file), fixed(origin, length)).value();
}

Tavrel build(std::string bytes, std::uint64_t origin, std::shared_ptr<FileLog> log = nullptr) {
  return build(std::make_unique<MemoryFile>(std::move(bytes), std::move(log)), origin);
}

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// What a pick must give, worked out the plain way: scan for the LFs around it.
struct Expected {
  std::uint64_t start;
  std::uint64_t end;
};

Expected naive_line(const std::string& bytes, std::uint64_t origin) {
  std::uint64_t start = origin;
  while (start > 0 && bytes[start - 1] != '\n') --start;
  std::uint64_t lf = start;
  while (lf < bytes.size() && bytes[lf] != '\n') ++lf;
  if (lf == bytes.size()) return {start, lf};
  return {start, lf > start && bytes[lf - 1] == '\r' ? lf - 1 : lf};
}

struct PickCase {
  const char* name;
  std::string bytes;
  std::uint64_t origin;
  std::uint64_t start;
  std::uint64_t end;
  std::string result;  // the text, or the rendered error
  bool fails = false;
};

void PrintTo(const PickCase& c, std::ostream* os) { *os << c.name; }

class PickTest : public ::testing::TestWithParam<PickCase> {};

TEST_P(PickTest, FindsTheLineAroundTheOrigin) {
  const PickCase& c = GetParam();
  Tavrel reader = build(c.bytes, c.origin);
  auto line = reader.read_line();
  EXPECT_EQ(reader.line_start(), c.start);
  EXPECT_EQ(reader.line_end(), c.end);
  if (c.fails) {
    ASSERT_FALSE(line.has_value());
    EXPECT_EQ(render(line.error()), c.result);
  } else {
    ASSERT_TRUE(line.has_value()) << render(line.error());
    EXPECT_EQ(line->view(), c.result);
  }
  // The same line found from the origin given, as a value.
  auto at = build(c.bytes, 0).line_at(c.origin);
  if (c.fails) {
    ASSERT_FALSE(at.has_value());
    EXPECT_EQ(render(at.error()), c.result);
  } else {
    ASSERT_TRUE(at.has_value()) << render(at.error());
    EXPECT_EQ(at->start, c.start);
    EXPECT_EQ(at->end, c.end);
    EXPECT_EQ(at->bytes.view(), c.result);
  }
}

std::string utf8_error(std::uint64_t start, std::uint64_t end, const std::string& conversion) {
  return "Custom { kind: Other, error: \"The line starting at byte: " + std::to_string(start) +
         " and ending at byte: " + std::to_string(end) +
         " is not valid UTF-8. Conversion error: " + conversion + "\" }";
}

INSTANTIATE_TEST_SUITE_P(
    Table, PickTest,
    ::testing::Values(
        PickCase{"OriginZero", "ab\ncd", 0, 0, 2, "ab"},
        PickCase{"OriginInsideFirstLine", "ab\ncd", 1, 0, 2, "ab"},
        PickCase{"OriginOnLfGivesTheLineItEnds", "ab\ncd", 2, 0, 2, "ab"},
        PickCase{"OriginOnFirstByteOfLine", "ab\ncd", 3, 3, 5, "cd"},
        PickCase{"OriginOnLastByteOfFile", "ab\ncd", 4, 3, 5, "cd"},
        PickCase{"OriginOnCrOfCrLf", "ab\r\ncd", 2, 0, 2, "ab"},
        PickCase{"OriginOnLfOfCrLf", "ab\r\ncd", 3, 0, 2, "ab"},
        PickCase{"LineLongerThanTwoBlocks", repeat('x', 450), 449, 0, 450, repeat('x', 450)},
        PickCase{"CrLfSplitAcrossBlocks", repeat('x', 199) + "\r\ntail", 5, 0, 199,
                 repeat('x', 199)},
        PickCase{"FileBeginsWithLf", "\nabc", 0, 0, 0, ""},
        PickCase{"EmptyLineBetweenLfs", "a\n\nb", 2, 2, 2, ""},
        PickCase{"EmptyLineInCrLfFile", "a\r\n\r\nb", 3, 3, 3, ""},
        PickCase{"EmptyCrLfLineFromItsLf", "a\r\n\r\nb", 4, 3, 3, ""},
        PickCase{"CrAtEndOfFileIsContent", "ab\r", 1, 0, 3, "ab\r"},
        PickCase{"OnlyOneCrIsRemoved", "ab\r\r\n", 0, 0, 3, "ab\r"},
        PickCase{"LoneCrDoesNotEndALine", "a\rb\nc", 0, 0, 3, "a\rb"},
        PickCase{"OriginInsideMultiByteCharacter", "h\xC3\xA9llo\nx", 2, 0, 6, "h\xC3\xA9llo"},
        PickCase{"OneByteFile", "x", 0, 0, 1, "x"},
        PickCase{"ShortLineOfTwo", "a\nbb\n", 1, 0, 1, "a"},
        PickCase{"LongLineOfTwo", "a\nbb\n", 4, 2, 4, "bb"},
        PickCase{"SingleLf", "\n", 0, 0, 0, ""}, PickCase{"OnlyCrs", "\r\r\r", 2, 0, 3, "\r\r\r"},
        PickCase{"ByteOrderMarkStaysInTheText",
                 "\xEF\xBB\xBF"
                 "first\nsecond",
                 4, 0, 8,
                 "\xEF\xBB\xBF"
                 "first"},
        PickCase{"LastLineWithoutLf", "one\ntwo", 6, 4, 7, "two"},
        PickCase{"InvalidByte",
                 "a\xFF"
                 "b\n",
                 2, 0, 3, utf8_error(0, 3, "invalid utf-8 sequence of 1 bytes from index 1"), true},
        PickCase{"LeadByteBeforeLf", "ok\nA\xE2\n", 4, 3, 5,
                 utf8_error(3, 5, "incomplete utf-8 byte sequence from index 1"), true},
        PickCase{"SecondByteDoesNotFit", "\xE2\x28\xA1", 0, 0, 3,
                 utf8_error(0, 3, "invalid utf-8 sequence of 1 bytes from index 0"), true},
        PickCase{"Surrogate", "x\n\xED\xA0\x80\r\n", 3, 2, 5,
                 utf8_error(2, 5, "invalid utf-8 sequence of 1 bytes from index 0"), true},
        PickCase{"ThirdByteDoesNotFit", "\n\nab\xE2\x82z", 5, 2, 7,
                 utf8_error(2, 7, "invalid utf-8 sequence of 2 bytes from index 2"), true},
        PickCase{"FourthByteDoesNotFit", "\xF0\x9F\x98!", 1, 0, 4,
                 utf8_error(0, 4, "invalid utf-8 sequence of 3 bytes from index 0"), true},
        PickCase{"Latin1AsciiLine", "plain\ncaf\xE9s\n", 0, 0, 5, "plain"},
        PickCase{"Latin1AccentedLine", "plain\ncaf\xE9s\n", 7, 6, 11,
                 utf8_error(6, 11, "invalid utf-8 sequence of 1 bytes from index 3"), true}),
    [](const auto& info) { return info.param.name; });

struct ReadsCase {
  const char* name;
  std::string bytes;
  std::uint64_t origin;
  std::vector<Read> reads;
};

void PrintTo(const ReadsCase& c, std::ostream* os) { *os << c.name; }

class ReadsTest : public ::testing::TestWithParam<ReadsCase> {};

TEST_P(ReadsTest, MakesExactlyTheseReads) {
  const ReadsCase& c = GetParam();
  auto log = std::make_shared<FileLog>();
  Tavrel reader = build(c.bytes, c.origin, log);
  log->reads.clear();
  log->measures = 0;
  ASSERT_TRUE(reader.read_line().has_value());
  EXPECT_EQ(log->reads, c.reads);
  EXPECT_EQ(log->measures, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadsTest,
    ::testing::Values(
        // Start: blocks from 249, 49, then 0. End: three forward blocks. Then the line.
        ReadsCase{"LongLine",
                  repeat('x', 450),
                  449,
                  {{249, 200}, {49, 200}, {0, 200}, {0, 200}, {200, 200}, {400, 200}, {0, 450}}},
        // The line is read with its terminator (and the LF before it, past offset 0).
        ReadsCase{"OriginZeroMakesNoStartRead", "abc\n", 0, {{0, 200}, {0, 4}}},
        ReadsCase{"CrLfSplitLooksBackOneByte",
                  repeat('x', 199) + "\r\ntail",
                  5,
                  {{0, 200}, {0, 200}, {200, 200}, {199, 1}, {0, 201}}},
        ReadsCase{"EmptyLineIsStillRead", "a\n\nb", 2, {{0, 200}, {2, 200}, {1, 1}, {1, 2}}},
        ReadsCase{"StartBlockEndsJustBeforeOrigin",
                  repeat('y', 300) + "\n" + repeat('z', 250),
                  500,
                  {{300, 200}, {301, 200}, {501, 200}, {300, 251}}}),
    [](const auto& info) { return info.param.name; });

// Every pick of every file up to 8 bytes over {a, CR, LF}, against the naive scan.
TEST(ReferenceTest, AgreesOnEverySmallFile) {
  const char alphabet[] = {'a', '\r', '\n'};
  int picks = 0;
  for (std::size_t size = 1; size <= 8; ++size) {
    std::size_t combinations = 1;
    for (std::size_t i = 0; i < size; ++i) combinations *= 3;
    for (std::size_t n = 0; n < combinations; ++n) {
      std::string bytes;
      for (std::size_t k = 0, rest = n; k < size; ++k, rest /= 3) bytes += alphabet[rest % 3];
      for (std::uint64_t origin = 0; origin < size; ++origin) {
        Tavrel reader = build(bytes, origin);
        auto line = reader.read_line();
        const Expected want = naive_line(bytes, origin);
        ASSERT_TRUE(line.has_value());
        ASSERT_EQ(reader.line_start(), want.start) << ::testing::PrintToString(bytes) << origin;
        ASSERT_EQ(reader.line_end(), want.end) << ::testing::PrintToString(bytes) << origin;
        ASSERT_EQ(line->view(), bytes.substr(want.start, want.end - want.start));
        ++picks;
      }
    }
  }
  EXPECT_EQ(picks, 1 * 3 + 2 * 9 + 3 * 27 + 4 * 81 + 5 * 243 + 6 * 729 + 7 * 2187 + 8 * 6561);
}

// Lines of 0 to 700 bytes, so that blocks split lines and CR LF pairs anywhere.
TEST(ReferenceTest, AgreesOnRandomFilesWithLongLines) {
  std::mt19937_64 rng(20261220);
  for (int file = 0; file < 40; ++file) {
    std::string bytes;
    while (bytes.size() < 6000) {
      bytes += repeat('a' + file % 26, rng() % 701);
      bytes += rng() % 3 == 0 ? "\r\n" : "\n";
    }
    if (rng() % 2) bytes.pop_back();  // sometimes no final LF, or a final CR
    for (int k = 0; k < 300; ++k) {
      const std::uint64_t origin = rng() % bytes.size();
      Tavrel reader = build(bytes, origin);
      auto line = reader.read_line();
      const Expected want = naive_line(bytes, origin);
      ASSERT_TRUE(line.has_value());
      ASSERT_EQ(reader.line_start(), want.start) << "file " << file << " origin " << origin;
      ASSERT_EQ(reader.line_end(), want.end) << "file " << file << " origin " << origin;
      ASSERT_EQ(line->size(), want.end - want.start);
    }
  }
}

TEST(FromFileTest, EmptyFileIsRefusedAndClosed) {
  auto log = std::make_shared<FileLog>();
  int draws = 0;
  auto reader = Tavrel::from_file(std::make_unique<MemoryFile>("", log),
                                  [&](std::uint64_t) -> std::expected<std::uint64_t, IoError> {
                                    ++draws;
                                    return 0;
                                  });
  ASSERT_FALSE(reader.has_value());
  EXPECT_EQ(render(reader.error()), R"(Custom { kind: UnexpectedEof, error: "Empty file" })");
  EXPECT_TRUE(log->closed);
  EXPECT_EQ(draws, 0);
}

TEST(FromFileTest, MeasuringErrorIsReturnedAndTheFileClosed) {
  auto log = std::make_shared<FileLog>();
  auto file = std::make_unique<MemoryFile>("abc", log);
  file->fail_call(0, kSeekErrorCode);
  auto reader = Tavrel::from_file(std::move(file));
  ASSERT_FALSE(reader.has_value());
  EXPECT_EQ(reader.error().os_code(), kSeekErrorCode);
  EXPECT_TRUE(log->closed);
}

TEST(FromFileTest, ReaderStartsAtZeroAndClosesTheFileWhenDiscarded) {
  auto log = std::make_shared<FileLog>();
  {
    Tavrel reader = build("abc", 0, log);
    EXPECT_EQ(reader.file_length(), 3u);
    EXPECT_EQ(reader.scan_block_size(), 200u);
    EXPECT_EQ(reader.line_start(), 0u);
    EXPECT_EQ(reader.line_end(), 0u);
    EXPECT_FALSE(log->closed);
  }
  EXPECT_TRUE(log->closed);
}

TEST(ReadBytesTest, ZeroFillsWhatTheFileDoesNotSupply) {
  Tavrel reader = build("abc", 0);
  EXPECT_EQ(reader.read_bytes(1, 5).value(), std::string("bc\0\0\0", 5));
  EXPECT_EQ(reader.read_bytes(10, 3).value(), std::string(3, '\0'));
  EXPECT_EQ(reader.read_bytes(0, 0).value(), "");
}

TEST(ReadBytesTest, RepeatsShortReadsUntilFullOrAtTheEnd) {
  auto log = std::make_shared<FileLog>();
  auto file = std::make_unique<MemoryFile>("0123456789", log);
  file->cap_reads(4);
  Tavrel reader = build(std::move(file), 0);
  log->reads.clear();
  EXPECT_EQ(reader.read_bytes(1, 12).value(), std::string("123456789\0\0\0", 12));
  EXPECT_EQ(log->reads, (std::vector<Read>{{1, 12}, {5, 8}, {9, 4}}));
}

TEST(ReadBytesTest, BrokenPipeCountsAsAReadOfNothing) {
  auto file = std::make_unique<MemoryFile>("abc");
  file->fail_call(1, kBrokenPipeCode);
  Tavrel reader = build(std::move(file), 0);
  EXPECT_EQ(reader.read_bytes(0, 3).value(), std::string(3, '\0'));
}

TEST(ReadBytesTest, BufferThatCannotBeAllocatedIsAnError) {
  Tavrel reader = build("abc", 0);
  for (std::size_t count : {std::numeric_limits<std::size_t>::max(), std::size_t{1} << 50}) {
    auto bytes = reader.read_bytes(0, count);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().kind(), ErrorKind::Other);
    EXPECT_NE(bytes.error().message().find(std::to_string(count)), std::string::npos);
  }
}

// The file "abcdef\n" picked from origin 2 makes call 0 (measure), 1 (start
// block), 2 (end block) and 3 (the line). Changing it just before the line's
// read must not hand out bytes that were never a line of it, and the error
// says which way it changed.
TEST(ReadLineTest, LineChangedBeforeItsReadIsAnError) {
  const std::string shorter =
      "Custom { kind: UnexpectedEof, error: \"The line starting at byte: 0 and ending at byte: 6 "
      "cannot be read whole: the file holds fewer bytes than its measured length of 7 bytes\" }";
  const std::string holds_lf =
      "Custom { kind: UnexpectedEof, error: \"The file changed while it was read: the line "
      "starting at byte: 0 and ending at byte: 6 now holds a line feed\" }";
  const std::pair<std::string, std::string> cases[] = {
      {"abc", shorter}, {"", shorter}, {"ab\ndef\n", holds_lf}, {"\nabcdefgh", holds_lf}};
  for (const auto& [rewritten, error] : cases) {
    auto file = std::make_unique<MemoryFile>("abcdef\n");
    file->rewrite_at(3, rewritten);
    Tavrel reader = build(std::move(file), 2);
    auto text = reader.read_line();
    ASSERT_FALSE(text.has_value()) << rewritten;
    EXPECT_EQ(render(text.error()), error) << rewritten;
  }
  // Rewritten with other bytes of the same shape, it is still a line of the file.
  auto file = std::make_unique<MemoryFile>("abcdef\n");
  file->rewrite_at(3, "uvwxyz\n");
  EXPECT_EQ(build(std::move(file), 2).read_line().value(), "uvwxyz");
}

// The line's start S follows an LF, and the forward search's first block at S
// opens with an LF, so it looks back at S-1 (the last read but the line's). If
// that byte is a CR by then, the file changed: it is never taken for an end
// before the start. The same pick without the change gives the empty line.
TEST(ReadLineTest, CrNowBeforeTheLineStartIsAChangeOfTheFile) {
  const struct {
    std::string bytes;
    std::uint64_t origin;
    std::string rewritten;  // the file when the look-back comes
    std::string error;      // empty: the pick gives the empty line
  } cases[] = {
      {"\n\n", 1, "\r\n",
       "Custom { kind: UnexpectedEof, error: \"The file changed while it was read: the line feed "
       "before the line starting at byte: 1 is now a carriage return\" }"},
      {"ab\n\ncd", 3, "ab\r\ncd",
       "Custom { kind: UnexpectedEof, error: \"The file changed while it was read: the line feed "
       "before the line starting at byte: 3 is now a carriage return\" }"},
      {"ab\n\ncd", 3, "xy\n\nzz", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.rewritten));
    auto log = std::make_shared<FileLog>();
    auto file = std::make_unique<MemoryFile>(c.bytes, log);
    // Calls: 0 measures, 1 is the start block, 2 the end block, 3 the look-back.
    file->rewrite_at(3, c.rewritten);
    Tavrel reader = build(std::move(file), c.origin);
    auto line = reader.read_line();
    ASSERT_GE(log->reads.size(), 3u);
    EXPECT_EQ(log->reads[2], (Read{c.origin - 1, 1})) << "the look-back";
    if (c.error.empty()) {
      ASSERT_TRUE(line.has_value()) << render(line.error());
      EXPECT_EQ(line->view(), "");
      EXPECT_EQ(reader.line_end(), c.origin);
    } else {
      ASSERT_FALSE(line.has_value());
      EXPECT_EQ(render(line.error()), c.error);
      EXPECT_EQ(log->reads.size(), 3u) << "no read of a line after the change is seen";
    }
  }
}

// A file flipping between two versions of one length, "P\n" Y*8 "\n" and
// "PZ" YYY "\n" YYYY "\n": the start from one version and the end from the
// other make "YYY", a line of neither. Whichever version the line's read sees,
// one of its ends gives the change away. Calls: 0 measures, 1 is the start
// block, 2 the end block, 3 the line's read (4 and 5 the long line's ends).
TEST(ReadLineTest, StartAndEndFromTwoVersionsAreNeverOneLine) {
  const std::string first = "P\n" + repeat('Y', 8) + "\n";
  const std::string second = "PZYYY\nYYYY\n";
  const std::string long_first = "P\n" + repeat('Y', 70000) + "\n";
  const std::string long_second = "PZ" + repeat('Y', 100) + "\n" + repeat('Y', 69899) + "\n";
  const std::string changed =
      "Custom { kind: UnexpectedEof, error: \"The file changed while it was read: the ";
  const std::string start_moved =
      changed + "byte before the line starting at byte: 2 is no longer a line feed\" }";
  const struct {
    const char* name;
    std::string bytes;
    std::uint64_t origin;
    std::vector<std::pair<int, std::string>> rewrites;
    std::string result;  // the line, or the rendered error
  } cases[] = {
      {"Unchanged", first, 6, {}, repeat('Y', 8)},
      {"EndAndReadInTheSecond", first, 6, {{2, second}}, start_moved},
      {"EndInTheSecondReadInTheFirst",
       first,
       6,
       {{2, second}, {3, first}},
       changed + "line starting at byte: 2 and ending at byte: 5 no longer ends there\" }"},
      {"StartInTheSecondEndInTheFirst",
       second,
       7,
       {{2, first}},
       changed + "byte before the line starting at byte: 6 is no longer a line feed\" }"},
      {"LongLineUnchanged", long_first, 60000, {}, repeat('Y', 70000)},
      // A long line's ends are read after it: the byte before it changed meanwhile.
      {"LongLineEndsReadInTheSecond", long_first, 60000, {{-2, long_second}}, start_moved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The calls of the same pick of the unchanged file, for rewrites counted from the last.
    auto plan = std::make_shared<FileLog>();
    (void)build(c.bytes, c.origin, plan).read_line();
    auto file = std::make_unique<MemoryFile>(c.bytes);
    for (const auto& [call, bytes] : c.rewrites)
      file->rewrite_at(call < 0 ? plan->calls + call : call, bytes);
    auto line = build(std::move(file), c.origin).read_line();
    EXPECT_EQ(line ? std::string(line->view()) : render(line.error()), c.result);
  }
}

// A platform file asks the system for at most its per-call limit, and for
// nothing at or past the largest offset the system takes.
TEST(ReadRequestSizeTest, StaysWithinTheCallLimitAndBelowTheLargestOffset) {
  constexpr std::uint64_t kEnd = std::numeric_limits<std::int64_t>::max();
  constexpr std::size_t kMost = 1000;
  const struct {
    std::uint64_t offset;
    std::size_t size;
    std::size_t expected;
  } rows[] = {
      {0, 200, 200},      {0, 5000, kMost},     {kEnd - 200, 200, 200},
      {kEnd - 3, 200, 3}, {kEnd - 3, 2, 2},     {kEnd, 200, 0},
      {kEnd + 1, 200, 0}, {UINT64_MAX, 200, 0}, {kEnd - 1, 0, 0},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(read_request_size(row.offset, row.size, kMost, kEnd), row.expected)
        << row.offset << " " << row.size;
  }
}

TEST(ReadLineTest, EveryCallPicksAfresh) {
  std::uint64_t origins[] = {4, 0};
  int call = 0;
  auto reader = Tavrel::from_file(std::make_unique<MemoryFile>("a\nbb\n"),
                                  [&](std::uint64_t) -> std::expected<std::uint64_t, IoError> {
                                    return origins[call++];
                                  })
                    .value();
  EXPECT_EQ(reader.read_line().value(), "bb");
  EXPECT_EQ(reader.read_line().value(), "a");
  EXPECT_EQ(reader.line_start(), 0u);
  EXPECT_EQ(reader.line_end(), 1u);
}

TEST(ReadLineTest, DrawErrorIsReturnedAndOriginOutsideTheFileRefused) {
  auto reader = Tavrel::from_file(std::make_unique<MemoryFile>("abc"),
                                  [](std::uint64_t n) -> std::expected<std::uint64_t, IoError> {
                                    if (n == 3) return std::unexpected(IoError::os(kReadErrorCode));
                                    return n;
                                  })
                    .value();
  EXPECT_EQ(reader.read_line().error().os_code(), kReadErrorCode);
  auto out_of_range = build("abc", 3).read_line();
  ASSERT_FALSE(out_of_range.has_value());
  EXPECT_EQ(out_of_range.error().kind(), ErrorKind::InvalidInput);
}

// Files whose picks make every kind of read: several blocks back and forth, a
// look-back, and the line read.
struct FaultFile {
  std::string bytes;
  std::uint64_t origin;
};

std::vector<FaultFile> fault_files() {
  return {{repeat('x', 199) + "\r\ntail", 5},
          {repeat('y', 300) + "\n" + repeat('z', 250) + "\n", 450},
          {"a\n\nb", 2}};
}

TEST(FaultTest, EveryFailedCallReturnsExactlyItsError) {
  for (const FaultFile& f : fault_files()) {
    auto probe_log = std::make_shared<FileLog>();
    Tavrel probe = build(f.bytes, f.origin, probe_log);
    ASSERT_TRUE(probe.read_line().has_value());
    const int calls = probe_log->calls;  // the measure, then the pick's reads
    ASSERT_GE(calls, 4);
    for (int k = 1; k < calls; ++k) {
      auto log = std::make_shared<FileLog>();
      {
        auto file = std::make_unique<MemoryFile>(f.bytes, log);
        file->fail_call(k, kReadErrorCode);
        Tavrel reader = build(std::move(file), f.origin);
        auto line = reader.read_line();
        ASSERT_FALSE(line.has_value()) << "call " << k;
        ASSERT_TRUE(line.error().is_os());
        EXPECT_EQ(line.error().os_code(), kReadErrorCode);
        EXPECT_EQ(log->calls, k + 1) << "no read after the failed one";
        // Only the read of the line itself comes after the end is stored.
        EXPECT_EQ(reader.line_end(), k == calls - 1 ? probe.line_end() : 0u) << "call " << k;
      }
      EXPECT_TRUE(log->closed);
    }
  }
}

// A broken pipe is a read of nothing, not an error: the pick goes on with
// zeros and may settle on a neighbouring line. Whatever it returns must still
// be the file's own bytes from a line start on, without an LF, or the error
// that the file changed.
TEST(FaultTest, BrokenPipeNeverYieldsBytesThatAreNotTheFiles) {
  for (const FaultFile& f : fault_files()) {
    auto probe_log = std::make_shared<FileLog>();
    build(f.bytes, f.origin, probe_log).read_line().value();
    for (int k = 1; k < probe_log->calls; ++k) {
      auto file = std::make_unique<MemoryFile>(f.bytes);
      file->fail_call(k, kBrokenPipeCode);
      Tavrel reader = build(std::move(file), f.origin);
      auto line = reader.read_line();
      if (line) {
        const std::uint64_t start = reader.line_start();
        EXPECT_TRUE(start == 0 || f.bytes[start - 1] == '\n') << "call " << k;
        EXPECT_EQ(f.bytes.substr(start, line->size()), line->view()) << "call " << k;
        EXPECT_EQ(line->view().find('\n'), std::string_view::npos) << "call " << k;
      } else {
        // Zeros in a block hide an LF that the line's read then finds, or
        // nothing comes for the line's read at all.
        const std::string line_name =
            "line starting at byte: " + std::to_string(reader.line_start()) +
            " and ending at byte: " + std::to_string(reader.line_end());
        const std::string shorter = "The " + line_name +
                                    " cannot be read whole: the file holds fewer bytes than its "
                                    "measured length of " +
                                    std::to_string(f.bytes.size()) + " bytes";
        const std::string holds_lf =
            "The file changed while it was read: the " + line_name + " now holds a line feed";
        EXPECT_EQ(line.error().kind(), ErrorKind::UnexpectedEof) << "call " << k;
        EXPECT_TRUE(line.error().message() == shorter || line.error().message() == holds_lf)
            << line.error().message();
      }
    }
  }
}

// A failed start search is the read's own error, from line_at() as from
// read_line(), which leaves the origin as the start it had found.
TEST(FaultTest, FailedStartSearchLeavesTheOrigin) {
  auto file = std::make_unique<MemoryFile>("abc\ndef");
  file->fail_call(1, kReadErrorCode);
  Tavrel reader = build(std::move(file), 6);
  auto line = reader.read_line();
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error().os_code(), kReadErrorCode);
  EXPECT_EQ(reader.line_start(), 6u);
  auto at = std::make_unique<MemoryFile>("abc\ndef");
  at->fail_call(1, kReadErrorCode);
  auto found = build(std::move(at), 0).line_at(6);
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().os_code(), kReadErrorCode);
}

TEST(RandomTest, DrawsStayInRangeAndCoverIt) {
  EXPECT_EQ(random_below(1).value(), 0u);
  std::map<std::uint64_t, int> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::uint64_t v = random_below(5).value();
    ASSERT_LT(v, 5u);
    ++seen[v];
  }
  EXPECT_EQ(seen.size(), 5u);
  const std::uint64_t huge = (std::uint64_t{1} << 63) + 12345;
  for (int i = 0; i < 1000; ++i) ASSERT_LT(random_below(huge).value(), huge);
}

// Many picks with the real generator: each line's share must match its bytes.
// The threshold is the chi-square value with p = 1e-6, so it does not fail by chance.
TEST(DistributionTest, LinesArePickedInProportionToTheirBytes) {
  const std::string bytes = "a\nbb\nccc\r\ndddd";  // weights 2, 3, 5, 4 of 14
  const std::map<std::string, double> weight = {{"a", 2}, {"bb", 3}, {"ccc", 5}, {"dddd", 4}};
  auto reader = Tavrel::from_file(std::make_unique<MemoryFile>(bytes)).value();
  constexpr int kPicks = 140000;
  std::map<std::string, int> counts;
  for (int i = 0; i < kPicks; ++i) ++counts[std::string(reader.read_line().value().view())];
  ASSERT_EQ(counts.size(), 4u);
  double chi_square = 0;
  for (const auto& [line, w] : weight) {
    const double expected = kPicks * w / 14;
    chi_square += (counts[line] - expected) * (counts[line] - expected) / expected;
  }
  EXPECT_LT(chi_square, 30.66) << "3 degrees of freedom, p < 1e-6";
}

}  // namespace
}  // namespace tavrel
