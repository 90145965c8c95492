// Conversions between UTF-8 and UTF-16, for the Windows side: message texts
// come as UTF-16 and console output goes out as UTF-16.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrel::text {

// The UTF-8 form of `text`, or nothing when it holds an unpaired surrogate.
[[nodiscard]] std::optional<std::string> utf16_to_utf8(std::u16string_view text);

// The UTF-16 form of `text`. Each byte of an ill-formed sequence becomes
// U+FFFD; the reader only hands over well-formed text.
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace tavrel::text
