// read_ahead_in_thread() on Windows: the stream itself, read by the thread
// that reads its records.
#include "src/sample/stream_ahead.h"

namespace tavrel {

std::unique_ptr<ByteStream> read_ahead_in_thread(std::unique_ptr<ByteStream> stream) {
  return stream;
}

}  // namespace tavrel
