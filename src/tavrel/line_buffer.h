// The buffer a long line is read straight into while its ends are searched for:
// it grows at either end without moving the bytes it holds, one file per
// platform (src/os/line_buffer_linux.cpp, line_buffer_windows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tavrel/bytes.h"

namespace tavrel {

// Places for a range of a file's bytes, addressed by their offsets in the file.
// Holds nothing until the first cover(). Not copied; moving is not needed.
class LineBuffer {
 public:
  LineBuffer() = default;
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
  ~LineBuffer() { clear(); }

  // Makes places for the file's bytes [from, to) (from < to), beside those it has, keeping
  // every byte already placed at its offset. On Linux the memory is an anonymous mapping
  // aligned to 2 MiB, advised for huge pages once the ranges asked for span 1 MiB (against them
  // below), grown by moving its pages, never its bytes. Returns false, changing nothing, when
  // the memory cannot be had.
  [[nodiscard]] bool cover(std::uint64_t from, std::uint64_t to);

  // Says, before the first cover(), that the bytes to come lie on both sides of
  // `offset`, as a line's do around the place its backward search began: on
  // Linux that place is then put in the middle of a huge page, so that a line
  // of up to half of one takes one page rather than two. Only advice.
  void grows_around(std::uint64_t offset) {
    around_ = offset;
    has_around_ = true;
  }

  // Whether it has places for [from, to) already, so that cover() would
  // change nothing.
  bool covers(std::uint64_t from, std::uint64_t to) const {
    return base_ != nullptr && static_cast<std::int64_t>(from) >= first_ &&
           static_cast<std::int64_t>(to) <= end();
  }

  // Says that the places of [from, to) (from < to), which a cover()
  // included, are about to be filled by one read, so that the system may make
  // their memory at once rather than a page at a time. Only advice.
  void fill_soon(std::uint64_t from, std::uint64_t to);

  // The place of the file's byte `offset`, which a cover() included.
  char* at(std::uint64_t offset) { return base_ + (static_cast<std::int64_t>(offset) - first_); }
  const char* at(std::uint64_t offset) const {
    return base_ + (static_cast<std::int64_t>(offset) - first_);
  }

  // The bytes [from, to), which a cover() included, as Bytes that own the
  // memory; the buffer then holds nothing.
  [[nodiscard]] Bytes release(std::uint64_t from, std::uint64_t to);

  // Gives the memory back; the buffer then holds nothing.
  void clear();

  // Whether it holds memory.
  bool holds() const { return base_ != nullptr; }

 private:
  // Takes [from, to) into the bytes asked to be covered, and advises the
  // memory for huge pages when they are many, against them otherwise (Linux).
  // Small pages once made stay small in their 2 MiB, so a buffer whose bytes
  // come to many moves the bytes held into fresh memory first.
  void advise_huge(std::uint64_t from, std::uint64_t to);

  // The offset one past its last place.
  std::int64_t end() const { return first_ + static_cast<std::int64_t>(size_); }

  char* base_ = nullptr;  // the place of byte first_
  // The offset of its first place, which may lie before offset 0 (so that
  // growth keeps whole huge pages); a file's offsets are below 2^63.
  std::int64_t first_ = 0;
  std::size_t size_ = 0;  // how many places it has
  // The span of the ranges cover() was asked for (once asked_), and whether
  // it made the memory huge pages (Linux).
  bool asked_ = false;
  std::int64_t asked_low_ = 0;
  std::int64_t asked_high_ = 0;
  bool huge_ = false;
  // Where the first cover() is to put the middle of a huge page (Linux).
  std::uint64_t around_ = 0;
  bool has_around_ = false;
};

}  // namespace tavrel
