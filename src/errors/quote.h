// The quoting of texts inside a rendered error (the message of an Os or
// Custom record): one line, every character visible or escaped.
#pragma once

#include <string>
#include <string_view>

namespace tavrel {

// Writes `text` between double quotes with TAB, LF, CR, quotes and backslash
// escaped, and every Grapheme_Extend character and every character of category
// Cc, Cf, Cs, Co, Cn (after Unicode 12.1), Zl, Zp or Zs (but the space) as
// \u{hex}. The result never holds a CR or LF. `text` should be UTF-8; each byte
// of an ill-formed sequence is written as \x{hex} and the quoting goes on after
// it, so no input is lost or read out of bounds.
std::string quote(std::string_view text);

}  // namespace tavrel
