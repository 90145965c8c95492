// A stream read ahead in a thread of its own, so that two inputs read in
// lockstep (--paired) decompress at once while the records are split. One
// file per platform implements it.
#pragma once

#include <memory>

#include "tavrel/file.h"

namespace tavrel {

// `stream`, read by a thread of its own into a few buffers of 1 MiB ahead of
// the reads of the returned stream, which give the same bytes and then the
// same error or end. The thread takes no signal, and is stopped and joined
// when the returned stream is dropped. Where no thread or buffer can be had
// (and on Windows), `stream` itself.
[[nodiscard]] std::unique_ptr<ByteStream> read_ahead_in_thread(std::unique_ptr<ByteStream> stream);

}  // namespace tavrel
