// The pass that keeps its picks' bytes: binomial draws and the counts of picks
// with replacement against their exact distributions by chi-square, and the
// lines of distinct picks against a reference driven from the reservoirs.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "memory_file.h"
#include "src/sample/binomial.h"
#include "src/sample/samplers.h"
#include "tavrel/seeded.h"

namespace tavrel {
namespace {

using testing::FileLog;
using testing::MemoryFile;

// The chi-square statistic of `observed` against `expected` (same keys),
// cells of expected count below 5 pooled into one.
double chi_square(const std::map<std::uint64_t, double>& expected,
                  const std::map<std::uint64_t, std::uint64_t>& observed, int& cells) {
  double statistic = 0;
  double pooled_expected = 0;
  double pooled_observed = 0;
  cells = 0;
  for (const auto& [k, e] : expected) {
    const auto found = observed.find(k);
    const double o = found == observed.end() ? 0 : static_cast<double>(found->second);
    if (e < 5) {
      pooled_expected += e;
      pooled_observed += o;
      continue;
    }
    statistic += (o - e) * (o - e) / e;
    ++cells;
  }
  if (pooled_expected > 0) {
    statistic +=
        (pooled_observed - pooled_expected) * (pooled_observed - pooled_expected) / pooled_expected;
    ++cells;
  }
  return statistic;
}

// A bound the statistic of `cells` cells exceeds with chance about 1e-6
// (Wilson-Hilferty with z = 4.75).
double chi_square_bound(int cells) {
  const double df = cells - 1;
  const double t = 1 - 2 / (9 * df) + 4.75 * std::sqrt(2 / (9 * df));
  return df * t * t * t;
}

struct BinomialCase {
  const char* name;
  std::uint64_t n;
  std::uint64_t p_num;  // p = p_num / p_den
  std::uint64_t p_den;
  bool not_zero;
};

void PrintTo(const BinomialCase& c, std::ostream* out) { *out << c.name; }

class BinomialTest : public ::testing::TestWithParam<BinomialCase> {};

// Inversion (small means), the splits (large means), the flip past 1/2, and
// the draw that leaves out 0.
TEST_P(BinomialTest, MatchesItsDistribution) {
  const BinomialCase& c = GetParam();
  const double p = static_cast<double>(c.p_num) / static_cast<double>(c.p_den);
  const double q = static_cast<double>(c.p_den - c.p_num) / static_cast<double>(c.p_den);
  SeededGenerator generator(17);
  GeneratorDraws draws(generator);
  constexpr int kRuns = 200000;
  std::map<std::uint64_t, std::uint64_t> observed;
  for (int run = 0; run < kRuns; ++run) {
    const std::uint64_t k =
        c.not_zero ? binomial_not_zero(draws, c.n, p, q) : binomial(draws, c.n, p, q);
    ASSERT_LE(k, c.n);
    if (c.not_zero) {
      ASSERT_GE(k, 1u);
    }
    ++observed[k];
  }
  // The exact probabilities, from lgamma in long double.
  std::map<std::uint64_t, double> expected;
  const long double zero = std::pow(static_cast<long double>(q), static_cast<long double>(c.n));
  for (std::uint64_t k = c.not_zero ? 1 : 0; k <= c.n; ++k) {
    const long double log_p =
        std::lgamma(static_cast<long double>(c.n) + 1) -
        std::lgamma(static_cast<long double>(k) + 1) -
        std::lgamma(static_cast<long double>(c.n - k) + 1) +
        static_cast<long double>(k) * std::log(static_cast<long double>(p)) +
        static_cast<long double>(c.n - k) * std::log(static_cast<long double>(q));
    long double chance = std::exp(log_p);
    if (c.not_zero) chance /= 1 - zero;
    expected[k] = static_cast<double>(chance * kRuns);
  }
  int cells = 0;
  const double statistic = chi_square(expected, observed, cells);
  ASSERT_GE(cells, 3);
  EXPECT_LT(statistic, chi_square_bound(cells)) << cells << " cells";
}

const BinomialCase kBinomialCases[] = {
    {"SmallMean", 40, 3, 10, false},      {"SplitMean", 1000, 37, 100, false},
    {"FlippedSplit", 1000, 9, 10, false}, {"HugeN", 100000, 1, 200, false},
    {"NotZeroSmall", 12, 1, 20, true},    {"NotZeroLarge", 500, 1, 10, true},
};
INSTANTIATE_TEST_SUITE_P(Draws, BinomialTest, ::testing::ValuesIn(kBinomialCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The lines of a small file, of unequal lengths, and their weights.
const std::vector<std::string> kLines = {"a", "bbbbbbb", "cc", "", "ddddd", "e"};

std::string file_of(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\n";
  return bytes;
}

// Picks with replacement from the pass (one try of probing at most, then the
// counts), each line's count over many runs against the multinomial's
// marginal, weighted and uniform: 7 picks of 6 lines (uniform: each pick's
// line drawn before the pass; weighted: most lines' counts drawn as they
// are), and 2, so that runs of lines are skipped.
TEST(LargePass, CountsWithReplacementMatchTheirDistribution) {
  const std::string bytes = file_of(kLines);
  for (const std::uint64_t kCount : {std::uint64_t{7}, std::uint64_t{2}})
    for (Weighting weighting : {Weighting::kBytes, Weighting::kUniform}) {
      SCOPED_TRACE(::testing::Message()
                   << (weighting == Weighting::kBytes ? "weighted " : "uniform ") << kCount);
      constexpr int kRuns = 20000;
      // observed[line][count]
      std::vector<std::map<std::uint64_t, std::uint64_t>> observed(kLines.size());
      std::map<std::string, std::size_t> index;
      for (std::size_t i = 0; i < kLines.size(); ++i) index[kLines[i]] = i;
      SeededGenerator generator(3);
      GeneratorDraws draws(generator);
      const ProbePolicy policy{.page_size = bytes.size()};
      std::uint64_t passes = 0;
      for (int run = 0; run < kRuns; ++run) {
        Tavrel reader = Tavrel::from_file(std::make_unique<MemoryFile>(bytes)).value();
        SampleStats stats;
        const Lines lines =
            sample_file(reader, {.count = kCount, .weighting = weighting, .replace = true}, draws,
                        policy, stats)
                .value();
        ASSERT_EQ(lines.size(), kCount);
        passes += stats.sequential_pass;
        std::vector<std::uint64_t> counts(kLines.size());
        for (std::string_view line : lines) ++counts[index.at(std::string(line))];
        for (std::size_t i = 0; i < kLines.size(); ++i) ++observed[i][counts[i]];
      }
      EXPECT_EQ(passes, static_cast<std::uint64_t>(kRuns));
      double total = 0;
      for (const std::string& line : kLines) {
        total += weighting == Weighting::kBytes ? static_cast<double>(line.size() + 1) : 1;
      }
      for (std::size_t i = 0; i < kLines.size(); ++i) {
        const double p =
            (weighting == Weighting::kBytes ? static_cast<double>(kLines[i].size() + 1) : 1) /
            total;
        std::map<std::uint64_t, double> expected;
        for (std::uint64_t k = 0; k <= kCount; ++k) {
          const double ways = std::tgamma(kCount + 1.0) / std::tgamma(k + 1.0) /
                              std::tgamma(static_cast<double>(kCount - k) + 1);
          expected[k] = ways * std::pow(p, static_cast<double>(k)) *
                        std::pow(1 - p, static_cast<double>(kCount - k)) * kRuns;
        }
        int cells = 0;
        const double statistic = chi_square(expected, observed[i], cells);
        EXPECT_LT(statistic, chi_square_bound(cells)) << "line " << i;
      }
    }
}

// Uniform picks with replacement count the lines in one pass and draw their
// counts in a second: a file whose lines change in number between the two
// (here one LF more, or one fewer, in bytes of the same length) fails with an
// error that says so, whether the counts are drawn line by line (2 picks) or
// before the pass (5 of 6 lines), and the lines passed over are counted too.
TEST(LargePass, LinesChangingInNumberBetweenThePassesAreAnError) {
  const std::string bytes = file_of(kLines);
  std::string more = bytes;
  more[more.find("bbbbbbb") + 3] = '\n';
  std::string fewer = bytes;
  fewer[fewer.find("cc\n") + 2] = 'c';
  const ProbePolicy policy{.page_size = bytes.size()};
  for (const std::uint64_t count : {std::uint64_t{2}, std::uint64_t{5}}) {
    for (const auto& [changed, now] : {std::pair{more, 7}, std::pair{fewer, 5}}) {
      SCOPED_TRACE(::testing::Message() << count << " picks, " << now << " lines");
      const SampleRequest request{
          .count = count, .weighting = Weighting::kUniform, .replace = true};
      SeededGenerator generator(11);
      GeneratorDraws draws(generator);
      // The second pass begins with the second read of the whole file.
      auto plan = std::make_shared<FileLog>();
      {
        Tavrel reader = Tavrel::from_file(std::make_unique<MemoryFile>(bytes, plan)).value();
        SampleStats stats;
        ASSERT_TRUE(sample_file(reader, request, draws, policy, stats).has_value());
      }
      int call = -1;
      int firsts = 0;
      for (std::size_t i = 0; i < plan->reads.size() && call < 0; ++i) {
        if (plan->reads[i].offset == 0 && plan->reads[i].size == bytes.size() && ++firsts == 2) {
          call = static_cast<int>(i) + 1;  // call 0 measures
        }
      }
      ASSERT_GT(call, 0);
      SeededGenerator again(11);
      GeneratorDraws same(again);
      auto file = std::make_unique<MemoryFile>(bytes);
      file->rewrite_at(call, changed);
      Tavrel reader = Tavrel::from_file(std::move(file)).value();
      SampleStats stats;
      const auto got = sample_file(reader, request, same, policy, stats);
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(render(got.error()),
                "Custom { kind: UnexpectedEof, error: \"The file changed while it was read: it "
                "held 6 lines when they were counted, and " +
                    std::to_string(now) + " when they were picked\" }");
    }
  }
}

// The order of picks with replacement from the pass is shuffled: the first
// pick is as likely any line's as a single pick is (here of two lines of one
// weight, whose counts come out in file order before the shuffle).
TEST(LargePass, PicksWithReplacementComeOutInRandomOrder) {
  const std::string bytes = "x\ny\n";
  SeededGenerator generator(5);
  GeneratorDraws draws(generator);
  int first_x = 0;
  constexpr int kRuns = 4000;
  for (int run = 0; run < kRuns; ++run) {
    Tavrel reader = Tavrel::from_file(std::make_unique<MemoryFile>(bytes)).value();
    SampleStats stats;
    const Lines lines = sample_file(reader, {.count = 50, .replace = true}, draws,
                                    {.page_size = bytes.size()}, stats)
                            .value();
    first_x += lines[0] == "x";
  }
  EXPECT_NEAR(first_x, kRuns / 2, 4.75 * std::sqrt(kRuns / 4.0));
}

// The lines of distinct picks as the reservoir over the file's lines gives
// them, for a table of seeds and counts: the probing's one try (an offset,
// kept when it starts a line, uniform, or the line it lies in, weighted),
// then the reservoir of the rest over the lines not probed, its slots read as
// the lines they hold. This is the pass that read the picks again; the arena
// must give the same lines in the same order.
TEST(LargePass, DistinctPicksAreThoseOfTheReservoir) {
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i) lines.push_back(std::string(1 + i * 7 % 11, 'a' + i % 26));
  const std::string bytes = file_of(lines);
  std::vector<std::uint64_t> starts;
  std::uint64_t at = 0;
  for (const std::string& line : lines) {
    starts.push_back(at);
    at += line.size() + 1;
  }
  for (Weighting weighting : {Weighting::kUniform, Weighting::kBytes}) {
    for (std::uint64_t count : {1u, 5u, 39u, 40u, 100u}) {
      for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE("count " + std::to_string(count) + ", seed " + std::to_string(seed));
        const SampleRequest request{.count = count, .weighting = weighting};
        // The reference.
        SeededGenerator generator(seed);
        GeneratorDraws draws(generator);
        std::vector<std::string> expected;
        const std::uint64_t origin = draws.below(bytes.size());
        std::size_t probed = lines.size();
        for (std::size_t i = 0; i < lines.size(); ++i) {
          const bool hit = weighting == Weighting::kUniform
                               ? origin == starts[i]
                               : origin >= starts[i] && origin <= starts[i] + lines[i].size();
          if (hit) probed = i;
        }
        if (probed < lines.size()) expected.push_back(lines[probed]);
        if (expected.size() < count) {
          SampleRequest rest = request;
          rest.count = count - expected.size();
          AnyReservoir reservoir = reservoir_for(rest, draws);
          Reservoir& r = as_reservoir(reservoir);
          std::vector<std::size_t> held;
          for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i == probed) continue;
            const std::span<const std::size_t> taken = r.offer(lines[i].size() + 1).value();
            for (std::size_t slot : taken) {
              if (held.size() <= slot) held.resize(slot + 1);
              held[slot] = i;
            }
          }
          const Table<std::size_t> order = r.order().value();
          for (std::size_t slot : order) expected.push_back(lines[held[slot]]);
        }
        // The sampler.
        SeededGenerator again(seed);
        GeneratorDraws its_draws(again);
        Tavrel reader = Tavrel::from_file(std::make_unique<MemoryFile>(bytes)).value();
        SampleStats stats;
        const Lines got =
            sample_file(reader, request, its_draws, {.page_size = bytes.size()}, stats).value();
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), expected);
      }
    }
  }
}

}  // namespace
}  // namespace tavrel
