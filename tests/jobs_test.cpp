// The jobs that read every line: --split's parts by weight (their sizes by
// chi-square), by exact sizes (every dealing alike) and by key (one part per
// key across files and runs), written whole or not at all; and -w's picks,
// against the chances of successive sampling worked out by enumeration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_path.h"
#include "src/sample/split.h"
#include "src/sample/weights.h"
#include "tavrel/sample.h"
#include "tavrel/seeded.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

// Pearson's statistic of `counts` against `expected` counts (those of 0 left out).
double chi_square(const std::vector<double>& counts, const std::vector<double>& expected) {
  // The two vectors are parallel. Counts of 12 and 8 against 10 and 10 give 0.4 + 0.4 = 0.8. A
  // cell expected to be 0 would divide by zero; since it is skipped, a count in it goes unnoticed
  // here and the tests check it separately.
  double sum = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (expected[i] > 0) sum += (counts[i] - expected[i]) * (counts[i] - expected[i]) / expected[i];
  }
  return sum;
}

// The statistic a chi-square of `df` degrees of freedom passes with
// probability 1e-4 (a seeded run that fails it is all but sure to be wrong).
double chi_square_bound(int df) {
  // The table is indexed by the degrees themselves, from 1 to 7. They are one less than the number
  // of cells with a nonzero expectation: four parts of which one has weight 0 give 2.
  static const double kBounds[] = {0, 15.14, 18.42, 21.11, 23.51, 25.74, 27.86, 29.88};
  return kBounds[df];
}

// A file that cannot be opened gives no lines, just as an empty one does. The newline is dropped
// from each line, and binary mode keeps all other bytes as they are.
std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Gives each test an empty directory and removes it afterwards. split() records where its parts go
// and part() reads them back, so part() describes the latest split and needs one to have been
// made.
class JobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // On a tmpfs where there is one: the splits commit many files.
    const fs::path base =
        fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    dir_ = testing::scratch_path("tavrel-jobs-", base);
    // Files left by an earlier run would otherwise show up in the test that lists the directory.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& bytes) {
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the path is handed out.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }

  // The split of `inputs` into parts named p0, p1, ... by `request`'s
  // weights; the outputs are filled in.
  std::expected<void, InputsFailure> split(const std::vector<fs::path>& inputs,
                                           SplitRequest request, std::uint64_t seed) {
    // Each call uses the same names again, so a later split in a test replaces the parts of the
    // one before.
    outputs_.clear();
    for (std::size_t i = 0; i < request.weights.size(); ++i) {
      outputs_.push_back(dir_ / ("p" + std::to_string(i)));
    }
    // The pointers are taken in a second loop, once the vector has stopped growing: growth moves
    // the paths, and a pointer taken earlier could be left dangling.
    for (const fs::path& output : outputs_) request.outputs.push_back(output.c_str());
    std::vector<const PathChar*> paths;
    std::vector<std::string> names;
    for (const fs::path& input : inputs) {
      paths.push_back(input.c_str());
      // Messages name an input by this string, so the tests can expect "in.tsv" without the
      // scratch directory.
      names.push_back(input.filename().string());
    }
    // A new generator for each call makes the draws depend on the seed alone, not on earlier
    // splits.
    SeededGenerator generator(seed);
    return split_inputs(paths, names, request, generator, plain_inputs());
  }

  std::vector<std::string> part(std::size_t i) const { return read_lines(outputs_[i]); }

  fs::path dir_;
  std::vector<fs::path> outputs_;
};

// The weights add up to 10, so 30000 lines should fall as about 15000, 9000, 0 and 6000. Each line
// is its own number, which lets the order within a part be checked.
TEST_F(JobsTest, EachLineGoesToAPartWithItsShareOfTheWeight) {
  std::string lines;
  constexpr int kLines = 30000;
  for (int i = 0; i < kLines; ++i) lines += std::to_string(i) + "\n";
  const fs::path input = write("in.txt", lines);
  const std::vector<double> weights = {5, 3, 0, 2};
  ASSERT_TRUE(split({input}, {.weights = weights}, 11));
  std::vector<double> counts, expected;
  std::vector<std::string> all;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    const auto got = part(i);
    counts.push_back(static_cast<double>(got.size()));
    expected.push_back(kLines * weights[i] / 10);
    // In input order within each part.
    EXPECT_TRUE(std::is_sorted(
        got.begin(), got.end(),
        [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); }));
    all.insert(all.end(), got.begin(), got.end());
  }
  // chi_square() skips this cell, so it needs a check of its own.
  EXPECT_EQ(counts[2], 0) << "a part of weight 0 takes no line";
  EXPECT_LT(chi_square(counts, expected), chi_square_bound(2));
  // The parts together hold as many lines as the input.
  EXPECT_EQ(all.size(), std::size_t{kLines});
  // The same seed gives the same parts.
  const auto first = part(0);
  ASSERT_TRUE(split({input}, {.weights = weights}, 11));
  EXPECT_EQ(part(0), first);
}

