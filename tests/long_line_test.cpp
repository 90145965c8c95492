// Long lines read once: picks past a small keep_from against the same picks of a
// reader that never keeps (the line read again whole), files that change while
// the searches keep their bytes, and the bytes a long line's pick asks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bytes_printing.h"
#include "memory_file.h"
#include "src/tavrel/read_ahead.h"
#include "tavrel/tavrel.h"

namespace tavrel {
namespace {

using testing::FileLog;
using testing::MemoryFile;
using Read = FileLog::Read;

// Searches keep their bytes past 1000 and read 300 at a time, so that neither
// lines up with the 200-byte blocks.
constexpr LongLinePolicy kKeep{.keep_from = 1000, .request = 300, .advise_ahead = 2400};
// A reader that never keeps: the line is read whole after the searches.
constexpr LongLinePolicy kNever{.keep_from = std::uint64_t{1} << 62};

constexpr std::string_view kHead = "head\n";
constexpr std::string_view kTail = "tail\n";

// `size` bytes of well-formed UTF-8 with sequences of every length, so that
// requests split them anywhere; padded with 'x' to the size.
std::string text_of(std::size_t size) {
  const std::string pattern = "ab\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  std::string text;
  while (text.size() + pattern.size() <= size) text += pattern;
  text.resize(size, 'x');
  return text;
}

// A file of kHead, a line and its terminator, then kTail when it has one.
std::string file_of(const std::string& line, std::string_view terminator) {
  return std::string(kHead) + line + std::string(terminator) +
         (terminator.empty() ? "" : std::string(kTail));
}

// What a pick gave: the line's offsets and bytes, or the rendered error.
struct Result {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string text;
  friend bool operator==(const Result&, const Result&) = default;
  friend void PrintTo(const Result& r, std::ostream* os) {
    *os << "[" << r.start << ", " << r.end << ") "
        << (r.text.size() > 200 ? r.text.substr(0, 200) + "..." : r.text);
  }
};

// A pick of `bytes` from `origin` under `policy`, through the read-ahead when
// `layered`, with `prepare` given the file before it is read. Fills `log`.
Result pick(const std::string& bytes, std::uint64_t origin, const LongLinePolicy& policy,
            const std::shared_ptr<FileLog>& log, bool layered = false,
            const std::function<void(MemoryFile&)>& prepare = {}) {
  auto memory = std::make_unique<MemoryFile>(bytes, log);
  if (prepare) prepare(*memory);
  std::unique_ptr<RandomAccessFile> file = std::move(memory);
  if (layered) file = std::make_unique<ReadAheadFile>(std::move(file));
  auto reader =
      Tavrel::from_file(
          std::move(file),
          [=](std::uint64_t) -> std::expected<std::uint64_t, IoError> { return origin; }, policy)
          .value();
  auto line = reader.read_line();
  return {reader.line_start(), reader.line_end(),
          line ? std::string(line->view()) : "Error: " + render(line.error())};
}

std::uint64_t bytes_asked(const FileLog& log) {
  std::uint64_t asked = 0;
  for (const Read& r : log.reads) asked += r.size;
  return asked;
}

struct LongLineCase {
  const char* name;
  std::string line;
  std::string_view terminator;
  friend void PrintTo(const LongLineCase& c, std::ostream* os) { *os << c.name; }
};

class LongLineTest : public ::testing::TestWithParam<LongLineCase> {};

// From the line's first byte, a few inside it and its terminator's last byte
// (its last byte without one): the result of the reader that never keeps; the
// very same reads for a line whose searches stay under keep_from; and for a
// longer one, its bytes asked for once but for keep_from and the blocks.
TEST_P(LongLineTest, GivesWhatTheLineReadAgainGives) {
  const LongLineCase& c = GetParam();
  const std::string bytes = file_of(c.line, c.terminator);
  const std::uint64_t covered = c.line.size() + c.terminator.size();
  const std::uint64_t first = kHead.size();
  for (std::uint64_t origin : {first, first + covered / 3, first + covered / 2,
                               first + covered * 9 / 10, first + covered - 1}) {
    SCOPED_TRACE("origin " + std::to_string(origin));
    auto never_log = std::make_shared<FileLog>();
    auto keep_log = std::make_shared<FileLog>();
    const Result want = pick(bytes, origin, kNever, never_log);
    EXPECT_EQ(pick(bytes, origin, kKeep, keep_log), want);
    EXPECT_EQ(pick(bytes, origin, kKeep, std::make_shared<FileLog>(), true), want);
    // The searches keep when they go keep_from bytes: back from the origin,
    // or forward from the start without reaching the LF (or the file's end).
    const std::uint64_t back = origin - first;
    const std::uint64_t to_lf = c.line.size() + c.terminator.size();
    if (back < kKeep.keep_from && to_lf <= kKeep.keep_from) {
      EXPECT_EQ(keep_log->reads, never_log->reads);
      continue;
    }
    EXPECT_GE(bytes_asked(*never_log), 2 * c.line.size());
    EXPECT_LE(bytes_asked(*keep_log),
              c.line.size() + 2 * (kKeep.keep_from + kKeep.request + 200) + 3);
  }
}

std::string with(std::string text, std::size_t at, std::string_view bytes) {
  return text.replace(at, bytes.size(), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LongLineTest,
    ::testing::Values(
        LongLineCase{"JustUnderKeepFrom", text_of(998), "\n"},
        LongLineCase{"AtKeepFrom", text_of(999), "\n"},
        LongLineCase{"AtKeepFromWithItsLf", text_of(1000), "\n"},
        LongLineCase{"JustOverKeepFrom", text_of(1001), "\n"},
        LongLineCase{"CrAtKeepFrom", text_of(999), "\r\n"},
        LongLineCase{"Long", text_of(5000), "\n"},
        LongLineCase{"LongLastLineWithoutLf", text_of(5000), ""},
        LongLineCase{"LongWithCrLf", text_of(5000), "\r\n"},
        // The LF opens a request of the forward search from the start, the CR ends the one before.
        LongLineCase{"CrLfSplitByARequest", text_of(4899), "\r\n"},
        LongLineCase{"LoneCrsInside", with(text_of(5000), 2500, "\r\r"), "\n"},
        LongLineCase{"InvalidInTheFirstBytes", with(text_of(5000), 10, "\xFF"), "\n"},
        LongLineCase{"InvalidInTheLastBytes", with(text_of(5000), 4998, "\xC3("), "\n"},
        LongLineCase{"TwoInvalidFarApart",
                     with(with(text_of(5000), 300, "\xE2\x82("), 4000, "\x80"), "\n"},
        LongLineCase{"IncompleteBeforeCrLf", text_of(4997) + "\xF0\x9F\x98", "\r\n"},
        LongLineCase{"IncompleteAtTheEndOfTheFile", text_of(4998) + "\xE2\x82", ""},
        LongLineCase{"OnlyContinuationBytes", std::string(5000, '\x80'), "\n"},
        LongLineCase{"ContinuationBytesThenText", std::string(2000, '\xBF') + text_of(3000), "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every split of a four-byte sequence, and of an ill-formed one, by the
// requests of either search, from every origin of a line of 2400 bytes.
TEST(LongLineSplitTest, SequencesSplitAnywhereGiveTheWholeLinesResult) {
  for (const std::string_view bad : {"\xF0\x9F\x98\x80", "\xF0\x9F\x98(", "\xED\xA0\x80"}) {
    for (std::size_t at = 1200; at < 1200 + 310; at += 1) {
      const std::string bytes = file_of(with(text_of(2400), at, bad), "\n");
      for (std::uint64_t origin : {std::uint64_t{5}, std::uint64_t{2404}}) {
        const Result want = pick(bytes, origin, kNever, std::make_shared<FileLog>());
        ASSERT_EQ(pick(bytes, origin, kKeep, std::make_shared<FileLog>()), want)
            << "at " << at << " origin " << origin;
      }
    }
  }
}

// The reads of a kept pick, found in the log of the same pick of the
// unchanged file: the call number of the first read that `is` holds for.
int call_of(const FileLog& plan, const std::function<bool(const Read&)>& is) {
  for (std::size_t i = 0; i < plan.reads.size(); ++i) {
    if (is(plan.reads[i])) return static_cast<int>(i) + 1;  // call 0 measures
  }
  ADD_FAILURE() << "no such read";
  return -1;
}

std::string changed(const std::string& what) {
  return "Error: Custom { kind: UnexpectedEof, error: \"The file changed while it was read: " +
         what + "\" }";
}

// A file that changes while the searches keep a 5000-byte line's bytes: each
// change gives a line of the file as it is now, or the error that says what
// changed, never the bytes of two versions as one line.
TEST(LongLineChangeTest, ChangesGiveTrueMessages) {
  const std::string line = text_of(5000);
  const std::string bytes = file_of(line, "\n");
  const std::uint64_t start = kHead.size();
  const std::uint64_t end = start + line.size();
  const std::string span = "line starting at byte: 5 and ending at byte: 5005";
  const auto kept_read = [](const Read& r) { return r.size == kKeep.request; };
  const struct {
    const char* name;
    std::uint64_t origin;
    std::function<bool(const Read&)> at;  // the read that sees the change first
    std::string rewritten;
    Result want;
  } cases[] = {
      {"LfInTheBytesTheForwardBlocksScanned",
       start,
       [&](const Read& r) { return r.offset == start && r.size == kKeep.keep_from; },
       file_of(with(line, 500, "\n"), "\n"),
       {start, end, changed("the " + span + " now holds a line feed")}},
      {"LfAheadOfTheKeptReads",
       start,
       kept_read,
       file_of(with(line, 4000, "\n"), "\n"),
       {start, start + 4000, line.substr(0, 4000)}},
      {"LfAheadOfTheForwardReadsAfterTheBackward",
       start + 4500,
       kept_read,
       file_of(with(line, 4800, "\n"), "\n"),
       {start, start + 4800, line.substr(0, 4800)}},
      {"ByteBeforeTheStartNoLongerAnLf",
       start + 2500,
       [&](const Read& r) { return r.offset == start - 1 && r.size == 1; },
       "head" + line.substr(0, 1) + line + "\n" + std::string(kTail),
       {start, end,
        changed("the byte before the line starting at byte: 5 is no longer a line feed")}},
      {"TerminatorGone",
       start + 2500,
       [&](const Read& r) { return r.offset == end && r.size == 1; },
       file_of(line + "x", "\n"),
       {start, end, changed("the " + span + " no longer ends there")}},
      {"FileCutInTheForwardReads",
       start,
       kept_read,
       file_of(line.substr(0, 1100), ""),
       {start, 5011,
        "Error: Custom { kind: UnexpectedEof, error: \"The line starting at byte: 5 and ending "
        "at byte: 5011 cannot be read whole: the file holds fewer bytes than its measured length "
        "of 5011 bytes\" }"}},
      {"FileCutInTheBackwardReads",
       start + 4900,
       kept_read,
       std::string(kHead) + line.substr(0, 1000),
       {start, 5011,
        "Error: Custom { kind: UnexpectedEof, error: \"The line starting at byte: 5 and ending "
        "at byte: 5011 cannot be read whole: the file holds fewer bytes than its measured length "
        "of 5011 bytes\" }"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = std::make_shared<FileLog>();
    ASSERT_EQ(pick(bytes, c.origin, kKeep, plan).text, line);
    const int call = call_of(*plan, c.at);
    const Result got = pick(bytes, c.origin, kKeep, std::make_shared<FileLog>(), false,
                            [&](MemoryFile& f) { f.rewrite_at(call, c.rewritten); });
    EXPECT_EQ(got, c.want);
  }
}

// A pick of a 10 MB line asks for about its bytes once (the reader that never
// keeps, two and a half times on average), in requests of `request` bytes.
TEST(LongLineCountTest, BytesAskedForAreAboutTheLineOnce) {
  constexpr LongLinePolicy kTool;  // the tool's own policy
  const std::string line = text_of(10'000'000);
  const std::string bytes = file_of(line, "\n");
  double kept_total = 0;
  double never_total = 0;
  constexpr int kOrigins = 8;
  for (int i = 0; i < kOrigins; ++i) {
    const std::uint64_t origin = kHead.size() + line.size() * i / (kOrigins - 1);
    auto keep_log = std::make_shared<FileLog>();
    auto never_log = std::make_shared<FileLog>();
    const Result kept = pick(bytes, origin, kTool, keep_log, true);
    ASSERT_EQ(kept, pick(bytes, origin, kNever, never_log, true));
    const double ratio = static_cast<double>(bytes_asked(*keep_log)) / line.size();
    kept_total += ratio;
    never_total += static_cast<double>(bytes_asked(*never_log)) / line.size();
    // Again at most keep_from, and a window's and a request's overshoot each way.
    EXPECT_LE(ratio, 1.0 + 2.0 * (kTool.keep_from + kReadAheadWindow + kTool.request) /
                               static_cast<double>(line.size()));
    EXPECT_GE(ratio, 1.0);
  }
  std::cout << "bytes asked / line, mean of " << kOrigins << " origins: kept "
            << kept_total / kOrigins << ", never kept " << never_total / kOrigins << "\n";
  EXPECT_LT(kept_total / kOrigins, 1.1);
  EXPECT_GT(never_total / kOrigins, 2.2);
}

}  // namespace
}  // namespace tavrel
