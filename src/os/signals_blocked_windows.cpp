// Windows: no signal masks; a console's Ctrl-C runs its handler on a thread of
// its own. The threads are started as they are.
#include "src/tavrel/signals_blocked.h"

namespace tavrel {

void with_signals_blocked(const std::function<void()>& start) { start(); }

}  // namespace tavrel