// The sizes are parallel to the weights and add up to the number of lines.
struct SizesCase {
  std::uint64_t lines;
  std::vector<double> weights;
  std::vector<std::uint64_t> sizes;
};

class ExactSizesTest : public ::testing::TestWithParam<SizesCase> {};

TEST_P(ExactSizesTest, RoundsByTheLargestRemainders) {
  EXPECT_EQ(exact_sizes(GetParam().lines, GetParam().weights), GetParam().sizes);
}

// Shares are rounded down and the lines left over go to the largest remainders, earlier parts
// first on a tie. Ten lines in three equal parts are 3.33 each, so 3, 3, 3 with one left for the
// first. Seven lines at 80, 10, 10 are 5.6, 0.7, 0.7, so 5, 0, 0 with the two left going to the
// 0.7s.
INSTANTIATE_TEST_SUITE_P(
    Table, ExactSizesTest,
    ::testing::Values(SizesCase{10, {1, 1, 1}, {4, 3, 3}},       // ties: the first part
                      SizesCase{7, {80, 10, 10}, {5, 1, 1}},     // 5.6, 0.7, 0.7
                      SizesCase{5, {0, 1}, {0, 5}},              // weight 0: nothing
                      SizesCase{3, {1, 1, 1, 1}, {1, 1, 1, 0}},  // 0.75 each
                      SizesCase{
                          100, {0.8, 0.1, 0.1}, {80, 10, 10}},  // fractions that do not add exactly
                      SizesCase{0, {1, 2}, {0, 0}}));

TEST_F(JobsTest, AnExactSplitHasTheRoundedSizesAndDealsEveryWayAlike) {
  std::string lines;
  for (int i = 0; i < 1001; ++i) lines += std::to_string(i) + "\n";
  const fs::path big = write("big.txt", lines);
  ASSERT_TRUE(split({big}, {.weights = {80, 10, 10}, .exact = true}, 3));
  // The shares of 1001 lines are 800.8, 100.1 and 100.1. Rounded down they leave one line, which
  // goes to the largest remainder, the first part's.
  EXPECT_EQ(part(0).size(), 801u);
  EXPECT_EQ(part(1).size(), 100u);
  EXPECT_EQ(part(2).size(), 100u);
  // Four lines in two parts of two: each of the 6 ways equally often.
  const fs::path small = write("small.txt", "a\nb\nc\nd\n");
  std::map<std::string, double> ways;
  constexpr int kRuns = 1200;
  for (int seed = 0; seed < kRuns; ++seed) {
    ASSERT_TRUE(split({small}, {.weights = {1, 1}, .exact = true}, seed));
    const auto first = part(0);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(part(1).size(), 2u);
    // The first part's two lines name the whole dealing, as the second part holds the other two.
    // Lines keep their input order, so a and d are counted as "ad" and not also as "da".
    ways[first[0] + first[1]] += 1;
  }
  // The map holds only the ways that came up. One that never did would be missing from the
  // statistic below, so their number is checked first.
  EXPECT_EQ(ways.size(), 6u);
  std::vector<double> counts, expected;
  for (const auto& [way, count] : ways) {
    counts.push_back(count);
    expected.push_back(kRuns / 6.0);
  }
  // Each way is expected 200 times, and six cells leave 5 degrees.
  EXPECT_LT(chi_square(counts, expected), chi_square_bound(5));
}

