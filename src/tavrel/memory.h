// Advice to the operating system about the reader's large buffers: one file per
// platform (memory_linux.cpp, memory_windows.cpp) implements it.
#pragma once

#include <span>

namespace tavrel {

// Says that `buffer`, fresh from the allocator, is about to be filled whole by
// one read, so the system may back it with fewer, larger pages instead of
// taking a fault for every small one. Only advice: it never fails, changes no
// byte and may do nothing.
void advise_filled_at_once(std::span<char> buffer);

}  // namespace tavrel
