// Read-ahead under the reader: small requests that run on in one direction are
// served from large aligned windows read in that direction, so a search across
// a long line makes a few large reads instead of one read per 200-byte block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "tavrel/bytes.h"
#include "tavrel/file.h"
#include "tavrel/io_error.h"

namespace tavrel {

// When and how much a ReadAheadFile reads ahead. The defaults are the tool's;
// tests use small ones. Requires alignment >= 1, alignment + max_served_request
// <= first_window and first_window <= max_window.
struct ReadAheadPolicy {
  // Requests of at most this many bytes may be served from a window; larger
  // ones (the read of a line, say) always go to the file as they are.
  std::size_t max_served_request = 1024;
  // A run of contiguous small requests in one direction reads windows once
  // the bytes its earlier requests span reach this many.
  std::uint64_t run_threshold = 4096;
  // The first window of a run; each later one is twice the one before, and
  // none is larger than max_window, the most memory the file ever holds. The
  // tool keeps to 64 KiB: larger windows cost more fresh pages than they save
  // in calls (a one-line file of 1 MB took a quarter longer with windows
  // growing to 1 MiB, and a 100 MB line took as long).
  std::size_t first_window = 64 * 1024;
  std::size_t max_window = 64 * 1024;
  // Forward windows begin at a multiple of this; backward ones end at one
  // (or begin at offset 0).
  std::size_t alignment = 4096;
};

// A RandomAccessFile over another one, with read-ahead for runs of small
// requests. Every request is answered with bytes that one read of the file
// delivered during the current run; nothing is made up and nothing is kept
// from one run to the next. Not thread-safe.
class ReadAheadFile final : public RandomAccessFile {
 public:
  // Reads through `file`, which it owns and closes when destroyed.
  explicit ReadAheadFile(std::unique_ptr<RandomAccessFile> file,
                         const ReadAheadPolicy& policy = {});

  // The file's own measure(), unchanged. Ends the current run and drops its window.
  std::expected<std::uint64_t, IoError> measure() override;

  // As RandomAccessFile::read_at. Passes the request to the file unchanged when
  // it is empty or larger than max_served_request, when it does not continue
  // the current run (a request that starts inside or at the end of the one
  // before and reaches past its start goes forwards; one that starts before
  // it and reaches its start goes backwards), while the run is shorter than
  // run_threshold, and when a window's memory cannot be had; such a request
  // (and any request that breaks the run) drops the window. A request the
  // window holds whole is served from it. Otherwise the next window of the run
  // is read with one request, in the run's direction and holding the request:
  // the request gets what that read delivered from its offset on (fewer bytes
  // when it came short), or is passed to the file when the read ended before
  // its offset. The file's errors are returned unchanged.
  std::expected<std::size_t, IoError> read_at(std::uint64_t offset,
                                              std::span<char> out) const override;

  // The bytes of memory the window takes now: 0 until a run first reads one,
  // and never more than max_window.
  std::size_t window_capacity() const { return window_.size(); }

 private:
  enum class Direction : std::uint8_t { None, Forward, Backward };

  // Takes the request [offset, end) into the run: continues it, or begins a
  // new one with this request and drops the window. Returns whether the run
  // had reached run_threshold before this request.
  bool extend_run(std::uint64_t offset, std::uint64_t end) const;

  // Reads the run's next window so that it begins at or before `offset` and
  // could hold all of [offset, end). Returns false, reading nothing, when
  // memory for it cannot be had.
  std::expected<bool, IoError> read_window(std::uint64_t offset, std::uint64_t end) const;

  // Drops the window's bytes (keeping its memory) and ends the run.
  void end_run() const;

  std::unique_ptr<RandomAccessFile> file_;
  ReadAheadPolicy policy_;

  // The window: its memory, and the file's bytes [held_start_, held_start_ +
  // held_size_) at its front, as one read delivered them.
  mutable Bytes window_;
  mutable std::uint64_t held_start_ = 0;
  mutable std::size_t held_size_ = 0;
  mutable bool no_memory_ = false;

  // The run: its direction (None while it has one request), the bytes
  // [run_low_, run_high_) its requests span, the last request, and the size
  // of its next window.
  mutable Direction direction_ = Direction::None;
  mutable std::uint64_t run_low_ = 0;
  mutable std::uint64_t run_high_ = 0;
  mutable bool have_last_ = false;
  mutable std::uint64_t last_offset_ = 0;
  mutable std::uint64_t last_end_ = 0;
  mutable std::size_t next_window_ = 0;
};

}  // namespace tavrel