TEST_F(JobsTest, EveryLineOfAKeyLandsInOnePartAcrossFilesAndRuns) {
  // Keys 0-999 in one file and 500-1499 in another, each on two lines.
  std::string a, b;
  for (int i = 0; i < 1000; ++i) a += "k" + std::to_string(i) + "\tx\n";
  // The second lines run in the opposite order, so the two lines of a key lie at varying
  // distances: those of k999 are neighbours and those of k0 are at the two ends.
  for (int i = 999; i >= 0; --i) a += "k" + std::to_string(i) + "\ty\n";
  for (int i = 500; i < 1500; ++i)
    b += "z\tk" + std::to_string(i) + "\nw\tk" + std::to_string(i) + "\n";
  const fs::path first = write("a.tsv", a);
  const fs::path second = write("b.tsv", b);
  // File a's key is its field 1, b's field 2: split apart, with one seed.
  std::map<std::string, std::set<std::size_t>> parts_of;
  const std::vector<double> weights = {1, 1, 2};
  // Adds to each key the number of the part its line is in. It has to run after each split and
  // before the next, which overwrites the parts.
  auto record = [&](std::size_t key_field) {
    for (std::size_t i = 0; i < weights.size(); ++i) {
      for (const std::string& line : part(i)) {
        std::istringstream fields(line);
        std::string f1, f2;
        std::getline(fields, f1, '\t');
        std::getline(fields, f2, '\t');
        parts_of[key_field == 1 ? f1 : f2].insert(i);
      }
    }
  };
  // The run number seeds the generator while key_seed stays 99. A key's part must therefore follow
  // from the key seed and not from the generator.
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(split(
        {first}, {.weights = weights, .key = FieldChoice{.number = 1, .name = {}}, .key_seed = 99},
        run));
    record(1);
    ASSERT_TRUE(split(
        {second}, {.weights = weights, .key = FieldChoice{.number = 2, .name = {}}, .key_seed = 99},
        run));
    record(2);
  }
  // Keys 500 to 999 are in both files, so 2000 keys counted by file are 1500 different ones.
  ASSERT_EQ(parts_of.size(), 1500u);
  // The weights 1, 1 and 2 give a quarter, a quarter and a half of the 1500 keys.
  std::vector<double> counts(3), expected = {375, 375, 750};
  for (const auto& [key, parts] : parts_of) {
    // A key that was ever sent to two parts, by either file or either run, has two entries in its
    // set.
    ASSERT_EQ(parts.size(), 1u) << key;
    counts[*parts.begin()] += 1;
  }
  EXPECT_LT(chi_square(counts, expected), chi_square_bound(2));
  // Another seed puts keys elsewhere.
  EXPECT_NE(part_of_key(99, "k1", weights) * 1000 + part_of_key(99, "k2", weights) * 100 +
                part_of_key(99, "k3", weights) * 10 + part_of_key(99, "k4", weights),
            part_of_key(100, "k1", weights) * 1000 + part_of_key(100, "k2", weights) * 100 +
                part_of_key(100, "k3", weights) * 10 + part_of_key(100, "k4", weights));
}

TEST_F(JobsTest, EveryPartBeginsWithTheHeader) {
  const fs::path a = write("a.csv", "id,v\n1,a\n2,b\n3,c\n");
  const fs::path b = write("b.csv", "id,v\n4,d\n5,e\n");
  for (const bool exact : {false, true}) {
    ASSERT_TRUE(split({a, b}, {.weights = {1, 1, 1}, .header = true, .exact = exact}, 5));
    std::size_t lines = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      const auto got = part(i);
      // Even a part that is dealt no data line has the header, and the next check reads its first
      // line.
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got[0], "id,v");
      // The second file's header must be neither dealt as a line nor written again.
      EXPECT_EQ(std::count(got.begin(), got.end(), "id,v"), 1);
      lines += got.size() - 1;
    }
    // The two files have 3 and 2 lines below their headers.
    EXPECT_EQ(lines, 5u);
  }
  // A key by its name in the header.
  ASSERT_TRUE(split({a, b},
                    {.weights = {1, 1},
                     .header = true,
                     .key = FieldChoice{.number = 0, .name = "v"},
                     .delimiter = ','},
                    5));
  EXPECT_EQ(part(0)[0], "id,v");
  // A name absent from the header is an error of its own, not taken as a field number.
  auto unknown = split({a},
                       {.weights = {1},
                        .header = true,
                        .key = FieldChoice{.number = 0, .name = "w"},
                        .delimiter = ','},
                       5);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().error.message(), "The header has no field named w");
}

