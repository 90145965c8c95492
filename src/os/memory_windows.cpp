// Windows' advice for a large buffer: none. Large pages there need a privilege
// that ordinary users lack, so the buffer keeps the system's own pages.
#include "src/tavrel/memory.h"

namespace tavrel {

void advise_filled_at_once(std::span<char>) {}

}  // namespace tavrel
