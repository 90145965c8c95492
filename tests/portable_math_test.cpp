// The samplers' own logarithms and exponentials against the C library's, in
// units of the last place: at the edges of their ranges and reductions, over
// the values the samplers feed them, and exact where the result is 0 or 1.
#include "src/sample/portable_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "src/sample/draws.h"
#include "tavrel/seeded.h"

namespace tavrel {
namespace {

// A double's bits as an integer ordered as the doubles are: the negatives
// mirrored below zero, so that -0 and +0 meet and neighbours, subnormal or
// not, differ by 1.
std::int64_t ordered(double x) {
  const auto bits = std::bit_cast<std::int64_t>(x);
  return bits < 0 ? std::numeric_limits<std::int64_t>::min() - bits : bits;
}

// How many doubles apart `got` is from `want`; a `want` of 0 allows no other.
std::uint64_t ulps(double got, double want) {
  if (want == 0) return got == 0 ? 0 : std::numeric_limits<std::uint64_t>::max();
  const auto a = static_cast<std::uint64_t>(ordered(got));
  const auto b = static_cast<std::uint64_t>(ordered(want));
  return ordered(got) >= ordered(want) ? a - b : b - a;
}

struct Function {
  const char* name;
  double (*portable)(double);
  double (*reference)(double);
  std::uint64_t most_ulps;
};

// The bounds hold with a margin of one: over 4 million unit draws and ln(u) / k
// the largest errors measured were 3 ULP for ln (just below 1/sqrt 2, where
// the exponent's ln 2 cancels most of the series), 3 for ln_one_minus, 1
// for exp and 2 for one_minus_exp (just above ln 2, through exp).
const Function kLn = {"ln", [](double x) { return portable::ln(x); },
                      [](double x) { return std::log(x); }, 4};
const Function kLnOneMinus = {"ln_one_minus", [](double w) { return portable::ln_one_minus(w); },
                              [](double w) { return std::log1p(-w); }, 4};
const Function kExp = {"exp", [](double x) { return portable::exp(x); },
                       [](double x) { return std::exp(x); }, 2};
// 1 - e^-c, the chance that a line passes the smallest key kept.
const Function kOneMinusExp = {"one_minus_exp", [](double c) { return portable::one_minus_exp(c); },
                               [](double c) { return -std::expm1(-c); }, 3};

struct MathCase {
  const Function& function;
  double x;
};

const MathCase kCases[] = {
    // ln: subnormals, the smallest normal, the smallest unit draw, both sides
    // of the split at 1/sqrt 2 and of 1, and up to the largest double.
    {kLn, 0x1p-1074},
    {kLn, 0x1p-1030},
    {kLn, 0x1.fffffffffffffp-1023},
    {kLn, 0x1p-1022},
    {kLn, 1e-300},
    {kLn, 0x1p-53},
    {kLn, 0.1},
    {kLn, 0.5},
    {kLn, 0x1.6a09e667f3bccp-1},
    {kLn, 0.7071067811865476},
    {kLn, 1 - 0x1p-53},
    {kLn, 1},
    {kLn, 1 + 0x1p-52},
    {kLn, 1.4142135623730951},
    {kLn, 2},
    {kLn, 10},
    {kLn, 1e300},
    {kLn, std::numeric_limits<double>::max()},
    // ln_one_minus: tiny w, both sides of 0.5 where it switches to ln(1 - w),
    // and the largest unit draw below 1.
    {kLnOneMinus, 0},
    {kLnOneMinus, 0x1p-1074},
    {kLnOneMinus, 1e-300},
    {kLnOneMinus, 1e-16},
    {kLnOneMinus, 0x1p-53},
    {kLnOneMinus, 1e-8},
    {kLnOneMinus, 0.25},
    {kLnOneMinus, 0.4999999},
    {kLnOneMinus, 0x1.fffffffffffffp-2},
    {kLnOneMinus, 0.5},
    {kLnOneMinus, 0.75},
    {kLnOneMinus, 1 - 0x1p-53},
    // exp: tiny x, both sides of -ln 2 / 2 where the reduction's n changes,
    // the first subnormal results, the smallest, and those that round to 0.
    {kExp, 0},
    {kExp, -0x1p-1074},
    {kExp, -1e-300},
    {kExp, -1e-16},
    {kExp, -0.34657},
    {kExp, -0.34657359027997264},
    {kExp, -0.3465735902799727},
    {kExp, -0.5},
    {kExp, -1},
    {kExp, -10},
    {kExp, -700},
    {kExp, -708.4},
    {kExp, -709},
    {kExp, -740},
    {kExp, -745},
    {kExp, -745.1},
    {kExp, -745.14},
    {kExp, -745.2},
    {kExp, -746},
    {kExp, -1000},
    // one_minus_exp: tiny c, where 1 - e^-c would lose every digit, both sides
    // of ln 2 where it switches to 1 - e^-c, and large c, where it is 1.
    {kOneMinusExp, 0x1p-1074},
    {kOneMinusExp, 1e-300},
    {kOneMinusExp, 1e-16},
    {kOneMinusExp, 0x1p-53},
    {kOneMinusExp, 1e-8},
    {kOneMinusExp, 0.001},
    {kOneMinusExp, 0.25},
    {kOneMinusExp, 0.5},
    {kOneMinusExp, 0.6931471805599452},
    {kOneMinusExp, 0.6931471805599453},
    {kOneMinusExp, 0.6931471805599454},
    {kOneMinusExp, 1},
    {kOneMinusExp, 5},
    {kOneMinusExp, 40},
    {kOneMinusExp, 1000},
};

TEST(PortableMath, IsWithinAFewUlpsOfTheCLibrary) {
  for (const MathCase& c : kCases) {
    const double got = c.function.portable(c.x);
    const double want = c.function.reference(c.x);
    EXPECT_LE(ulps(got, want), c.function.most_ulps)
        << c.function.name << "(" << std::hexfloat << c.x << ") = " << got << ", not " << want;
  }
}

// What the samplers compute: ln of unit draws for keys and skips, exp(ln(u) / k)
// for Algorithm L's W with k picks, ln_one_minus of that W, and one_minus_exp
// of a key times a weight for the keys drawn by jumps.
TEST(PortableMath, IsWithinAFewUlpsOverTheSamplersDraws) {
  SeededGenerator generator(8);
  GeneratorDraws draws(generator);
  for (int i = 0; i < 4000; ++i) {
    const double u = unit_draw(draws);
    const double ln_u = std::log(u);
    ASSERT_LE(ulps(portable::ln(u), ln_u), kLn.most_ulps) << std::hexfloat << u;
    for (double k : {1.0, 2.0, 10.0, 1000.0, 1e6}) {
      const double x = ln_u / k;
      const double w = std::exp(x);
      ASSERT_LE(ulps(portable::exp(x), w), kExp.most_ulps) << std::hexfloat << x;
      if (w < 1) {
        ASSERT_LE(ulps(portable::ln_one_minus(w), std::log1p(-w)), kLnOneMinus.most_ulps)
            << std::hexfloat << w;
      }
      // 1 - e^(wL) for a key L = ln(u) / k and a line of weight w.
      for (double weight : {1.0, 3.0, 1e3, 1e9}) {
        const double c = -weight * x;
        ASSERT_LE(ulps(portable::one_minus_exp(c), -std::expm1(-c)), kOneMinusExp.most_ulps)
            << std::hexfloat << c;
      }
    }
  }
}

// The values the skips and keys turn on: a draw of 1, a W of 0, and the end of
// the exponentials, the smallest double and then 0 (a 0 for the smallest is
// only 1 apart, but wholly wrong).
TEST(PortableMath, IsExactAtTheEnds) {
  EXPECT_EQ(portable::ln(1), 0);
  EXPECT_EQ(portable::ln_one_minus(0), 0);
  EXPECT_EQ(portable::exp(0), 1);
  EXPECT_EQ(portable::exp(-0.0), 1);
  EXPECT_EQ(portable::exp(-745.1), 0x1p-1074);
  EXPECT_EQ(portable::one_minus_exp(0), 0);
  EXPECT_EQ(portable::one_minus_exp(std::numeric_limits<double>::infinity()), 1);
  for (double x : {-745.2, -745.3, -746.0, -1e300, -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(portable::exp(x), 0) << x;
  }
}

}  // namespace
}  // namespace tavrel
