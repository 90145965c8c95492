// shuffle_inputs(): every order of the lines equally likely when they spill
// over several buckets (equal lines included), the same order from a seed,
// every line once past the buffer, one spill's bytes, and the errors of a
// directory that cannot take the temporary files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "scratch_path.h"
#include "taken_lines.h"
#include "tavrel/sample.h"
#include "tavrel/seeded.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

using testing::Taken;

class ShuffleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::scratch_path("tavrel-shuffle-");
    fs::create_directories(dir_ / "tmp");
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }

  // The shuffle of `files` with a buffer of `buffer` bytes, from `seed`.
  Taken shuffle(const std::vector<fs::path>& files, std::uint64_t buffer, std::uint64_t seed,
                ShuffleStats* stats = nullptr, bool header = false) {
    std::vector<const PathChar*> paths;
    for (const fs::path& file : files) paths.push_back(file.c_str());
    SeededGenerator generator(seed);
    Taken taken;
    const fs::path tmp = dir_ / "tmp";
    auto done = shuffle_inputs(
        paths, {.header = header, .buffer_size = buffer, .temporary_directory = tmp.c_str()},
        generator, taken, stats);
    EXPECT_TRUE(done.has_value()) << render(done.error().error);
    return taken;
  }

  fs::path dir_;
};

std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// 5 distinct lines and 2 equal ones have 7!/2 = 2520 orders. Under the least
// buffer (5 of these lines fit) every run spreads them over 2 buckets and
// some runs find a bucket too large and spread it again; over 50400 seeds
// each order should come about 20 times (5 on Windows). The chi-square statistic has 2519
// degrees of freedom (mean 2519, deviation 71): 2900 is past 5 deviations.
TEST_F(ShuffleTest, EveryOrderOfTheLinesIsEquallyLikelyAcrossBuckets) {
  const fs::path file = write("seven.txt", "a\nb\nc\nd\ne\nx\nx\n");
  constexpr int kOrders = 2520;
#ifdef _WIN32
  constexpr int kPerOrder = 5;  // Wine makes files slowly: fewer runs, the same bound
#else
  constexpr int kPerOrder = 20;
#endif
  constexpr int kRuns = kOrders * kPerOrder;
  std::map<std::string, int> counts;
  std::uint64_t splits = 0;
  for (int seed = 0; seed < kRuns; ++seed) {
    ShuffleStats stats;
    const Taken taken = shuffle({file}, kLeastShuffleBuffer, seed, &stats);
    ASSERT_EQ(sorted(taken.lines), (std::vector<std::string>{"a", "b", "c", "d", "e", "x", "x"}));
    ASSERT_GE(stats.buckets, 2u);
    splits += stats.splits;
    std::string order;
    for (const std::string& line : taken.lines) order += line;
    ++counts[order];
  }
  // Each order unseen with probability e^-20 at 20 runs an order.
  if (kPerOrder >= 20) {
    EXPECT_EQ(counts.size(), std::size_t{kOrders});
  }
  EXPECT_GT(splits, 0u);
  const double expected = static_cast<double>(kRuns) / kOrders;
  double chi_square = 0;
  for (const auto& [order, count] : counts) {
    chi_square += (count - expected) * (count - expected) / expected;
  }
  chi_square += (kOrders - static_cast<double>(counts.size())) * expected;  // orders never seen
  EXPECT_LT(chi_square, 2900.0);
  RecordProperty("chi_square", std::to_string(chi_square));
}

// A seed repeats the order, in memory and spilled; other seeds give others.
TEST_F(ShuffleTest, TheSameSeedAndBufferGiveTheSameOrder) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
  const fs::path file = write("lines.txt", text);
  for (const std::uint64_t buffer : {std::uint64_t{1} << 30, std::uint64_t{8192}}) {
    ShuffleStats stats;
    const Taken first = shuffle({file}, buffer, 7, &stats);
    EXPECT_EQ(stats.buckets > 0, buffer == 8192) << buffer;
    EXPECT_EQ(shuffle({file}, buffer, 7).lines, first.lines) << buffer;
    EXPECT_NE(shuffle({file}, buffer, 8).lines, first.lines) << buffer;
  }
}

