// Counts the read calls of picks from real files: the platform's file under a
// counting decorator, with and without the read-ahead above it. A 100 MB line
// takes a few hundred calls that ask for its bytes about once instead of a
// million; an ordinary line, its page and the line's own read.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bytes_printing.h"
#include "memory_file.h"
#include "src/tavrel/os_file.h"
#include "src/tavrel/read_ahead.h"
#include "tavrel/sample.h"
#include "tavrel/seeded.h"
#include "tavrel/tavrel.h"

namespace tavrel {
namespace {

using Read = testing::FileLog::Read;

// The calls a pick made of the platform's file.
struct Calls {
  std::vector<Read> reads;
  std::vector<Read> advice;  // will_need's ranges
};

// Passes every call to `file` and records the reads and advice it gives it.
class CountingFile final : public RandomAccessFile {
 public:
  CountingFile(std::unique_ptr<RandomAccessFile> file, Calls& calls)
      : file_(std::move(file)), calls_(calls) {}

  std::expected<std::uint64_t, IoError> measure() override { return file_->measure(); }

  std::expected<std::size_t, IoError> read_at(std::uint64_t offset, std::span<char> out) override {
    calls_.reads.push_back({offset, out.size()});
    return file_->read_at(offset, out);
  }

  void will_need(std::uint64_t offset, std::uint64_t length) override {
    calls_.advice.push_back({offset, static_cast<std::size_t>(length)});
    file_->will_need(offset, length);
  }

