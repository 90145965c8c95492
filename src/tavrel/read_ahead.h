// Read-ahead under the reader: a search's small requests are served from the
// aligned page its first one reads, and those that run on in one direction from
// large aligned windows read in that direction, so a search makes one read per
// page, and one across a long line a few large reads, instead of one per block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "src/tavrel/sampling_hints.h"
#include "tavrel/bytes.h"
#include "tavrel/file.h"
#include "tavrel/io_error.h"

namespace tavrel {

// When and how much a ReadAheadFile reads ahead. The defaults are the tool's;
// tests use small ones. Requires alignment >= 1, alignment + max_served_request
// <= first_window, first_window <= max_window, piece >= 1, and page = 0 or
// page >= max_served_request.
struct ReadAheadPolicy {
  // Requests of at most this many bytes may be served from a window; larger
  // ones (the read of a line, say) always go to the file as they are.
  std::size_t max_served_request = 1024;
  // A run of contiguous small requests in one direction reads windows once
  // the bytes its earlier requests span reach this many.
  std::uint64_t run_threshold = 4096;
  // The first window of a run; each later one is twice the one before, and
  // none is larger than max_window, the most memory the file ever holds.
  std::size_t first_window = kReadAheadWindow;
  std::size_t max_window = kReadAheadWindow;
  // Forward windows begin at a multiple of this; backward ones end at one
  // (or begin at offset 0).
  std::size_t alignment = 4096;
  // Once a run's windows span this many bytes, the file is told of the next
  // `advise_ahead` bytes in the run's direction, and again of the bytes beyond
  // each time the windows have gone an eighth of that, so that reads from the
  // device stay under way ahead of the search.
  std::uint64_t advise_after = 1024 * 1024;
  std::uint64_t advise_ahead = 8 * 1024 * 1024;
  // read_in_pieces reads a large request with reads of at most this many
  // bytes, each small enough to stay in the processor's cache while it is checked.
  std::size_t piece = 256 * 1024;
  // A small request that neither the page held nor a run's window serves reads
  // the bytes from a multiple of `page` below it to one above it (one page, or
  // two where it crosses an edge), and the page then serves every small request
  // inside it, whichever way, until a request goes to the file as it is. 0
  // reads no page: such requests go to the file as they are. A page that came
  // short serves the front of a request that runs past it.
  std::size_t page = 4096;
};

// A RandomAccessFile over another one, with a page for the small requests of
// one search and read-ahead for runs of them. Every request is answered with
// bytes that one read of the file delivered since the last request that went
// to the file as it is (a large one, read_in_pieces() or read_now()), and a
// window's only during the current run; nothing is made up. Not thread-safe.
class ReadAheadFile final : public RandomAccessFile, public SamplingHints {
 public:
  // Reads through `file`, which it owns and closes when destroyed.
  explicit ReadAheadFile(std::unique_ptr<RandomAccessFile> file,
                         const ReadAheadPolicy& policy = {});

  // The file's own measure(), unchanged. Ends the current run and drops its
  // window and the page.
  [[nodiscard]] std::expected<std::uint64_t, IoError> measure() override;

  // As RandomAccessFile::read_at, with the same result. A small request that
  // continues the current run is served from the run's window, read with one
  // aligned request of the file in the run's direction once the run has
  // reached run_threshold; any other small one that lies in the page is served
  // from it, and one outside reads its page (policy.page) first. A large or
  // empty request (and one whose window or page cannot be had) goes to the
  // file unchanged; a large or empty one drops the window and the page, one
  // that breaks the run the window. The file's errors are returned unchanged.
  // Defined here, so that a caller that knows the file's type serves a held
  // request inline.
  [[nodiscard]] std::expected<std::size_t, IoError> read_at(std::uint64_t offset,
                                                            std::span<char> out) override {
    if (holds_next(offset, out.size())) {
      take(offset, offset + out.size());
      std::memcpy(out.data(), window_.data() + (offset - held_start_), out.size());
      return out.size();
    }
    if (page_holds(offset, out.size())) {
      (void)extend_run(offset, offset + out.size());
      std::memcpy(out.data(), page_.data() + (offset - page_start_), out.size());
      return out.size();
    }
    return read_through(offset, out);
  }

