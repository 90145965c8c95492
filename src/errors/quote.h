// The quoting of texts inside a rendered error (the message of an Os or
// Custom record), and the same escaping of the names and arguments messages
// show outside quotes: one line, every character visible or escaped.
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

// A name or an argument as a message shows it outside quotes (an input's name
// before an error, an option in a usage error): escaped as quote() escapes it,
// TAB, LF and CR as \t, \n and \r, the characters of the classes above as
// \u{hex} and ill-formed bytes as \x{hex}, but without quotes around it and
// with quotes and backslashes as they are, so that a name of printable text,
// a Windows path among them, reads as it was written. Never holds a CR or LF.
std::string shown_name(std::string_view text);

}  // namespace tavrel
