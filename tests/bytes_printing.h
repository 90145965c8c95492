// Comparing and printing Bytes in the tests' expectations, so that
// EXPECT_EQ(line, "text") reads naturally and shows the bytes when it fails.
#pragma once

#include <ostream>
#include <string_view>

#include "tavrel/bytes.h"

namespace tavrel {

inline bool operator==(const Bytes& a, std::string_view b) { return a.view() == b; }
inline std::ostream& operator<<(std::ostream& os, const Bytes& b) { return os << b.view(); }

}  // namespace tavrel
