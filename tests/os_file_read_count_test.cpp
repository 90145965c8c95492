// Counts the read calls of picks from real files: the platform's file under a
// counting decorator, with and without the read-ahead above it. A 100 MB line
// takes a few hundred calls instead of a million; an ordinary line, the same.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bytes_printing.h"
#include "memory_file.h"
#include "src/tavrel/os_file.h"
#include "src/tavrel/read_ahead.h"
#include "tavrel/tavrel.h"

namespace tavrel {
namespace {

using Read = testing::FileLog::Read;

// Passes every call to `file` and records the reads it makes of it.
class CountingFile final : public RandomAccessFile {
 public:
  CountingFile(std::unique_ptr<RandomAccessFile> file, std::vector<Read>& reads)
      : file_(std::move(file)), reads_(reads) {}

  std::expected<std::uint64_t, IoError> measure() override { return file_->measure(); }

  std::expected<std::size_t, IoError> read_at(std::uint64_t offset,
                                              std::span<char> out) const override {
    reads_.push_back({offset, out.size()});
    return file_->read_at(offset, out);
  }

 private:
  std::unique_ptr<RandomAccessFile> file_;
  std::vector<Read>& reads_;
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
  // straight from the platform's file, and records the reads of that file.
  std::expected<Bytes, IoError> pick(const std::filesystem::path& path, std::uint64_t origin,
                                     bool read_ahead, std::vector<Read>& reads) {
    auto os_file = open_os_file(path.c_str());
    if (!os_file) return std::unexpected(std::move(os_file.error()));
    std::unique_ptr<RandomAccessFile> file =
        std::make_unique<CountingFile>(std::move(*os_file), reads);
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
TEST_F(OsFileReadCountTest, HundredMegabyteLineTakesAFewThousandCalls) {
  constexpr std::uint64_t kLine = 100'000'000;
  const std::filesystem::path path = dir_ / "long";
  { std::ofstream(path, std::ios::binary) << "first\n"; }
  std::filesystem::resize_file(path, 6 + kLine);
  { std::ofstream(path, std::ios::binary | std::ios::app) << "\nlast\n"; }
  for (std::uint64_t origin : {std::uint64_t{6}, 6 + kLine / 2, 6 + kLine}) {
    SCOPED_TRACE("origin " + std::to_string(origin));
    std::vector<Read> reads;
    auto line = pick(path, origin, true, reads);
    ASSERT_TRUE(line.has_value()) << render(line.error());
    ASSERT_EQ(line->size(), kLine);
    EXPECT_EQ(line->view().find_first_not_of('\0'), std::string_view::npos);
    // Without the read-ahead, one call per 200 bytes scanned: 500 000 to a
    // million. With it, one per 64 KiB window, about 1600 per 100 MB: the
    // forward search scans the whole line, the backward one up to all of it.
    EXPECT_LE(reads.size(), 3400u);
    std::cout << "origin " << origin << ": " << reads.size() << " read calls\n";
    EXPECT_EQ(reads.back(), (Read{6, kLine})) << "the line in one read";
  }
}

// Short and middling lines: every pick makes exactly the calls it makes
// without the read-ahead.
TEST_F(OsFileReadCountTest, OrdinaryPickMakesTheSameCalls) {
  std::string bytes;
  for (std::size_t size : {12, 0, 80, 199, 200, 201, 1500, 3500, 40}) {
    bytes += std::string(size, static_cast<char>('a' + size % 26)) + "\n";
  }
  const std::filesystem::path path = dir_ / "ordinary";
  { std::ofstream(path, std::ios::binary) << bytes; }
  for (std::uint64_t origin = 0; origin < bytes.size(); origin += 7) {
    std::vector<Read> plain;
    std::vector<Read> layered;
    auto want = pick(path, origin, false, plain);
    auto got = pick(path, origin, true, layered);
    ASSERT_TRUE(want.has_value() && got.has_value()) << origin;
    EXPECT_EQ(*got, want->view()) << origin;
    ASSERT_EQ(layered, plain) << origin;
  }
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
