// The reservoirs driven directly, one weight offered per line: the ordered picks
// of each kind and count against their exact probabilities, and the pairs of
// weighted picks over many seeds, the weighted jumps at their edges,
// may_take_next() never false for a line that then takes a slot, and the
// lines a reservoir says it passes over being lines that take none.
#include "src/sample/reservoirs.h"
#include "chi_square.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "src/sample/draws.h"
#include "tavrel/seeded.h"

namespace tavrel {
namespace {

using testing::critical_value;

enum class Kind { kUniform, kKeys, kJumpKeys, kReplaced, kWeightedReplaced };

struct ReservoirCase {
  const char* name;
  Kind kind;
  std::uint64_t count;
  std::vector<std::uint64_t> weights;
};

void PrintTo(const ReservoirCase& c, std::ostream* out) { *out << c.name; }

// A line of weight 1 first, one heavy line and unequal others. The uniform
// reservoirs get the same weights, which they must not heed.
const std::vector<std::uint64_t> kSkewed = {1, 9, 2, 5, 21, 1};
// Few enough lines that every order of all of them is drawn often, weighted
// too: the rarest, lightest first, has probability 1/198.
const std::vector<std::uint64_t> kFour = {1, 6, 2, 3};
// Enough lines past the first few for slots to be taken again and again.
const std::vector<std::uint64_t> kTwelve = {1, 9, 2, 5, 21, 1, 1, 9, 2, 5, 21, 1};

const ReservoirCase kCases[] = {
    {"Uniform1of6", Kind::kUniform, 1, kSkewed},
    {"Uniform2of6", Kind::kUniform, 2, kSkewed},
    {"Uniform3of12", Kind::kUniform, 3, kTwelve},
    {"UniformAll6", Kind::kUniform, 6, kSkewed},
    {"Uniform9of6", Kind::kUniform, 9, kSkewed},
    {"Uniform0", Kind::kUniform, 0, kSkewed},
    {"Keys1of6", Kind::kKeys, 1, kSkewed},
    {"Keys2of6", Kind::kKeys, 2, kSkewed},
    {"KeysAll4", Kind::kKeys, 4, kFour},
    {"Keys7of4", Kind::kKeys, 7, kFour},
    {"Keys0", Kind::kKeys, 0, kSkewed},
    {"JumpKeys1of6", Kind::kJumpKeys, 1, kSkewed},
    {"JumpKeys2of6", Kind::kJumpKeys, 2, kSkewed},
    {"JumpKeys2of12", Kind::kJumpKeys, 2, kTwelve},
    {"JumpKeysAll4", Kind::kJumpKeys, 4, kFour},
    {"JumpKeys7of4", Kind::kJumpKeys, 7, kFour},
    {"JumpKeys0", Kind::kJumpKeys, 0, kSkewed},
    {"Replaced1of6", Kind::kReplaced, 1, kSkewed},
    {"Replaced2of12", Kind::kReplaced, 2, kTwelve},
    {"Replaced3of6", Kind::kReplaced, 3, kSkewed},
    {"Replaced0", Kind::kReplaced, 0, kSkewed},
    {"WeightedReplaced1of6", Kind::kWeightedReplaced, 1, kSkewed},
    {"WeightedReplaced2of6", Kind::kWeightedReplaced, 2, kSkewed},
    {"WeightedReplaced3of4", Kind::kWeightedReplaced, 3, kFour},
    {"WeightedReplaced0", Kind::kWeightedReplaced, 0, kSkewed},
};

// The lines of the slots order() gives, in its order.
using Outcome = std::vector<std::size_t>;

// What an outcome holds for a slot no line took.
constexpr std::size_t kNoLine = std::numeric_limits<std::size_t>::max();

// The exact probability of every ordered outcome, the picks drawn one after
// another: each line by its share of the weight of the lines not yet picked
// (distinct picks) or of all the lines (with replacement).
std::map<Outcome, double> exact_outcomes(const ReservoirCase& c) {
  const bool uniform = c.kind == Kind::kUniform || c.kind == Kind::kReplaced;
  const bool distinct =
      c.kind == Kind::kUniform || c.kind == Kind::kKeys || c.kind == Kind::kJumpKeys;
  const std::size_t lines = c.weights.size();
  std::vector<double> weight;
  for (std::uint64_t w : c.weights) weight.push_back(uniform ? 1.0 : static_cast<double>(w));
  double total = 0;
  for (double w : weight) total += w;
  const std::size_t picks =
      distinct ? std::min<std::size_t>(c.count, lines) : static_cast<std::size_t>(c.count);
  std::map<Outcome, double> p;
  Outcome outcome;
  std::vector<bool> picked(lines);
  auto extend = [&](auto& self, double probability, double left) -> void {
    if (outcome.size() == picks) {
      p[outcome] = probability;
      return;
    }
    for (std::size_t i = 0; i < lines; ++i) {
      if (picked[i]) continue;
      outcome.push_back(i);
      picked[i] = distinct;
      self(self, probability * weight[i] / left, distinct ? left - weight[i] : left);
      picked[i] = false;
      outcome.pop_back();
    }
  };
  extend(extend, 1.0, total);
  return p;
}

std::unique_ptr<Reservoir> make_reservoir(const ReservoirCase& c, Draws& draws) {
  switch (c.kind) {
    case Kind::kUniform:
      return std::make_unique<UniformReservoir>(c.count, draws);
    case Kind::kKeys:
      return std::make_unique<KeyReservoir>(c.count, draws);
    case Kind::kJumpKeys:
      return std::make_unique<JumpKeyReservoir>(c.count, draws);
    case Kind::kReplaced:
      return std::make_unique<IndependentSamplers>(c.count, true, draws);
    case Kind::kWeightedReplaced:
      return std::make_unique<IndependentSamplers>(c.count, false, draws);
  }
  return nullptr;
}

class ReservoirDistribution : public ::testing::TestWithParam<ReservoirCase> {};

TEST_P(ReservoirDistribution, MatchesTheExactProbabilities) {
  const ReservoirCase& c = GetParam();
  SeededGenerator generator(20261221);
  GeneratorDraws draws(generator);
  const std::map<Outcome, double> p = exact_outcomes(c);
  constexpr int kRuns = 30000;
  std::map<Outcome, int> seen;
  for (int run = 0; run < kRuns; ++run) {
    std::unique_ptr<Reservoir> reservoir = make_reservoir(c, draws);
    ASSERT_TRUE(reservoir->reserve().has_value());
    std::vector<std::size_t> line_in_slot;
    for (std::size_t line = 0; line < c.weights.size(); ++line) {
      const bool may_take = reservoir->may_take_next();
      const auto taken = reservoir->offer(c.weights[line]);
      ASSERT_TRUE(taken.has_value());
      // The splitter holds no bytes of a line may_take_next() turns away.
      ASSERT_TRUE(may_take || taken->empty()) << "line " << line << " of run " << run;
      for (std::size_t slot : *taken) {
        ASSERT_LT(slot, c.count);
        if (slot >= line_in_slot.size()) line_in_slot.resize(slot + 1, kNoLine);
        line_in_slot[slot] = line;
      }
    }
    const auto order = reservoir->order();
    ASSERT_TRUE(order.has_value());
    Outcome outcome;
    for (std::size_t slot : *order) {
      outcome.push_back(slot < line_in_slot.size() ? line_in_slot[slot] : kNoLine);
    }
    ++seen[outcome];
  }
  EXPECT_EQ(seen.size(), p.size()) << "an outcome that cannot happen happened";
  for (const auto& [outcome, times] : seen) EXPECT_TRUE(p.contains(outcome)) << times << " times";
  if (p.size() == 1) return;
  double chi_square = 0;
  for (const auto& [outcome, probability] : p) {
    const double expected = kRuns * probability;
    const auto it = seen.find(outcome);
    const double observed = it == seen.end() ? 0 : it->second;
    chi_square += (observed - expected) * (observed - expected) / expected;
  }
  EXPECT_LT(chi_square, critical_value(static_cast<double>(p.size() - 1)));
}

INSTANTIATE_TEST_SUITE_P(Reservoirs, ReservoirDistribution, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The lines of the slots order() gives, in its order, with `weights` offered
// one by one.
Outcome picks_of(Reservoir& reservoir, const std::vector<std::uint64_t>& weights) {
  std::vector<std::size_t> line_in_slot;
  for (std::size_t line = 0; line < weights.size(); ++line) {
    const auto taken = reservoir.offer(weights[line]);
    EXPECT_TRUE(taken.has_value());
    if (!taken) return {};
    for (std::size_t slot : *taken) {
      if (slot >= line_in_slot.size()) line_in_slot.resize(slot + 1, kNoLine);
      line_in_slot[slot] = line;
    }
  }
  const auto order = reservoir.order();
  EXPECT_TRUE(order.has_value());
  Outcome outcome;
  if (!order) return outcome;
  for (std::size_t slot : *order) {
    outcome.push_back(slot < line_in_slot.size() ? line_in_slot[slot] : kNoLine);
  }
  return outcome;
}

struct InclusionCase {
  const char* name;
  Kind kind;  // kKeys or kJumpKeys
  std::vector<std::uint64_t> weights;
};

void PrintTo(const InclusionCase& c, std::ostream* out) { *out << c.name; }

class WeightedInclusion : public ::testing::TestWithParam<InclusionCase> {};

// Two distinct weighted picks, a seed of their own for each run: how often
// each pair of lines is the sample, against its exact probability, the
// ordered outcomes of successive sampling enumerated and summed by pair.
TEST_P(WeightedInclusion, MatchesTheExactProbabilityOfEachPair) {
  const InclusionCase& c = GetParam();
  std::map<Outcome, double> p;
  for (const auto& [ordered, probability] : exact_outcomes({c.name, Kind::kKeys, 2, c.weights})) {
    p[{std::min(ordered[0], ordered[1]), std::max(ordered[0], ordered[1])}] += probability;
  }
  constexpr int kRuns = 100000;
  std::map<Outcome, int> seen;
  for (int run = 0; run < kRuns; ++run) {
    SeededGenerator generator(20270104 + static_cast<std::uint64_t>(run));
    GeneratorDraws draws(generator);
    std::unique_ptr<Reservoir> reservoir = make_reservoir({c.name, c.kind, 2, c.weights}, draws);
    Outcome pair = picks_of(*reservoir, c.weights);
    ASSERT_EQ(pair.size(), 2u);
    std::sort(pair.begin(), pair.end());
    ++seen[pair];
  }
  for (const auto& [pair, times] : seen) EXPECT_TRUE(p.contains(pair)) << times << " times";
  double chi_square = 0;
  for (const auto& [pair, probability] : p) {
    const double expected = kRuns * probability;
    const auto it = seen.find(pair);
    const double observed = it == seen.end() ? 0 : it->second;
    chi_square += (observed - expected) * (observed - expected) / expected;
  }
  EXPECT_LT(chi_square, critical_value(static_cast<double>(p.size() - 1)));
}

// Ten lines, 45 pairs: a heavy line, several of weight 1 (the rarest pair,
// two of them, has probability 1/3240), and runs of light lines between the
// heavier ones for the jumps to cross.
const std::vector<std::uint64_t> kTen = {3, 1, 40, 2, 7, 1, 12, 5, 1, 9};
// Lines of weight 1 around two heavy ones: jumps of a few lines.
const std::vector<std::uint64_t> kLightAround = {1, 1, 1, 30, 1, 1, 1, 1, 30, 1, 1, 1};

const InclusionCase kInclusionCases[] = {
    {"Keys10", Kind::kKeys, kTen},
    {"JumpKeys10", Kind::kJumpKeys, kTen},
    {"Keys12LightAround", Kind::kKeys, kLightAround},
    {"JumpKeys12LightAround", Kind::kJumpKeys, kLightAround},
};

INSTANTIATE_TEST_SUITE_P(Reservoirs, WeightedInclusion, ::testing::ValuesIn(kInclusionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The exact chance that each line is among `count` distinct weighted picks:
// all of them or none where the count says so, a line's share of the weight
// for one pick, and for two, its share plus the chance that it is second,
// w_i sum over j != i of w_j / (W (W - w_j)).
std::vector<double> inclusion(const std::vector<std::uint64_t>& weights, std::uint64_t count) {
  const std::size_t lines = weights.size();
  if (count == 0 || count >= lines) return std::vector<double>(lines, count == 0 ? 0.0 : 1.0);
  double total = 0;
  for (std::uint64_t w : weights) total += static_cast<double>(w);
  double second = 0;  // sum over j of w_j / (W (W - w_j))
  for (std::uint64_t w : weights) {
    const auto wj = static_cast<double>(w);
    second += wj / (total * (total - wj));
  }
  std::vector<double> p;
  for (std::uint64_t w : weights) {
    const auto wi = static_cast<double>(w);
    const double first = wi / total;
    p.push_back(count == 1 ? first : first + wi * (second - wi / (total * (total - wi))));
  }
  return p;
}

// N lines of weight `light`, with one of weight `heavy` first or last.
std::vector<std::uint64_t> one_among(std::uint64_t heavy, std::size_t n, std::uint64_t light,
                                     bool first) {
  std::vector<std::uint64_t> weights(n, light);
  weights.insert(first ? weights.begin() : weights.end(), heavy);
  return weights;
}

struct EdgeCase {
  const char* name;
  std::uint64_t count;  // 0, 1 or 2, or at least the lines' number
  std::vector<std::uint64_t> weights;
  int runs;
};

void PrintTo(const EdgeCase& c, std::ostream* out) { *out << c.name; }

class JumpKeyEdges : public ::testing::TestWithParam<EdgeCase> {};

// Each line, or each run of lines of one weight in pieces of at most a
// sixteenth of them, is picked as often as its exact inclusion says, within
// five standard deviations of the binomial (which bound those of distinct
// picks, whose lines' inclusions are negatively correlated), and exactly
// always or never where that is 1 or 0. The slots hold distinct lines, as
// many as the count or the lines allow.
TEST_P(JumpKeyEdges, PicksEachLineAsOftenAsItsInclusionSays) {
  const EdgeCase& c = GetParam();
  const std::vector<double> p = inclusion(c.weights, c.count);
  const std::size_t piece = std::max<std::size_t>(1, c.weights.size() / 16);
  std::vector<std::size_t> cell_of;
  for (std::size_t line = 0, length = 0; line < c.weights.size(); ++line, ++length) {
    const bool same = line > 0 && c.weights[line] == c.weights[line - 1] && length < piece;
    if (!same) length = 0;
    cell_of.push_back(line == 0 ? 0 : cell_of.back() + (same ? 0 : 1));
  }
  std::vector<int> picked(cell_of.back() + 1);
  for (int run = 0; run < c.runs; ++run) {
    SeededGenerator generator(5000 + static_cast<std::uint64_t>(run));
    GeneratorDraws draws(generator);
    JumpKeyReservoir reservoir(c.count, draws);
    Outcome outcome = picks_of(reservoir, c.weights);
    ASSERT_EQ(outcome.size(), std::min<std::size_t>(c.count, c.weights.size()));
    std::sort(outcome.begin(), outcome.end());
    ASSERT_TRUE(std::adjacent_find(outcome.begin(), outcome.end()) == outcome.end());
    for (std::size_t line : outcome) {
      ASSERT_LT(line, c.weights.size());
      ++picked[cell_of[line]];
    }
  }
  std::vector<double> expected(picked.size());
  std::vector<double> variance(picked.size());
  for (std::size_t line = 0; line < p.size(); ++line) {
    expected[cell_of[line]] += c.runs * p[line];
    variance[cell_of[line]] += c.runs * p[line] * (1 - p[line]);
  }
  for (std::size_t cell = 0; cell < picked.size(); ++cell) {
    EXPECT_NEAR(picked[cell], expected[cell], 5 * std::sqrt(variance[cell]) + 1e-9)
        << "the lines of cell " << cell;
  }
}

const EdgeCase kEdgeCases[] = {
    {"OneLine", 1, {1}, 100},
    {"OneLineOfAHundredMegabytes", 3, {100'000'000}, 100},
    {"MoreThanTheLines", 5, {3, 1, 2}, 100},
    {"NoPicks", 0, {3, 1, 2}, 100},
    {"OneOfEqualLines", 1, std::vector<std::uint64_t>(8, 1), 20000},
    {"TwoOfEqualLines", 2, std::vector<std::uint64_t>(8, 1), 20000},
    // A line far heavier than the rest: always picked, the others by turns.
    {"OneHugeAmongLight", 1, {1, 1, std::uint64_t{1} << 40, 1, 1}, 1000},
    {"TwoWithAHugeAmongLight", 2, {1, 1, std::uint64_t{1} << 40, 1, 1}, 20000},
    // Weights near the top of 64 bits, whose keys' jumps are far under one byte.
    {"HugeAtBothEnds", 1, {std::uint64_t{1} << 62, 1, 1, std::uint64_t{1} << 62}, 20000},
    {"TwoOfHugeLines", 2, std::vector<std::uint64_t>(5, std::uint64_t{1} << 61), 20000},
    // A heavy line and 2^16 lines of 1 byte, a total where the jumps run long:
    // picked first or last alike.
    {"HeavyBeforeManyBytes", 2, one_among(1 << 16, 1 << 16, 1, true), 2000},
    {"HeavyAfterManyBytes", 2, one_among(1 << 16, 1 << 16, 1, false), 2000},
    {"OneAfterManyBytes", 1, one_among(1 << 16, 1 << 16, 1, false), 2000},
};

INSTANTIATE_TEST_SUITE_P(Reservoirs, JumpKeyEdges, ::testing::ValuesIn(kEdgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct HugeCase {
  const char* name;
  std::uint64_t count;
  std::uint64_t lines;  // of 1 byte each
};

void PrintTo(const HugeCase& c, std::ostream* out) { *out << c.name; }

class JumpKeyTotals : public ::testing::TestWithParam<HugeCase> {};

// Lines of 1 byte, as many as 1 GiB, 1 PiB or 1 EiB holds, passed over by
// the bytes the reservoir names, so that only the lines that take a slot are
// offered: the keys come near 0 (about -1 / lines), where a key or its
// chance to pass the smallest that lost its digits to rounding would skew
// the jumps. The lines picked are uniform: their sixteenths of the lines
// each hold a sixteenth of the picks, by chi-square over many seeds.
TEST_P(JumpKeyTotals, PicksUniformLinesAmongLinesOfOneByte) {
  const HugeCase& c = GetParam();
  constexpr int kRuns = 20000;
  constexpr int kCells = 16;
  std::vector<int> seen(kCells);
  for (int run = 0; run < kRuns; ++run) {
    SeededGenerator generator(777 + static_cast<std::uint64_t>(run));
    GeneratorDraws draws(generator);
    JumpKeyReservoir reservoir(c.count, draws);
    std::vector<std::uint64_t> line_in_slot(c.count);
    for (std::uint64_t line = 0; line < c.lines;) {
      const std::uint64_t passed = std::min(reservoir.bytes_passed_over(), c.lines - line);
      if (passed > 0) {
        reservoir.pass_over(passed, passed);
        line += passed;
        continue;
      }
      const auto taken = reservoir.offer(1);
      ASSERT_TRUE(taken.has_value());
      for (std::size_t slot : *taken) line_in_slot[slot] = line;
      ++line;
    }
    for (std::uint64_t line : line_in_slot) ++seen[line / (c.lines / kCells)];
  }
  const double expected = static_cast<double>(kRuns * c.count) / kCells;
  double chi_square = 0;
  for (int times : seen) chi_square += (times - expected) * (times - expected) / expected;
  EXPECT_LT(chi_square, critical_value(kCells - 1));
}

const HugeCase kHugeCases[] = {
    {"OneOfAGibibyte", 1, std::uint64_t{1} << 30},  {"TenOfAGibibyte", 10, std::uint64_t{1} << 30},
    {"OneOfAPebibyte", 1, std::uint64_t{1} << 50},  {"TwoOfAPebibyte", 2, std::uint64_t{1} << 50},
    {"OneOfAnExbibyte", 1, std::uint64_t{1} << 60},
};

INSTANTIATE_TEST_SUITE_P(Reservoirs, JumpKeyTotals, ::testing::ValuesIn(kHugeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Where every line is kept, the jumps never start: the keys are those of
// KeyReservoir from the same draws, and so is the order.
TEST(JumpKeyReservoirTest, KeepingEveryLineOrdersThemAsKeyReservoirDoes) {
  for (std::uint64_t seed = 1; seed <= 50; ++seed) {
    SeededGenerator a(seed);
    SeededGenerator b(seed);
    GeneratorDraws draws_a(a);
    GeneratorDraws draws_b(b);
    KeyReservoir keys(kSkewed.size(), draws_a);
    JumpKeyReservoir jumps(kSkewed.size(), draws_b);
    EXPECT_EQ(picks_of(jumps, kSkewed), picks_of(keys, kSkewed)) << seed;
  }
}

enum class Passing { kUniform, kCountedUniform, kCountedWeighted, kJumpKeys };

struct PassingCase {
  const char* name;
  Passing kind;
  std::uint64_t count;
};

void PrintTo(const PassingCase& c, std::ostream* out) { *out << c.name; }

class PassingOver : public ::testing::TestWithParam<PassingCase> {};

// Lines of weights 1 to 7 in turn, and the reservoir of the case over them.
std::vector<std::uint64_t> passing_weights() {
  std::vector<std::uint64_t> weights;
  for (std::size_t i = 0; i < 5000; ++i) weights.push_back(1 + i % 7);
  return weights;
}

std::unique_ptr<Reservoir> make_passing(const PassingCase& c, Draws& draws,
                                        const std::vector<std::uint64_t>& weights) {
  std::uint64_t bytes = 0;
  for (std::uint64_t w : weights) bytes += w;
  switch (c.kind) {
    case Passing::kUniform:
      return std::make_unique<UniformReservoir>(c.count, draws);
    case Passing::kCountedUniform:
      return std::make_unique<CountedPicks>(c.count, weights.size(), true, draws);
    case Passing::kCountedWeighted:
      return std::make_unique<CountedPicks>(c.count, bytes, false, draws);
    case Passing::kJumpKeys:
      return std::make_unique<JumpKeyReservoir>(c.count, draws);
  }
  return nullptr;
}

// The line in each slot and the order, with the lines the reservoir passes
// over counted as such when `pass` is set, and each offered otherwise; and
// how many lines were passed over.
std::pair<Outcome, std::uint64_t> drive(const PassingCase& c, std::uint64_t seed, bool pass) {
  SeededGenerator generator(seed);
  GeneratorDraws draws(generator);
  const std::vector<std::uint64_t> weights = passing_weights();
  std::unique_ptr<Reservoir> reservoir = make_passing(c, draws, weights);
  EXPECT_TRUE(reservoir->reserve().has_value());
  std::vector<std::size_t> line_in_slot;
  std::uint64_t passed = 0;
  for (std::size_t line = 0; line < weights.size();) {
    const std::uint64_t over = pass ? reservoir->lines_passed_over() : 0;
    const std::uint64_t bytes_over = pass ? reservoir->bytes_passed_over() : 0;
    // The lines it names, or those that end within the bytes it names.
    std::uint64_t lines = std::min<std::uint64_t>(over, weights.size() - line);
    std::uint64_t bytes = 0;
    for (std::uint64_t i = 0; i < lines; ++i) bytes += weights[line + i];
    while (over == 0 && line + lines < weights.size() &&
           bytes + weights[line + lines] <= bytes_over) {
      bytes += weights[line + lines++];
    }
    if (lines > 0) {
      reservoir->pass_over(lines, bytes);
      line += lines;
      passed += lines;
      continue;
    }
    const auto taken = reservoir->offer(weights[line]);
    EXPECT_TRUE(taken.has_value());
    for (std::size_t slot : *taken) {
      if (slot >= line_in_slot.size()) line_in_slot.resize(slot + 1, kNoLine);
      line_in_slot[slot] = line;
    }
    ++line;
  }
  if (auto* counted = dynamic_cast<CountedPicks*>(reservoir.get())) {
    EXPECT_TRUE(counted->total_met());
  }
  const auto order = reservoir->order();
  EXPECT_TRUE(order.has_value());
  Outcome outcome;
  for (std::size_t slot : *order) {
    outcome.push_back(slot < line_in_slot.size() ? line_in_slot[slot] : kNoLine);
  }
  return {outcome, passed};
}

// Passing over the lines a reservoir names, by their number or by their
// bytes, changes nothing it picks, nor the draws after: they are lines that
// take no slot and draw nothing. And it passes over most lines where the
// picks are few.
TEST_P(PassingOver, GivesThePicksOfOfferingEveryLine) {
  const PassingCase& c = GetParam();
  std::uint64_t passed = 0;
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    const auto offered = drive(c, seed, false);
    const auto passing = drive(c, seed, true);
    EXPECT_EQ(passing.first, offered.first);
    EXPECT_EQ(offered.second, 0u);
    passed += passing.second;
  }
  if (c.kind != Passing::kCountedWeighted && c.count <= 10) {
    EXPECT_GT(passed, 20u * 5000u * 9 / 10);
  }
}

const PassingCase kPassingCases[] = {
    {"Uniform3", Passing::kUniform, 3},
    {"Uniform10", Passing::kUniform, 10},
    {"Uniform4000", Passing::kUniform, 4000},
    {"Uniform0", Passing::kUniform, 0},
    {"CountedUniform1", Passing::kCountedUniform, 1},
    {"CountedUniform10", Passing::kCountedUniform, 10},
    {"CountedUniform20000", Passing::kCountedUniform, 20000},
    {"CountedWeighted10", Passing::kCountedWeighted, 10},
    {"JumpKeys1", Passing::kJumpKeys, 1},
    {"JumpKeys10", Passing::kJumpKeys, 10},
    {"JumpKeys4000", Passing::kJumpKeys, 4000},
    {"JumpKeys0", Passing::kJumpKeys, 0},
};

INSTANTIATE_TEST_SUITE_P(Reservoirs, PassingOver, ::testing::ValuesIn(kPassingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A count of lines passes over all of them, and counts them.
TEST(LineCountTest, CountsTheLinesItPassesOver) {
  LineCount count;
  ASSERT_GT(count.lines_passed_over(), std::uint64_t{1} << 62);
  count.pass_over(7, 100);
  (void)count.offer(3);
  count.pass_over(5, 9);
  EXPECT_EQ(count.lines(), 13u);
}

}  // namespace
}  // namespace tavrel