  // read_at() of the file itself, as a large request goes: ends the run and
  // drops the window and the page, so that the requests after it are served
  // only from reads made after it. For the reads that must see the file as it
  // is now (the checks of a line's ends once the line is read).
  [[nodiscard]] std::expected<std::size_t, IoError> read_now(std::uint64_t offset,
                                                             std::span<char> out) {
    forget();
    return file_->read_at(offset, out);
  }

  // Begins a pick: the page held now, read before it, serves its small
  // requests as before, but only a page read from now on is fresh_page().
  void begin_pick() { page_fresh_ = false; }

  // The bytes [offset, offset + size) as the page read since begin_pick()
  // delivered them, when it holds all of them: one read made for this pick,
  // as fresh as a read of them now. The page is then dropped and the run
  // ended, as read_now() does, so that the requests after it are served only
  // from reads made after it. Otherwise empty, and nothing changes.
  [[nodiscard]] std::optional<std::string_view> fresh_page(std::uint64_t offset, std::size_t size) {
    if (!page_fresh_ || size == 0 || page_size_ < size || offset < page_start_ ||
        offset - page_start_ > page_size_ - size) {
      return std::nullopt;
    }
    const std::string_view bytes(page_.data() + (offset - page_start_), size);
    forget();
    return bytes;
  }

  // As RandomAccessFile::read_in_pieces. Ends the run and drops the window and
  // the page as a large read_at does, then fills `out` with reads of the file of at most
  // `piece` bytes, in order, each handed to `pieces` as it arrives, until one
  // comes short or fails. Returns the bytes delivered, or the first error.
  [[nodiscard]] std::expected<std::size_t, IoError> read_in_pieces(std::uint64_t offset,
                                                                   std::span<char> out,
                                                                   Pieces& pieces) override;

  // As SamplingHints::starts_lines. A first try that continues the run is
  // read as read_at() reads it, alone (from the window or the page where they
  // hold it); any other begins a run with its byte as the one request, as
  // read_at() would, while the file answers it and as many of the tries after
  // it as it answers together, reading no page and leaving the page held.
  [[nodiscard]] std::expected<std::size_t, IoError> starts_lines(
      std::span<const std::uint64_t> offsets, std::span<bool> starts) override;
  // The file's own hints.
  void will_pick(std::span<const std::uint64_t> origins) override;
  [[nodiscard]] std::uint64_t try_cost() const override;
  [[nodiscard]] std::uint64_t one_read_until(std::uint64_t offset) const override {
    return one_read_until_of(*file_, offset);
  }
  [[nodiscard]] bool reads_may_differ() const override { return reads_may_differ_of(*file_); }
  // The file's own: no window serves it.
  [[nodiscard]] std::expected<std::size_t, IoError> read_afresh(std::uint64_t offset,
                                                                std::span<char> out) override {
    return read_afresh_of(*file_, offset, out);
  }

  // Passes the advice to the file.
  void will_need(std::uint64_t offset, std::uint64_t length) override;

  // The file's own identity().
  std::optional<FileIdentity> identity() override { return file_->identity(); }

  // The file it reads through.
  RandomAccessFile& inner() { return *file_; }

  // The bytes of memory the window takes now: 0 until a run first reads one,
  // and never more than max_window.
  std::size_t window_capacity() const { return window_.size(); }
  // The bytes of memory the page takes now: 0 until a first page is read, then
  // twice policy.page.
  std::size_t page_capacity() const { return page_.size(); }

 private:
  enum class Direction : std::uint8_t { None, Forward, Backward };

  // The direction in which [offset, end) continues the last request, or None.
  Direction step_of(std::uint64_t offset, std::uint64_t end) const {
    if (!have_last_) return Direction::None;
    if (offset > last_offset_ && offset <= last_end_) return Direction::Forward;
    if (offset < last_offset_ && end >= last_offset_) return Direction::Backward;
    return Direction::None;
  }

