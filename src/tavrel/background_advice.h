// Advice that a file's bytes will be read, given from a thread of its own, so
// that the system's work of starting those reads runs beside the reader's work
// rather than before it. One file per platform (src/os/background_advice_*.cpp).
#pragma once

#include <cstdint>
#include <memory>

#include "tavrel/file.h"

namespace tavrel {

// A thread that gives one file advice it is handed. On Linux a WILLNEED advice
// makes the page cache's pages of the range and sends their reads before it
// returns: about 0.2 ms a MiB here, which a long line's backward search would
// otherwise wait for at every step.
class BackgroundAdvice {
 public:
  virtual ~BackgroundAdvice() = default;
  // Tells the file, soon and from the thread, that [offset, offset + length)
  // will be read. Only advice: it changes nothing a read returns.
  virtual void will_need(std::uint64_t offset, std::uint64_t length) = 0;
};

// A thread that advises `file`, the platform's own file that a path opened
// (alone or under the read-ahead layer); nullptr for any other file, on
// Windows, or when no thread can be had (the caller then advises itself). It
// must not outlive the file: destroying it waits for the advice it is giving
// and drops the advice it has not begun.
[[nodiscard]] std::unique_ptr<BackgroundAdvice> advise_in_background(RandomAccessFile& file);

// The descriptor of `file` as advise_in_background() takes it, or -1 (Linux;
// file_linux.cpp, beside the file's own advice).
int descriptor_to_advise(RandomAccessFile& file);

}  // namespace tavrel
