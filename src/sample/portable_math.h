// Logarithms and the exponential from IEEE additions, multiplications and
// divisions only, so the samplers' skips and keys come out the same with every
// C library: the system's log and exp may differ in the last bit between them.
// The library is built with -ffp-contract=off, so no compiler fuses a multiply
// and an add into one rounding where the processor has FMA (arm64, say).
#pragma once

#include <bit>
#include <cstdint>

namespace tavrel::portable {

// ln 2 split so that n * kLn2High is exact for the exponents of a double.
inline constexpr double kLn2High = 6.93147180369123816490e-01;
inline constexpr double kLn2Low = 1.90821492927058770002e-10;

// 2 atanh(z) = ln((1 + z) / (1 - z)) by its series, for |z| <= 1/3.
inline double two_atanh(double z) {
  const double z2 = z * z;
  double sum = 1.0 / 41.0;
  for (int i = 19; i >= 0; --i) {
    sum = sum * z2;
    sum = sum + 1.0 / (2 * i + 1);
  }
  const double twice = 2 * z;
  return twice * sum;
}

// 2^n for n in [-1022, 1023], from its bits.
inline double power_of_two(int n) {
  return std::bit_cast<double>(static_cast<std::uint64_t>(n + 1023) << 52);
}

// The natural logarithm of a finite x > 0, to within a few units of the last place.
inline double ln(double x) {
  int e = 0;
  if (x < 0x1p-1022) {  // subnormal: scale into the normal range first
    x = x * 0x1p54;
    e = -54;
  }
  // x = m * 2^e exactly, with m in [0.5, 1): the exponent's bits set to 2^-1's.
  const auto bits = std::bit_cast<std::uint64_t>(x);
  e += static_cast<int>((bits >> 52) & 0x7ff) - 1022;
  double m =
      std::bit_cast<double>((bits & ~(std::uint64_t{0x7ff} << 52)) | (std::uint64_t{1022} << 52));
  if (m < 0.70710678118654752440) {
    m = m * 2;
    --e;
  }
  // m in [1/sqrt 2, sqrt 2): z = (m - 1) / (m + 1) is at most 0.172 in size.
  const double z = (m - 1) / (m + 1);
  const double high = e * kLn2High;
  const double low = e * kLn2Low;
  const double series = two_atanh(z);
  return high + (series + low);
}

// ln(1 - w) for w in [0, 1), without the cancellation of 1 - w for small w.
inline double ln_one_minus(double w) {
  if (w >= 0.5) return ln(1 - w);  // exact subtraction there
  return two_atanh(-w / (2 - w));
}

// e^x for x <= 0; 0 below the smallest double.
inline double exp(double x) {
  if (x < -745.2) return 0;
  // n = floor(x / ln 2 + 1/2), the nearest integer; in [-1075, 0].
  const double t = x / (kLn2High + kLn2Low) + 0.5;
  auto whole = static_cast<int>(t);  // toward zero
  if (whole > t) --whole;
  const auto n = static_cast<double>(whole);
  const double high = x - n * kLn2High;
  const double r = high - n * kLn2Low;  // |r| <= 0.35
  double sum = 1;
  for (int i = 20; i >= 1; --i) {
    sum = sum * r;
    sum = sum / i;
    sum = sum + 1;
  }
  // Scaling by 2^n: exact in the normal range, one rounding below it.
  if (whole >= -1022) return sum * power_of_two(whole);
  const double scaled = sum * power_of_two(whole + 1022);
  return scaled * 0x1p-1022;
}

// 1 - e^-c for c >= 0, without the cancellation of 1 - e^-c for small c: by
// its series below ln 2, where e^-c is above 1/2.
inline double one_minus_exp(double c) {
  if (c >= 0.6931471805599453) return 1 - exp(-c);  // e^-c <= 1/2: nothing cancels
  // c (1 - c/2 (1 - c/3 (1 - ...))): the terms left out, from c^22 / 22! on,
  // come to less than 2^-80 of the sum.
  double sum = 1;
  for (int i = 21; i >= 2; --i) {
    sum = sum * c;
    sum = sum / i;
    sum = 1 - sum;
  }
  return c * sum;
}

}  // namespace tavrel::portable
