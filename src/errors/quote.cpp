// The quoting of texts inside a rendered error, and the names and arguments
// messages show outside quotes: one escaping by the Unicode 12.1 character
// classes, so a message stays on one line and shows every byte.
#include "src/errors/quote.h"

#include <charconv>
#include <cstdint>

#include "src/text/unicode_tables.h"
#include "src/text/utf8.h"

namespace tavrel {
namespace {

// Appends `prefix`, `value` in lower-case hexadecimal without leading zeros, and "}".
void append_hex_escape(std::string& out, std::string_view prefix, std::uint32_t value) {
  char digits[8];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, 16);
  (void)ec;  // eight hex digits hold any 32-bit value
  out += prefix;
  out.append(digits, end);
  out += '}';
}

bool needs_code_point_escape(char32_t cp) {
  if (cp == U' ') return false;
  return unicode::is_grapheme_extend(cp) || unicode::is_escaped_category(cp);
}

// Appends `text` to `out` by the one rule of quote() and shown_name(): TAB,
// LF and CR as \t, \n and \r, the characters needs_code_point_escape() names
// as \u{hex}, each byte of an ill-formed sequence as \x{hex}. Inside quotes
// (`quoted`) the quotes and the backslash are escaped too.
void append_escaped(std::string& out, std::string_view text, bool quoted) {
  std::size_t run_start = 0;  // start of the pending run copied unchanged
  std::size_t i = 0;
  auto flush = [&] { out.append(text.substr(run_start, i - run_start)); };
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::string_view simple;
    switch (byte) {
      case '\t':
        simple = "\\t";
        break;
      case '\n':
        simple = "\\n";
        break;
      case '\r':
        simple = "\\r";
        break;
      case '"':
        if (quoted) simple = "\\\"";
        break;
      case '\'':
        if (quoted) simple = "\\'";
        break;
      case '\\':
        if (quoted) simple = "\\\\";
        break;
      default:
        break;
    }
    if (!simple.empty()) {
      flush();
      out += simple;
      run_start = ++i;
      continue;
    }
    const text::Utf8Step step = text::decode_utf8(text.substr(i));
    if (step.status != text::Utf8Status::kValid) {
      // Not text: write the bytes of the ill-formed prefix one by one.
      flush();
      for (std::size_t k = 0; k < step.length; ++k) {
        append_hex_escape(out, "\\x{", static_cast<unsigned char>(text[i + k]));
      }
      i += step.length;
      run_start = i;
      continue;
    }
    if (needs_code_point_escape(step.code_point)) {
      flush();
      append_hex_escape(out, "\\u{", step.code_point);
      i += step.length;
      run_start = i;
      continue;
    }
    i += step.length;
  }
  flush();
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  append_escaped(out, text, true);
  out += '"';
  return out;
}

std::string shown_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, false);
  return out;
}

}  // namespace tavrel
