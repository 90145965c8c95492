// Each line kept with one probability: every line's inclusion and the count
// kept follow their binomial laws, the lines come in file order across files,
// and the header comes first.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "memory_file.h"
#include "scratch_path.h"
#include "taken_lines.h"
#include "tavrel/sample.h"
#include "tavrel/seeded.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

using testing::Taken;

class KeepEachTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::scratch_path("tavrel-keep-each-");
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes `bytes` to a file of the test's folder and returns its path.
  fs::path write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    paths_.push_back(dir_ / name);
    return paths_.back();
  }

  Taken keep(std::vector<fs::path> files, double p, bool header, std::uint64_t seed) {
    std::vector<const PathChar*> paths;
    for (const fs::path& file : files) paths.push_back(file.c_str());
    SeededGenerator generator(seed);
    Taken taken;
    auto kept = keep_each(paths, {.probability = p, .header = header}, generator, taken);
    EXPECT_TRUE(kept.has_value()) << render(kept.error().error);
    return taken;
  }

  fs::path dir_;
  std::vector<fs::path> paths_;
};

// Lines of very different lengths, in two files, the first without a final
// LF: uniform over lines means each is kept with the same probability.
TEST_F(KeepEachTest, KeepsEveryLineIndependentlyWithTheProbability) {
  const fs::path a = write("a", "0\n1111111111111111111111111111111\n2\r\n3");
  const fs::path b = write("b", "4\n\n6666666\n7\n");
  constexpr int kLines = 8;
  constexpr int kRuns = 20000;
  constexpr double kP = 0.3;
  std::vector<int> each(kLines, 0);
  std::vector<int> counts(kLines + 1, 0);
  for (int run = 0; run < kRuns; ++run) {
    const Taken taken = keep({a, b}, kP, false, run);
    int last = -1;
    for (std::size_t i = 0; i < taken.lines.size(); ++i) {
      // The empty line is line 5; the others start with their number.
      const int line = taken.lines[i].empty() ? 5 : taken.lines[i][0] - '0';
      EXPECT_GT(line, last) << "lines out of file order";
      EXPECT_EQ(taken.inputs[i], line < 4 ? 0u : 1u);
      last = line;
      ++each[line];
    }
    ++counts[taken.lines.size()];
  }
  const double sd = std::sqrt(kRuns * kP * (1 - kP));
  for (int line = 0; line < kLines; ++line) {
    EXPECT_NEAR(each[line], kRuns * kP, 5 * sd) << "line " << line;
  }
  // The count kept is binomial(8, 0.3): chi-square over the counts with at
  // least a few expected, 7 degrees of freedom at most (critical 37 for 1e-6).
  double chi_square = 0;
  for (int k = 0; k <= kLines; ++k) {
    const double expected = kRuns * std::tgamma(kLines + 1.0) /
                            (std::tgamma(k + 1.0) * std::tgamma(kLines - k + 1.0)) *
                            std::pow(kP, k) * std::pow(1 - kP, kLines - k);
    if (expected < 5) continue;
    chi_square += (counts[k] - expected) * (counts[k] - expected) / expected;
  }
  EXPECT_LT(chi_square, 37.0);
}

// The header once, first, then the lines of each file after its own header;
// with 0 nothing else, with 1 everything, and a seed gives the same lines.
TEST_F(KeepEachTest, GivesTheHeaderFirstAndTheSameLinesForASeed) {
  const fs::path a = write("a", "h\na1\na2\n");
  const fs::path b = write("b", "h\r\nb1");
  EXPECT_EQ(keep({a, b}, 1, true, 1).lines, (std::vector<std::string>{"h", "a1", "a2", "b1"}));
  EXPECT_EQ(keep({a, b}, 0, true, 1).lines, (std::vector<std::string>{"h"}));
  EXPECT_EQ(keep({a, b}, 0.5, false, 7).lines, keep({a, b}, 0.5, false, 7).lines);
}

// The one file it opens: a MemoryFile, the first version of `versions`, which
// becomes the second from read `call` on (none for -1).
class VersionsOpener final : public InputOpener {
 public:
  VersionsOpener(const std::string (&versions)[2], int call, std::shared_ptr<testing::FileLog> log)
      : versions_(versions), call_(call), log_(std::move(log)) {}
  std::expected<Input, IoError> open(const PathChar*) override {
    auto file = std::make_unique<testing::MemoryFile>(versions_[0], log_);
    if (call_ >= 0) file->rewrite_at(call_, versions_[1]);
    return Input(std::move(file));
  }

 private:
  const std::string (&versions_)[2];
  int call_;
  std::shared_ptr<testing::FileLog> log_;
};

// Two versions of 2000 lines of 49 bytes, "x%06d-" then 40 "a"s in one and 40
// "b"s in the other, which the pass reads in two reads of 64 KiB and the
// rest. Keeping every line, the line across the first read's end (bytes 65513
// to 65562) is the only one two reads join, and the only one read again,
// with the LF before it. When the file becomes the second version between
// the two reads, that line would be "x001337-", 15 "a"s and 25 "b"s: it is
// the "file changed" error instead, after the lines before it.
TEST_F(KeepEachTest, ALineThatTwoReadsJoinedIsReadAgain) {
  std::string versions[2];
  for (int v = 0; v < 2; ++v) {
    for (int i = 0; i < 2000; ++i) {
      char head[16];
      std::snprintf(head, sizeof head, "x%06d-", i);
      versions[v] += head + std::string(40, v == 0 ? 'a' : 'b') + "\n";
    }
  }
  const fs::path name = "versions";
  const PathChar* const paths[] = {name.c_str()};
  auto log = std::make_shared<testing::FileLog>();
  {
    VersionsOpener opener(versions, -1, log);
    SeededGenerator generator(1);
    Taken taken;
    auto kept = keep_each(paths, {.probability = 1, .header = false}, generator, taken, opener);
    ASSERT_TRUE(kept.has_value()) << render(kept.error().error);
    EXPECT_EQ(taken.lines.size(), 2000u);
  }
  const std::vector<testing::FileLog::Read> reads{{0, 65536}, {65536, 98000 - 65536}, {65512, 50}};
  EXPECT_EQ(log->reads, reads);
  VersionsOpener opener(versions, 2, std::make_shared<testing::FileLog>());
  SeededGenerator generator(1);
  Taken taken;
  auto kept = keep_each(paths, {.probability = 1, .header = false}, generator, taken, opener);
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(render(kept.error().error),
            "Custom { kind: UnexpectedEof, error: \"The file changed while it was read: the line "
            "picked at byte: 65513 now holds other bytes than the pass read\" }");
  EXPECT_EQ(taken.lines.size(), 1337u);
}

}  // namespace
}  // namespace tavrel
