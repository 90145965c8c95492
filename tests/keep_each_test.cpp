// Each line kept with one probability: every line's inclusion and the count
// kept follow their binomial laws, the lines come in file order across files,
// and the header comes first.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tavrel/sample.h"
#include "tavrel/seeded.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

// The lines taken, with their inputs.
class Taken final : public LineSink {
 public:
  std::expected<void, IoError> take(std::string_view line, std::size_t input) override {
    lines.emplace_back(line);
    inputs.push_back(input);
    return {};
  }
  std::vector<std::string> lines;
  std::vector<std::size_t> inputs;
};

class KeepEachTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           (std::string("tavrel-keep-each-") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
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

}  // namespace
}  // namespace tavrel