  // Whether a request of `size` bytes at `offset` is one the window may serve
  // (neither empty nor larger than max_served_request), continues the run in
  // its direction and lies whole in the window.
  bool holds_next(std::uint64_t offset, std::size_t size) const {
    return size - 1 < policy_.max_served_request && held_size_ != 0 && offset >= held_start_ &&
           size <= held_size_ && offset - held_start_ <= held_size_ - size &&
           step_of(offset, offset + size) == direction_;
  }

  // Whether a small request of `size` bytes at `offset` lies whole in the page.
  bool page_holds(std::uint64_t offset, std::size_t size) const {
    return size - 1 < policy_.max_served_request && page_size_ != 0 && offset >= page_start_ &&
           size <= page_size_ && offset - page_start_ <= page_size_ - size;
  }

  // Takes [offset, end), which continues the run, into it as its last request.
  void take(std::uint64_t offset, std::uint64_t end) {
    last_offset_ = offset;
    last_end_ = end;
    if (offset < run_low_) run_low_ = offset;
    if (end > run_high_) run_high_ = end;
  }

  // read_at for every request that holds_next() does not serve.
  [[nodiscard]] std::expected<std::size_t, IoError> read_through(std::uint64_t offset,
                                                                 std::span<char> out);

  // Takes the request [offset, end) into the run: continues it, or begins a
  // new one with this request and drops the window. Returns whether the run
  // had reached run_threshold before this request.
  bool extend_run(std::uint64_t offset, std::uint64_t end);

  // Reads the run's next window so that it begins at or before `offset` and
  // could hold all of [offset, end). Returns false, reading nothing, when
  // memory for it cannot be had.
  [[nodiscard]] std::expected<bool, IoError> read_window(std::uint64_t offset, std::uint64_t end);

  // Reads the page that holds [offset, end) (two where it crosses an edge).
  // Returns false, reading nothing, when memory for it cannot be had.
  [[nodiscard]] std::expected<bool, IoError> read_page(std::uint64_t offset, std::uint64_t end);

  // Tells the file of the bytes ahead of the window just read, once the run
  // is long: advise_ahead bytes beyond the edge told of so far.
  void advise_ahead();

  // Drops the window's bytes (keeping its memory) and ends the run.
  void end_run();

  // Ends the run and forgets the last request, and drops the window's bytes
  // and the page's: what a request that goes to the file as it is does.
  void forget();

  std::unique_ptr<RandomAccessFile> file_;
  ReadAheadPolicy policy_;

  // The window: its memory, and the file's bytes [held_start_, held_start_ +
  // held_size_) at its front, as one read delivered them.
  Bytes window_;
  std::uint64_t held_start_ = 0;
  std::size_t held_size_ = 0;
  bool no_memory_ = false;

  // The page: its memory, and the file's bytes [page_start_, page_start_ +
  // page_size_) at its front, as one read delivered them, and whether that
  // read came short of what it asked for.
  Bytes page_;
  std::uint64_t page_start_ = 0;
  std::size_t page_size_ = 0;
  bool page_short_ = false;
  bool no_page_memory_ = false;
  // Whether the page was read since the last begin_pick().
  bool page_fresh_ = false;

  // The run: its direction (None while it has one request), the bytes
  // [run_low_, run_high_) its requests span, the last request, the size of
  // its next window, the bytes its windows have spanned, and the edge of what
  // the file was told of (when it was).
  Direction direction_ = Direction::None;
  std::uint64_t run_low_ = 0;
  std::uint64_t run_high_ = 0;
  bool have_last_ = false;
  std::uint64_t last_offset_ = 0;
  std::uint64_t last_end_ = 0;
  std::size_t next_window_ = 0;
  std::uint64_t windows_span_ = 0;
  bool advised_ = false;
  std::uint64_t advised_edge_ = 0;
};

}  // namespace tavrel
