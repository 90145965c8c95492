// Binomial draws from the samplers' integer draws and the portable logarithm
// and exponential, so that a seed gives the same counts on every platform (the
// standard library's binomial_distribution differs between libraries).
#pragma once

#include <cstdint>

#include "src/sample/draws.h"

namespace tavrel {

// A draw of Binomial(n, p), where q = 1 - p is given too, so that a caller
// that has p as a ratio of integers loses nothing to 1 - p. 0 <= p, q <= 1.
//
// Exact in the sense the rest of the sampler is: every step is an exact
// method, carried out in IEEE double arithmetic. With min(p, q) the smaller
// chance s (p > q draws n - Binomial(n, q, p)):
// - a mean n s of at most 16 is drawn by inversion: one unit draw u, walked
//   through the cumulative probabilities from P(0) = (1 - s)^n, each next one
//   by the ratio P(k + 1) / P(k) = (n - k) s / ((k + 1)(1 - s)); the rounding
//   of these sums moves each probability by a few units of 2^-53 relative;
// - a larger mean splits: the k-th smallest of n uniforms, k = ceil(n / 2),
//   is Beta(k, n + 1 - k) (a ratio of two gamma draws, Marsaglia and Tsang's
//   method over normal draws by Marsaglia's polar method); if it lies at or
//   below s, those k are successes and the n - k above it are uniform on
//   (x, 1), each a success with chance (s - x) / (1 - x); else the k - 1
//   below it are uniform on (0, x), each a success with chance s / x. Each
//   split halves n, so a draw takes at most about log2(n) splits.
[[nodiscard]] std::uint64_t binomial(Draws& draws, std::uint64_t n, double p, double q);

// binomial() conditioned on at least one success (n >= 1, p > 0): inversion
// from a unit draw scaled into (P(0), 1] for a small mean, else draws of
// binomial() until one is not 0 (P(0) is below e^-16 there).
[[nodiscard]] std::uint64_t binomial_not_zero(Draws& draws, std::uint64_t n, double p, double q);

}  // namespace tavrel
