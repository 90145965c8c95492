// Unicode 12.1 character classes as sorted, disjoint code-point ranges. The
// ranges are generated (unicode_tables.cpp); the lookups are here.
#pragma once

#include <algorithm>
#include <span>

namespace tavrel::unicode {

// The code points from `first` to `last`, both included.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Sorted by `first`; no two ranges overlap or touch.
std::span<const CodePointRange> grapheme_extend_ranges();
// General category Cc, Cf, Cs, Co, Cn, Zl, Zp or Zs (U+0020 included).
std::span<const CodePointRange> escaped_category_ranges();
std::span<const CodePointRange> white_space_ranges();

// Whether `cp` lies in one of the sorted `ranges` (binary search).
inline bool in_ranges(std::span<const CodePointRange> ranges, char32_t cp) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), cp,
                             [](char32_t c, const CodePointRange& r) { return c < r.first; });
  return it != ranges.begin() && cp <= std::prev(it)->last;
}

inline bool is_grapheme_extend(char32_t cp) { return in_ranges(grapheme_extend_ranges(), cp); }
inline bool is_escaped_category(char32_t cp) { return in_ranges(escaped_category_ranges(), cp); }
inline bool is_white_space(char32_t cp) { return in_ranges(white_space_ranges(), cp); }

}  // namespace tavrel::unicode
