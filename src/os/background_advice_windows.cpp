// Windows' advice from a thread of its own: none. Its files keep the system's
// own read-ahead, and the reader gives what advice it has itself.
#include "src/tavrel/background_advice.h"

namespace tavrel {

std::unique_ptr<BackgroundAdvice> advise_in_background(RandomAccessFile&) { return nullptr; }

int descriptor_to_advise(RandomAccessFile&) { return -1; }

}  // namespace tavrel
