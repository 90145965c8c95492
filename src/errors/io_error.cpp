// The error record's kinds, its one-line rendering and the quoting of texts,
// which escapes by the Unicode 12.1 character classes.
#include "errors/io_error.h"

#include <array>
#include <charconv>

#include "errors/os.h"
#include "errors/unicode_tables.h"
#include "text/utf8.h"

namespace tavrel {
namespace {

constexpr std::array<std::string_view, 18> kKindNames = {
    "NotFound",
    "PermissionDenied",
    "ConnectionRefused",
    "ConnectionReset",
    "ConnectionAborted",
    "NotConnected",
    "AddrInUse",
    "AddrNotAvailable",
    "BrokenPipe",
    "AlreadyExists",
    "WouldBlock",
    "InvalidInput",
    "InvalidData",
    "TimedOut",
    "WriteZero",
    "Interrupted",
    "Other",
    "UnexpectedEof",
};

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

}  // namespace

std::string_view kind_name(ErrorKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  if (index >= kKindNames.size()) return "Other";
  return kKindNames[index];
}

ErrorKind IoError::kind() const {
  if (const auto* code = std::get_if<std::int32_t>(&payload_)) return classify_os_code(*code);
  return std::get<Custom>(payload_).kind;
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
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
        simple = "\\\"";
        break;
      case '\'':
        simple = "\\'";
        break;
      case '\\':
        simple = "\\\\";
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
  out += '"';
  return out;
}

std::string render(const IoError& error) {
  std::string out;
  if (error.is_os()) {
    char digits[16];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, error.os_code());
    (void)ec;  // sixteen digits hold any 32-bit value
    out += "Os { code: ";
    out.append(digits, end);
    out += ", kind: ";
    out += kind_name(error.kind());
    out += ", message: ";
    out += quote(os_error_message(error.os_code()));
    out += " }";
  } else {
    out += "Custom { kind: ";
    out += kind_name(error.kind());
    out += ", error: ";
    out += quote(error.message());
    out += " }";
  }
  return out;
}

std::string_view trim_trailing_white_space(std::string_view text) {
  while (!text.empty()) {
    // Find the start of the last character: at most three continuation bytes back.
    std::size_t start = text.size() - 1;
    for (int back = 0; back < 3 && start > 0; ++back) {
      const auto b = static_cast<unsigned char>(text[start]);
      if (b < 0x80 || b > 0xBF) break;
      --start;
    }
    const text::Utf8Step step = text::decode_utf8(text.substr(start));
    if (step.status != text::Utf8Status::kValid || start + step.length != text.size() ||
        !unicode::is_white_space(step.code_point)) {
      break;
    }
    text.remove_suffix(step.length);
  }
  return text;
}

}  // namespace tavrel
