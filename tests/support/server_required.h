// What a test does when the real server it runs against cannot start: skips,
// saying why, on a machine that may lack the server; fails in CI, where a
// skip is coverage lost without anyone seeing it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace tavrel::testing {

// Whether servers are required: CI=true, as CI services set it.
inline bool servers_required() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace tavrel::testing

// Skips the test for `reason`, or fails it where servers are required.
#define TAVREL_SKIP_WITHOUT_SERVER(reason)                                                  \
  do {                                                                                      \
    if (::tavrel::testing::servers_required()) {                                            \
      GTEST_FAIL() << (reason) << " (CI=true: a server that cannot start fails its tests)"; \
    }                                                                                       \
    GTEST_SKIP() << (reason);                                                               \
  } while (false)