TEST_F(JobsTest, AFailedSplitLeavesNoPartBehind) {
  // Line 600 lacks the key field: the split fails after writing to parts.
  std::string lines;
  for (int i = 1; i <= 1000; ++i) lines += i == 600 ? "short\n" : "k" + std::to_string(i) + "\tv\n";
  const fs::path input = write("in.tsv", lines);
  write("p0", "old\n");  // an output there before
  auto failed = split({input}, {.weights = {1, 1}, .key = FieldChoice{.number = 2, .name = {}}}, 1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().error.message(), "in.tsv: line 600 has no field 2");
  // The earlier file keeps its content: a failed split must not have truncated or replaced it.
  EXPECT_EQ(read_lines(dir_ / "p0"), std::vector<std::string>{"old"});
  // Listing the whole directory also finds temporary files under other names, which looking for p1
  // alone would miss.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_))
    left.push_back(entry.path().filename().string());
  // A directory is listed in no particular order.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"in.tsv", "p0"}));
  // An output that cannot be made: nothing made beside the others either.
  fs::remove(dir_ / "p0");
  // The request is built by hand because split() would put every output inside the scratch
  // directory.
  SplitRequest request{.weights = {1, 1}};
  // The parent directory does not exist, so the second output cannot be created, although the
  // first one could be.
  const fs::path nowhere = dir_ / "missing" / "p1";
  // The paths are kept in variables because the request holds only pointers into them.
  const fs::path there = dir_ / "p0";
  request.outputs = {there.c_str(), nowhere.c_str()};
  std::vector<const PathChar*> paths = {input.c_str()};
  std::vector<std::string> names = {"in.tsv"};
  SeededGenerator generator(1);
  auto unmade = split_inputs(paths, names, request, generator, plain_inputs());
  ASSERT_FALSE(unmade);
  EXPECT_NE(std::string(unmade.error().error.message()).find("Cannot write the output"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(there));
}

// -w

// Picks `count` lines of `input` by its field 2, from `seed`.
std::expected<WeightedSample, InputsFailure> pick(const fs::path& input, std::uint64_t count,
                                                  bool replace, std::uint64_t seed) {
  // The name given is "in.tsv" whatever file is read, so messages name that one. The generator is
  // new for each call, and equal seeds give equal picks.
  const std::vector<const PathChar*> paths = {input.c_str()};
  const std::vector<std::string> names = {"in.tsv"};
  SeededGenerator generator(seed);
  return sample_weighted(paths, names,
                         {.count = count, .replace = replace, .field = {.number = 2, .name = {}}},
                         generator, plain_inputs());
}

TEST_F(JobsTest, OneLineIsPickedWithItsShareOfTheWeight) {
  const fs::path input = write("in.tsv", "a\t1\nb\t2\nzero\t0\nc\t3\nd\t4\n");
  const std::vector<std::string> names = {"a", "b", "zero", "c", "d"};
  // Parallel to the names above. The sum is 10, so 10000 single picks should give about 1000,
  // 2000, 0, 3000 and 4000, and the picks with replacement five times as many.
  const std::vector<double> weights = {1, 2, 0, 3, 4};
  std::vector<double> counts(5), replaced(5);
  constexpr int kRuns = 10000;
  for (int seed = 0; seed < kRuns; ++seed) {
    auto one = pick(input, 1, false, seed);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->lines.size(), 1u);
    const auto at = std::find(names.begin(), names.end(),
                              one->lines[0].line.substr(0, one->lines[0].line.find('\t')));
    counts[at - names.begin()] += 1;
    // With replacement, five independent picks.
    auto five = pick(input, 5, true, seed);
    ASSERT_TRUE(five);
    ASSERT_EQ(five->lines.size(), 5u);
    for (const WeightedPick& p : five->lines) {
      replaced[std::find(names.begin(), names.end(), p.line.substr(0, p.line.find('\t'))) -
               names.begin()] += 1;
    }
  }
  std::vector<double> expected, expected_replaced;
  for (double w : weights) {
    expected.push_back(kRuns * w / 10);
    expected_replaced.push_back(5 * kRuns * w / 10);
  }
  // The line of weight 0 is left out of the statistic, so both of its counts are checked here. The
  // four other lines leave 3 degrees.
  EXPECT_EQ(counts[2], 0);
  EXPECT_EQ(replaced[2], 0);
  EXPECT_LT(chi_square(counts, expected), chi_square_bound(3));
  EXPECT_LT(chi_square(replaced, expected_replaced), chi_square_bound(3));
}