 private:
  std::unique_ptr<RandomAccessFile> file_;
  Calls& calls_;
};

class OsFileReadCountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unique to this run, so that builds testing at once do not meet.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    dir_ = std::filesystem::temp_directory_path() /
           ("tavrel-read-count-" + std::to_string(now) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Picks from `origin` of the file at `path`, through the read-ahead or
  // straight from the platform's file, and records the calls of that file.
  std::expected<Bytes, IoError> pick(const std::filesystem::path& path, std::uint64_t origin,
                                     bool read_ahead, Calls& calls) {
    auto os_file = open_os_file(path.c_str());
    if (!os_file) return std::unexpected(std::move(os_file.error()));
    std::unique_ptr<RandomAccessFile> file =
        std::make_unique<CountingFile>(std::move(*os_file), calls);
    if (read_ahead) file = std::make_unique<ReadAheadFile>(std::move(file));
    auto reader = Tavrel::from_file(
        std::move(file),
        [=](std::uint64_t) -> std::expected<std::uint64_t, IoError> { return origin; });
    if (!reader) return std::unexpected(std::move(reader.error()));
    return reader->read_line();
  }

  std::filesystem::path dir_;
};

// "first\n", a line of 100 MB of NULs (a hole where the file system has them),
// then "\nlast\n": picks from its start, middle and end.
TEST_F(OsFileReadCountTest, HundredMegabyteLineTakesAFewHundredCalls) {
  constexpr std::uint64_t kLine = 100'000'000;
  const std::filesystem::path path = dir_ / "long";
  { std::ofstream(path, std::ios::binary) << "first\n"; }
  std::filesystem::resize_file(path, 6 + kLine);
  { std::ofstream(path, std::ios::binary | std::ios::app) << "\nlast\n"; }
  const ReadAheadPolicy policy;
  const LongLinePolicy long_lines;
  // Each search passes its first requests through until they span
  // run_threshold, then reads a window per kReadAheadWindow bytes (backwards,
  // one per window less the alignment, as each overlaps the one before up to
  // the aligned end of the request that straddles it) until it has gone
  // keep_from bytes, and from there requests of `request` bytes straight into
  // the line's buffer. The line's read asks again for what the forward blocks
  // scanned, then its two ends a read each; the look-back may add one read.
  const std::uint64_t passed = policy.run_threshold / Tavrel::scan_block_size() + 1;
  const std::uint64_t windows = long_lines.keep_from / (kReadAheadWindow - policy.alignment) + 2;
  const std::uint64_t kept = (kLine + 2 * long_lines.keep_from) / long_lines.request + 3;
  const std::uint64_t bound = 2 * (passed + windows) + kept + 1 + 2 + 1;
  // Advice each time the kept reads have gone an eighth of advise_ahead.
  const std::uint64_t advice_bound = 2 * (kLine / (long_lines.advise_ahead / 8) + 2);
  for (std::uint64_t origin : {std::uint64_t{6}, 6 + kLine / 2, 6 + kLine}) {
    SCOPED_TRACE("origin " + std::to_string(origin));
    Calls calls;
    auto line = pick(path, origin, true, calls);
    ASSERT_TRUE(line.has_value()) << render(line.error());
    ASSERT_EQ(line->size(), kLine);
    EXPECT_EQ(line->view().find_first_not_of('\0'), std::string_view::npos);
    // Without the read-ahead, one call per 200 bytes scanned: 500 000 to a million.
    EXPECT_LE(calls.reads.size(), bound);
    EXPECT_GE(calls.advice.size(), 1u);
    EXPECT_LE(calls.advice.size(), advice_bound);
    // The line's bytes are asked for about once, not once per search and
    // again by the line's read: only the blocks before the searches keep
    // their bytes and the windows' overshoot come twice.
    std::uint64_t asked = 0;
    for (const Read& r : calls.reads) asked += r.size;
    EXPECT_LE(asked, kLine + 2 * (long_lines.keep_from + 2 * kReadAheadWindow));
    std::cout << "origin " << origin << ": " << calls.reads.size() << " read calls (at most "
              << bound << "), " << calls.advice.size() << " advice, bytes asked / line "
              << static_cast<double>(asked) / kLine << "\n";
    // The LF before the line and the one after it, read once the line is.
    ASSERT_GE(calls.reads.size(), 2u);
    EXPECT_EQ(calls.reads[calls.reads.size() - 2], (Read{5, 1}));
    EXPECT_EQ(calls.reads.back(), (Read{6 + kLine, 1}));
  }
}

// Short and middling lines: every pick makes before the line only reads of
// the pages its searches lie in, and then the last call it makes without the
// read-ahead, the line's read, unless the page read last holds the line with
// its ends; never more calls than without the layer.
TEST_F(OsFileReadCountTest, OrdinaryPickMakesTheSameCalls) {
  std::string bytes;
  for (std::size_t size : {12, 0, 80, 199, 200, 201, 1500, 3500, 40}) {
    bytes += std::string(size, static_cast<char>('a' + size % 26)) + "\n";
  }
  const std::filesystem::path path = dir_ / "ordinary";
  { std::ofstream(path, std::ios::binary) << bytes; }
  for (std::uint64_t origin = 0; origin < bytes.size(); origin += 7) {
    Calls plain;
    Calls layered;
    auto want = pick(path, origin, false, plain);
    auto got = pick(path, origin, true, layered);
    ASSERT_TRUE(want.has_value() && got.has_value()) << origin;
    EXPECT_EQ(*got, want->view()) << origin;
    const Read& line = plain.reads.back();
    const bool from_page = layered.reads.back() != line;
    if (from_page) {
      ASSERT_LE(layered.reads.back().offset, line.offset) << origin;
      ASSERT_GE(layered.reads.back().offset + layered.reads.back().size, line.offset + line.size)
          << origin;
    }
    ASSERT_LE(layered.reads.size(), plain.reads.size() - (from_page ? 1 : 0)) << origin;
    // The file's 5741 bytes lie in two pages: at most those, and both again
    // together where a block crosses the edge between them.
    ASSERT_LE(layered.reads.size(), 4u) << origin << ": " << ::testing::PrintToString(layered.reads)
                                        << " vs " << ::testing::PrintToString(plain.reads);
    for (std::size_t i = 0; i + (from_page ? 0 : 1) < layered.reads.size(); ++i) {
      ASSERT_EQ(layered.reads[i].offset % 4096, 0u) << origin;
    }
    ASSERT_TRUE(layered.advice.empty()) << origin;
  }
}

struct WeightedPickCase {
  const char* name;
  std::uint64_t line_start;  // of the 100-byte line (99 bytes and its LF)
  std::uint64_t origin;
  std::vector<Read> reads;
  // A byte whose start is asked before the pick, reading the page that holds
  // it (0: none).
  std::uint64_t asked_before = 0;
};

// One weighted pick of a 100-byte line of a file of such lines, as the sampler
// makes it: the line, then whether its terminator's next byte starts a line.
// The searches are served from the page the first block reads (two where a
// block crosses an edge), and the line with its ends from that same read, the
// last one, made for this pick; the next start is the line's own terminator
// as that read saw it. A page read before the pick serves its searches, but
// the line is then read from the file. Without the page the same pick made
// four calls: a block back, a block on, the line and the byte of its LF.
TEST_F(OsFileReadCountTest, WeightedPickTakesItsLineFromItsPage) {
  std::string bytes;
  for (int i = 0; i < 200; ++i) bytes += std::string(99, static_cast<char>('a' + i % 26)) + "\n";
  const std::filesystem::path path = dir_ / "hundreds";
  { std::ofstream(path, std::ios::binary) << bytes; }
  const WeightedPickCase cases[] = {
      {"InsideAPage", 1000, 1050, {{0, 4096}}},
      // The block back from the origin crosses 4096: both pages in one read.
      {"BlockBackCrossesAnEdge", 4100, 4150, {{0, 8192}}},
      // The line's LF lies in the next page, which its forward block reads
      // with this one.
      {"LineCrossesAnEdge", 4000, 4090, {{0, 4096}, {0, 8192}}},
      // The page was read for the start asked before the pick: it serves the
      // searches, not the line.
      {"PageReadBeforeThePick", 1000, 1050, {{0, 4096}, {999, 101}}, 1500},
  };
  for (const WeightedPickCase& c : cases) {
    SCOPED_TRACE(c.name);
    Calls calls;
    auto os_file = open_os_file(path.c_str());
    ASSERT_TRUE(os_file.has_value()) << render(os_file.error());
    auto reader = Tavrel::from_file(std::make_unique<ReadAheadFile>(
        std::make_unique<CountingFile>(std::move(*os_file), calls)));
    ASSERT_TRUE(reader.has_value()) << render(reader.error());
    if (c.asked_before != 0) {
      ASSERT_TRUE(reader->starts_line(c.asked_before).has_value());
    }
    auto line = reader->line_at(c.origin);
    ASSERT_TRUE(line.has_value()) << render(line.error());
    EXPECT_EQ(line->start, c.line_start);
    EXPECT_EQ(line->bytes.view(), bytes.substr(c.line_start, 99));
    EXPECT_EQ(reader->starts_line(line->end + 1).value(), true);
    EXPECT_EQ(calls.reads, c.reads);
  }
}

// A weighted sample of 1000 lines from a file of 20 000 lines of 100 bytes,
// through the sampler: about one call a pick (its page, which holds its line,
// and a second page for the few whose blocks cross an edge) where the blocks
// alone made three and a half (3515), and the page with the line's own read two.
TEST_F(OsFileReadCountTest, WeightedSampleMakesAboutOneCallAPick) {
  std::string bytes;
  for (int i = 0; i < 20000; ++i) {
    bytes += std::string(99, static_cast<char>('a' + i % 26)) + "\n";
  }
  const std::filesystem::path path = dir_ / "many";
  { std::ofstream(path, std::ios::binary) << bytes; }
  Calls calls;
  auto os_file = open_os_file(path.c_str());
  ASSERT_TRUE(os_file.has_value()) << render(os_file.error());
  std::unique_ptr<RandomAccessFile> file =
      std::make_unique<ReadAheadFile>(std::make_unique<CountingFile>(std::move(*os_file), calls));
  SeededGenerator generator(38);
  constexpr std::uint64_t kPicks = 1000;
  auto lines = sample(Input(std::move(file)), {.count = kPicks}, generator);
  ASSERT_TRUE(lines.has_value()) << render(lines.error());
  ASSERT_EQ(lines->size(), kPicks);
  std::cout << calls.reads.size() << " read calls for " << kPicks << " weighted picks\n";
  EXPECT_GE(calls.reads.size(), kPicks);
  EXPECT_LE(calls.reads.size(), kPicks + kPicks / 8);
}

// The tool's open_file() reads through the read-ahead.
TEST_F(OsFileReadCountTest, OpenFileReadsAhead) {
  const std::filesystem::path path = dir_ / "opened";
  { std::ofstream(path, std::ios::binary) << "one line\n"; }
  auto file = open_file(path.c_str());
  ASSERT_TRUE(file.has_value()) << render(file.error());
  EXPECT_NE(dynamic_cast<ReadAheadFile*>(file->get()), nullptr);
}

}  // namespace
}  // namespace tavrel
