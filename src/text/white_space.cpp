// Trimming by the Unicode White_Space property: walks back one character at a
// time from the end of the text.
#include "src/text/white_space.h"

#include "src/text/unicode_tables.h"
#include "src/text/utf8.h"

namespace tavrel::text {

std::string_view trim_trailing_white_space(std::string_view text) {
  while (!text.empty()) {
    // Find the start of the last character: at most three continuation bytes back.
    std::size_t start = text.size() - 1;
    for (int back = 0; back < 3 && start > 0; ++back) {
      const auto b = static_cast<unsigned char>(text[start]);
      if (b < 0x80 || b > 0xBF) break;
      --start;
    }
    const Utf8Step step = decode_utf8(text.substr(start));
    if (step.status != Utf8Status::kValid || start + step.length != text.size() ||
        !unicode::is_white_space(step.code_point)) {
      break;
    }
    text.remove_suffix(step.length);
  }
  return text;
}

}  // namespace tavrel::text