// Lines longer than the buffer and than the buffers of the buckets, among short
// ones and empty ones, over two inputs and a header, all come out once, the
// header first, each with its input.
TEST_F(ShuffleTest, LongAndEmptyLinesOfSeveralInputsComeOutOnce) {
  const std::string huge(3 << 20, 'h');  // past the 1 MiB a bucket is read back by
  const std::string long_line(100000, 'l');
  std::string first = "name\n" + huge + "\n\n";
  std::string second = "name\n" + long_line + "\n";
  std::vector<std::string> expected = {huge, "", long_line, huge};
  for (int i = 0; i < 3000; ++i) {
    first += std::to_string(i) + "\n";
    expected.push_back(std::to_string(i));
  }
  first += huge + "\n";
  second += "\nlast";
  expected.push_back("");
  expected.push_back("last");
  const fs::path a = write("a.txt", first);
  const fs::path b = write("b.txt", second);
  for (const std::uint64_t buffer : {std::uint64_t{4096}, std::uint64_t{64 << 10}}) {
    ShuffleStats stats;
    const Taken taken = shuffle({a, b}, buffer, 3, &stats, true);
    ASSERT_FALSE(taken.lines.empty());
    EXPECT_EQ(taken.lines.front(), "name");
    std::vector<std::string> lines(taken.lines.begin() + 1, taken.lines.end());
    EXPECT_EQ(sorted(lines), sorted(expected)) << buffer;
    EXPECT_GT(stats.splits, 0u) << buffer;
    for (std::size_t i = 1; i < taken.lines.size(); ++i) {
      const bool from_b = taken.lines[i] == long_line || taken.lines[i] == "last";
      if (from_b) {
        EXPECT_EQ(taken.inputs[i], 1u);
      }
      if (taken.lines[i] == huge || taken.lines[i].starts_with("1")) {
        EXPECT_EQ(taken.inputs[i], 0u);
      }
    }
  }
}

// Twenty times the buffer in lines of about 100 bytes is one spill: each
// line written once, with the few bytes of its record's head.
TEST_F(ShuffleTest, LinesPastTheBufferAreWrittenOnce) {
  std::string text;
  std::vector<std::string> lines;
  while (text.size() < (20u << 20)) {
    lines.push_back(std::string(90 + lines.size() % 20, 'a' + lines.size() % 26) +
                    std::to_string(lines.size()));
    text += lines.back() + "\n";
  }
  const fs::path file = write("big.txt", text);
  ShuffleStats stats;
  const Taken taken = shuffle({file}, 1 << 20, 11, &stats);
  EXPECT_EQ(sorted(taken.lines), sorted(lines));
  EXPECT_EQ(stats.lines, lines.size());
  EXPECT_EQ(stats.splits, 0u);
  EXPECT_GT(stats.spilled_bytes, text.size());
  EXPECT_LE(static_cast<double>(stats.spilled_bytes), 1.05 * static_cast<double>(text.size()));
}

// A directory that cannot take the temporary files is named in one error, and
// nothing is handed over; lines that fit need no directory at all.
TEST_F(ShuffleTest, ADirectoryThatCannotTakeTheFilesIsNamed) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "line " + std::to_string(i) + "\n";
  const fs::path file = write("lines.txt", text);
  const fs::path missing = dir_ / "missing";
  const std::vector<const PathChar*> paths = {file.c_str()};
  for (const std::uint64_t buffer : {std::uint64_t{1024}, std::uint64_t{1} << 20}) {
    SeededGenerator generator(1);
    Taken taken;
    auto done = shuffle_inputs(
        paths, {.header = true, .buffer_size = buffer, .temporary_directory = missing.c_str()},
        generator, taken);
    if (buffer == 1024) {
      ASSERT_FALSE(done.has_value());
      const std::string prefix = "Cannot write a temporary file in " + missing.string() + ": ";
      EXPECT_EQ(done.error().error.message().substr(0, prefix.size()), prefix);
#ifndef _WIN32
      EXPECT_EQ(render(done.error().error),
                "Custom { kind: NotFound, error: \"" + prefix + "No such file or directory\" }");
#endif
      EXPECT_FALSE(done.error().input.has_value());
      EXPECT_TRUE(taken.lines.empty());
    } else {
      ASSERT_TRUE(done.has_value()) << render(done.error().error);
      EXPECT_EQ(taken.lines.size(), 1000u);
    }
  }
}

}  // namespace
}  // namespace tavrel
