// Trimming by the Unicode White_Space property (version 12.1), for the
// operating system's message texts.
#pragma once

#include <string_view>

namespace tavrel::text {

// `text` without its trailing characters of the Unicode White_Space property.
// A trailing ill-formed sequence is kept.
std::string_view trim_trailing_white_space(std::string_view text);

}  // namespace tavrel::text
