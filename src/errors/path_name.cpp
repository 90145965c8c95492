// path_name(): a path's bytes as UTF-8, with what is not UTF-8 escaped so that
// a name never carries an ill-formed sequence into a message.
#include "src/errors/path_name.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "src/text/utf8.h"

namespace tavrel {

std::string path_name(const PathChar* path) {
  if (path == nullptr) return "-";
  std::string name;
  const auto hex = [&name](std::uint32_t value, const char* prefix) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%s%x}", prefix, static_cast<unsigned>(value));
    name += digits;
  };
  if constexpr (sizeof(PathChar) == 1) {
    std::string_view bytes(reinterpret_cast<const char*>(path));
    while (!bytes.empty()) {
      const text::Utf8Step step = text::decode_utf8(bytes);
      if (step.status == text::Utf8Status::kValid) {
        name.append(bytes.substr(0, step.length));
      } else {
        for (std::size_t k = 0; k < step.length; ++k) {
          hex(static_cast<unsigned char>(bytes[k]), "\\x{");
        }
      }
      bytes.remove_prefix(step.length);
    }
  } else {
    std::u16string_view units(reinterpret_cast<const char16_t*>(path));
    for (std::size_t i = 0; i < units.size(); ++i) {
      const char32_t unit = units[i];
      const bool high = unit >= 0xD800 && unit < 0xDC00;
      if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
        text::append_utf8(name, 0x10000 + ((unit - 0xD800) << 10) + (units[++i] - 0xDC00));
      } else if (unit >= 0xD800 && unit < 0xE000) {
        hex(unit, "\\u{");
      } else {
        text::append_utf8(name, unit);
      }
    }
  }
  return name;
}

}  // namespace tavrel
