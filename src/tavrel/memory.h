// Advice to the operating system about the reader's large buffers: one file per
// platform (src/os/memory_linux.cpp, memory_windows.cpp) implements it.
#pragma once

#include <cstddef>
#include <span>

namespace tavrel {

// The smallest buffer worth advice: below it, a few page faults cost less than
// the calls would, and the read of an ordinary line makes no such call.
inline constexpr std::size_t kAdviseFromBytes = 64 * 1024;

// Says that `buffer`, fresh from the allocator, is about to be filled whole by
// one read, so the system may back it with fewer, larger pages instead of
// taking a fault for every small one. Does nothing for a buffer smaller than
// kAdviseFromBytes. Only advice: it never fails, changes no byte and may do
// nothing.
void advise_filled_at_once(std::span<char> buffer);

}  // namespace tavrel
