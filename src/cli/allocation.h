// What the entry tells the commands' allocation functions (allocation.cpp):
// the error line to write when not even the memory for an error line is left.
#pragma once

#include <string_view>

namespace tavrel {

// Keeps a copy of `line` (its first 256 bytes), written with its LF on
// standard error if an allocation that may not fail finds no memory at all.
void keep_out_of_memory_line(std::string_view line) noexcept;

}  // namespace tavrel
