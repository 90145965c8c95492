// Binomial draws: inversion for small means, and splitting at a beta order
// statistic (gamma draws over polar normal draws) for large ones.
#include "src/sample/binomial.h"

#include <cmath>
#include <utility>

#include "src/sample/portable_math.h"

namespace tavrel {
namespace {

// The largest mean drawn by inversion.
constexpr double kInversionMean = 16;

// A double in [-1, 1): one draw.
double signed_draw(Draws& draws) {
  return static_cast<double>(draws.below(std::uint64_t{1} << 53)) * 0x1p-52 - 1;
}

// A standard normal draw: Marsaglia's polar method (IEEE sqrt is exact to the
// last bit everywhere, the logarithm is the portable one). Only the first of
// the pair is used.
double normal_draw(Draws& draws) {
  while (true) {
    const double x = signed_draw(draws);
    const double y = signed_draw(draws);
    const double s = x * x + y * y;
    if (s >= 1 || s == 0) continue;
    return x * std::sqrt(-2 * portable::ln(s) / s);
  }
}

// A Gamma(a, 1) draw for a >= 1: Marsaglia and Tsang's method.
double gamma_draw(Draws& draws, double a) {
  const double d = a - 1.0 / 3;
  const double c = 1 / std::sqrt(9 * d);
  while (true) {
    const double x = normal_draw(draws);
    const double t = 1 + c * x;
    if (t <= 0) continue;
    const double v = t * t * t;
    const double u = unit_draw(draws);
    const double x2 = x * x;
    if (u < 1 - 0.0331 * x2 * x2) return d * v;
    if (portable::ln(u) < 0.5 * x2 + d * (1 - v + portable::ln(v))) return d * v;
  }
}

// Binomial(n, s) by inversion of the unit draw `u` in (0, 1], for s <= 1/2
// and n s small; `first` is P(0) = (1 - s)^n.
std::uint64_t invert(std::uint64_t n, double s, double r, double first, double u) {
  const double ratio = s / r;
  double term = first;
  double sum = first;
  std::uint64_t k = 0;
  while (u > sum && k < n) {
    term = term * (static_cast<double>(n - k) * ratio / static_cast<double>(k + 1));
    ++k;
    sum = sum + term;
    if (term == 0) break;  // the rest of the tail rounds to nothing
  }
  return k;
}

double zero_chance(std::uint64_t n, double s) {
  return portable::exp(static_cast<double>(n) * portable::ln_one_minus(s));
}

}  // namespace

std::uint64_t binomial(Draws& draws, std::uint64_t n, double p, double q) {
  // The draw is got + X, or got + n - X when `flipped`, where X is
  // Binomial(n, p) of the n trials left: `flipped` says that p is now the
  // chance of a failure.
  std::uint64_t got = 0;
  bool flipped = false;
  while (n > 0) {
    if (p <= 0) break;
    if (q <= 0) {
      got = flipped ? got : got + n;
      n = 0;
      break;
    }
    if (p > q) {
      // Draw the failures instead: n - Binomial(n, q).
      std::swap(p, q);
      flipped = !flipped;
    }
    if (static_cast<double>(n) * p <= kInversionMean) {
      const std::uint64_t k = invert(n, p, q, zero_chance(n, p), unit_draw(draws));
      return got + (flipped ? n - k : k);
    }
    const std::uint64_t k = n - n / 2;  // ceil(n / 2)
    const double below = gamma_draw(draws, static_cast<double>(k));
    const double above = gamma_draw(draws, static_cast<double>(n + 1 - k));
    const double x = below / (below + above);
    if (x <= p) {
      // The k lowest succeed; the n - k above x are uniform on (x, 1).
      if (!flipped) got += k;
      n -= k;
      const double rest = 1 - x;
      p = (p - x) / rest;
      q = q / rest;
    } else {
      // The k - 1 below x are uniform on (0, x); the n - k + 1 from x up fail.
      if (flipped) got += n - k + 1;
      n = k - 1;
      q = (x - p) / x;
      p = p / x;
    }
  }
  if (flipped) got += n;  // no chance left of a success: all are failures
  return got;
}

std::uint64_t binomial_not_zero(Draws& draws, std::uint64_t n, double p, double q) {
  if (p <= q && static_cast<double>(n) * p <= kInversionMean) {
    const double first = zero_chance(n, p);
    // u in (P(0), 1]: the draw of the distribution with 0 left out.
    const double u = first + unit_draw(draws) * (1 - first);
    const std::uint64_t k = invert(n, p, q, first, u);
    return k == 0 ? 1 : k;
  }
  while (true) {
    const std::uint64_t k = binomial(draws, n, p, q);
    if (k != 0) return k;
  }
}

}  // namespace tavrel