TEST_F(JobsTest, ThreeDistinctLinesComeWithTheChancesOfSuccessiveSampling) {
  const std::vector<double> w = {1, 2, 3, 4, 10};
  std::string lines;
  for (std::size_t i = 0; i < w.size(); ++i)
    lines += std::to_string(i) + "\t" + std::to_string(w[i]) + "\n";
  const fs::path input = write("in.tsv", lines);
  // Every ordered draw of 3: w_i/W * w_j/(W - w_i) * w_k/(W - w_i - w_j).
  const double total = std::accumulate(w.begin(), w.end(), 0.0);
  std::vector<double> inclusion(w.size()), first(w.size());
  for (std::size_t i = 0; i < w.size(); ++i) {
    for (std::size_t j = 0; j < w.size(); ++j) {
      for (std::size_t k = 0; k < w.size(); ++k) {
        // A line cannot be drawn twice, so 60 of the 125 triples remain.
        if (i == j || j == k || i == k) continue;
        const double p = w[i] / total * w[j] / (total - w[i]) * w[k] / (total - w[i] - w[j]);
        inclusion[i] += p;
        inclusion[j] += p;
        inclusion[k] += p;
        // Summed over the later draws, this comes back to the line's share of the weight, such as
        // 10/20 for the last line.
        first[i] += p;
      }
    }
  }
  constexpr int kRuns = 20000;
  std::vector<double> seen(w.size()), seen_first(w.size());
  for (int seed = 0; seed < kRuns; ++seed) {
    auto three = pick(input, 3, false, seed);
    ASSERT_TRUE(three);
    ASSERT_EQ(three->lines.size(), 3u);
    std::set<std::string> distinct;
    for (const WeightedPick& p : three->lines) {
      distinct.insert(p.line);
      // std::stoi stops at the tab, so it reads the line's number and not its weight.
      seen[std::stoi(p.line)] += 1;
    }
    EXPECT_EQ(distinct.size(), 3u);
    seen_first[std::stoi(three->lines[0].line)] += 1;
  }
  for (std::size_t i = 0; i < w.size(); ++i) {
    // A line is in a run's sample or not, so its count over the runs is binomial. The three picks
    // of one run depend on each other, so each line is held to its own deviation instead of a
    // chi-square over all five.
    const double sd = std::sqrt(kRuns * inclusion[i] * (1 - inclusion[i]));
    EXPECT_LT(std::abs(seen[i] - kRuns * inclusion[i]), 4.5 * sd) << "line " << i;
  }
  // The first comes by weight: the order is the draw's.
  std::vector<double> expected_first;
  for (double p : first) expected_first.push_back(kRuns * p);
  // Only one line per run comes first, so these counts do suit a chi-square, with about 1000,
  // 2000, 3000, 4000 and 10000 expected.
  EXPECT_LT(chi_square(seen_first, expected_first), chi_square_bound(4));
}

TEST_F(JobsTest, ALineOfWeightZeroIsNeverPicked) {
  const fs::path input = write("in.tsv", "z1\t0\na\t1e-300\nz2\t0.0\nb\t5\nz3\t-0\nc\t1e-400x\n");
  // The last weight is not a number: a file of good ones.
  const fs::path good = write("good.tsv", "z1\t0\na\t1e-300\nz2\t0.0\nb\t5\nz3\t-0\nz4\t1e-400\n");
  for (int seed = 0; seed < 200; ++seed) {
    // Ten lines are asked for and only two weigh more than 0, so fewer come back, without an
    // error. 1e-300 is tiny but still positive and has to be among them; 1e-400 is below the
    // smallest double and counts as 0.
    auto all = pick(good, 10, false, seed);
    ASSERT_TRUE(all);
    std::set<std::string> got;
    for (const WeightedPick& p : all->lines) got.insert(p.line.substr(0, p.line.find('\t')));
    EXPECT_EQ(got, (std::set<std::string>{"a", "b"}));
  }
  // The bad weight is on the last line, after lines that could be picked, and still fails the
  // whole call.
  EXPECT_FALSE(pick(input, 1, false, 1));
  // With replacement from lines that all weigh 0: none to pick.
  const fs::path zeros = write("zeros.tsv", "a\t0\nb\t0\n");
  auto none = pick(zeros, 2, true, 1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().error.message(), "No lines to pick from");
  // Weights whose sum no double holds: with replacement an error, distinct
  // picks need no sum.
  const fs::path huge = write("huge.tsv", "a\t1e308\nb\t1e308\nc\t1\n");
  // The two large weights are each finite, but their sum of 2e308 is not.
  auto overflowed = pick(huge, 2, true, 1);
  ASSERT_FALSE(overflowed);
  EXPECT_EQ(overflowed.error().error.message(),
            "The weights add up to more than a double holds (1.8e308)");
  auto heavy = pick(huge, 2, false, 1);
  ASSERT_TRUE(heavy);
  EXPECT_EQ(heavy->lines.size(), 2u);
  // With all weights 0, distinct picks give an empty sample, where picks with replacement give an
  // error.
  auto distinct = pick(zeros, 2, false, 1);
  ASSERT_TRUE(distinct);
  EXPECT_TRUE(distinct->lines.empty());
}

