// The bound of the chi-square tests: the value a correct sampler exceeds with
// probability below 1e-6, so that a test fails by chance about once in a
// million runs and a biased sampler fails every time.
#pragma once

#include <cmath>

namespace tavrel::testing {

// The chi-square value with `degrees` degrees of freedom exceeded with
// probability below 1e-6 (Wilson-Hilferty, with z = 5 for p of about 3e-7).
inline double critical_value(double degrees) {
  const double a = 2 / (9 * degrees);
  return degrees * std::pow(1 - a + 5 * std::sqrt(a), 3);
}

}  // namespace tavrel::testing
