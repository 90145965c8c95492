// Threads started with every signal blocked in them, so that a signal sent to
// the process goes to a thread that ran before, whose handlers and blocks are
// set up for it. One file per platform (src/os/signals_blocked_*.cpp).
#pragma once

#include <functional>

namespace tavrel {

// Calls `start` with every signal blocked in the calling thread, and puts its
// mask back after: the threads that `start` makes inherit the full mask. (The
// index writer blocks the ending signals in its own thread while it makes and
// names its temporary file; a thread that took one of them meanwhile would
// end the process with the file left behind.) On Windows it calls `start`.
void with_signals_blocked(const std::function<void()>& start);

}  // namespace tavrel