// The field brings its own tab, so a lone tab is an empty field and an empty string is a line
// without field 2.
struct BadWeightCase {
  std::string field;
  std::string message;  // after "in.tsv: line 3"
};

// Combines the scratch directory of JobsTest with a parameter, which a plain fixture does not
// have.
class BadWeightTest : public JobsTest, public ::testing::WithParamInterface<BadWeightCase> {};

TEST_P(BadWeightTest, IsOneErrorNamingTheInputLineAndField) {
  const fs::path input = write("in.tsv", "a\t1\nb\t2\nc" + GetParam().field + "\nd\t4\n");
  auto picked = pick(input, 2, false, 1);
  ASSERT_FALSE(picked);
  EXPECT_EQ(picked.error().error.message(), "in.tsv: line 3" + GetParam().message);
  EXPECT_EQ(picked.error().error.kind(), ErrorKind::InvalidData);
}

// The sign is judged by the text: -1e-400 rounds to zero and is still negative, though -0 passes
// as a weight of 0. A leading space, a plus sign and hex are refused, which std::strtod would
// accept. A number too large for a double is reported like a written inf.
INSTANTIATE_TEST_SUITE_P(
    Table, BadWeightTest,
    ::testing::Values(BadWeightCase{"\t-2", ": the weight in field 2 is negative: -2"},
                      BadWeightCase{"\t-1e-400", ": the weight in field 2 is negative: -1e-400"},
                      BadWeightCase{"\tabc", ": the weight in field 2 is not a number: abc"},
                      BadWeightCase{"\t", ": the weight in field 2 is not a number: "},
                      BadWeightCase{"\t 1", ": the weight in field 2 is not a number:  1"},
                      BadWeightCase{"\t+1", ": the weight in field 2 is not a number: +1"},
                      BadWeightCase{"\t1,5", ": the weight in field 2 is not a number: 1,5"},
                      BadWeightCase{"\t0x10", ": the weight in field 2 is not a number: 0x10"},
                      BadWeightCase{"\tinf", ": the weight in field 2 is not finite: inf"},
                      BadWeightCase{"\tnan", ": the weight in field 2 is not finite: nan"},
                      BadWeightCase{"\t1e999", ": the weight in field 2 is not finite: 1e999"},
                      BadWeightCase{"", " has no field 2"}));

TEST_F(JobsTest, AWeightFieldIsNamedByTheHeader) {
  const fs::path input = write("in.csv", "name,price\nx,0\ny,3\n");
  const std::vector<const PathChar*> paths = {input.c_str()};
  const std::vector<std::string> names = {"in.csv"};
  SeededGenerator generator(4);
  auto picked = sample_weighted(
      paths, names,
      {.count = 5, .header = true, .field = {.number = 0, .name = "price"}, .delimiter = ','},
      generator, plain_inputs());
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->header, "name,price");
  // Five picks are asked for, but x weighs 0, so y is the only line. The header comes back
  // separately and is not counted among the lines.
  ASSERT_EQ(picked->lines.size(), 1u);
  EXPECT_EQ(picked->lines[0].line, "y,3");
  SeededGenerator again(4);
  auto unknown = sample_weighted(
      paths, names,
      {.count = 5, .header = true, .field = {.number = 0, .name = "cost"}, .delimiter = ','}, again,
      plain_inputs());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().error.message(), "The header has no field named cost");
}

}  // namespace
}  // namespace tavrel
