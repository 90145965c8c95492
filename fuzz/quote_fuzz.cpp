// Fuzz target: quoting stays on one line and un-escaping the quoted text
// gives back the input byte for byte, ill-formed bytes included; a shown name
// holds no control byte and is the quoting without its quotes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "src/errors/quote.h"
#include "src/text/utf8.h"

namespace {

// Undoes the quoting; aborts on anything quote() must never write.
std::string unquote(const std::string& q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') std::abort();
  std::string out;
  for (std::size_t i = 1; i + 1 < q.size(); ++i) {
    const char c = q[i];
    if (c == '"' || c == '\n' || c == '\r') std::abort();
    if (c != '\\') {
      out += c;
      continue;
    }
    const char e = q[++i];
    switch (e) {
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case '"':
      case '\'':
      case '\\':
        out += e;
        break;
      case 'u':
      case 'x': {
        if (q[i + 1] != '{') std::abort();
        const std::size_t close = q.find('}', i + 2);
        if (close == std::string::npos || close == i + 2 || close > i + 8) std::abort();
        const unsigned long value = std::stoul(q.substr(i + 2, close - i - 2), nullptr, 16);
        if (e == 'x') {
          if (value < 0x80 || value > 0xFF) std::abort();  // only bytes that are not text
          out += static_cast<char>(value);
        } else {
          if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) std::abort();
          tavrel::text::append_utf8(out, static_cast<char32_t>(value));
        }
        i = close;
        break;
      }
      default:
        std::abort();
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string quoted = tavrel::quote(input);
  if (quoted.find_first_of("\r\n") != std::string::npos) std::abort();
  if (unquote(quoted) != input) std::abort();
  const std::string shown = tavrel::shown_name(input);
  for (const char c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
  }
  // Where no quote or backslash needs escaping, the two rules write the same.
  if (input.find_first_of("\"'\\") == std::string::npos && quoted != '"' + shown + '"') {
    std::abort();
  }
  return 0;
}
