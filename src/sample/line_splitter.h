// The one pass of the samplers: reads a source once in blocks, splits it into
// lines and offers each line to a reservoir; the slots it fills keep the
// lines' starts and, for a stream, their bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string_view>

#include "src/sample/reservoirs.h"
#include "tavrel/bytes.h"
#include "tavrel/file.h"
#include "tavrel/io_error.h"
#include "tavrel/table.h"

namespace tavrel {

// Lines picked already, without replacement: start -> start of the next line.
using PickedLines = std::map<std::uint64_t, std::uint64_t>;

// What a slot holds: its line's start and, when the splitter keeps them, its
// bytes with their terminator.
struct Slot {
  std::uint64_t start = 0;
  Bytes bytes;
};

class LineSplitter {
 public:
  // Offers every line not in `skip` (which may be null) to `reservoir`; with
  // `keep_bytes`, the slots also get the lines' bytes. A table of slots that
  // cannot be held is too_many_picks() of `asked`, the count the request named.
  LineSplitter(Reservoir& reservoir, const PickedLines* skip, bool keep_bytes, std::uint64_t asked)
      : reservoir_(reservoir), skip_(skip), keep_bytes_(keep_bytes), asked_(asked) {}

  // Reads all of `source`, the next part of the lines, and returns its length
  // in bytes. The part's first byte starts a line and its end ends one; its
  // offsets follow those of the parts before it. Fails with the source's
  // error or too_many_picks().
  [[nodiscard]] std::expected<std::uint64_t, IoError> add(ByteStream& source);

  // The filled slots in draw order, moved out of the splitter. Fails with
  // too_many_picks(), or line_too_long() for the first slot in that order
  // whose line memory could not hold.
  [[nodiscard]] std::expected<Table<Slot>, IoError> slots_in_order();

 private:
  void begin_line(std::uint64_t start);
  // Adds `bytes` to the line being held. A line that memory cannot hold is
  // given up, and fails the pass only if a slot still holds it at the end.
  void hold(std::string_view bytes);
  // Where the content of the line that runs to offset `end` ends, its last
  // bytes being `tail`: before its LF and a CR right before that.
  std::uint64_t content_end(std::uint64_t end, std::string_view tail) const;
  // Ends the line that runs to offset `end`; `tail` holds its bytes since the
  // block began.
  [[nodiscard]] std::expected<void, IoError> end_line(std::uint64_t end, std::string_view tail);
  // Puts the line being read, which runs to `end`, in the slots it has
  // `taken`: its start, and with keep_bytes_ its bytes.
  [[nodiscard]] std::expected<void, IoError> fill(std::span<const std::size_t> taken,
                                                  std::uint64_t end, std::string_view tail);
  // Marks `slot` as holding a line memory could not hold, whose content ends
  // at `end` (0 clears the mark). Fails with line_too_long() when not even the
  // mark can be held.
  [[nodiscard]] std::expected<void, IoError> mark_given_up(std::size_t slot, std::uint64_t end);

  Reservoir& reservoir_;
  const PickedLines* skip_;
  bool keep_bytes_;
  std::uint64_t asked_;
  bool reserved_ = false;
  std::uint64_t at_ = 0;  // the offset of the next part's first byte
  Table<Slot> slots_;
  // For each slot, where the content of the line it holds ends if memory could
  // not hold that line, else 0; made only once a line is given up.
  Table<std::uint64_t> given_up_ends_;
  std::uint64_t line_start_ = 0;
  bool skipped_ = false;
  bool holding_ = false;
  bool given_up_ = false;  // the line being read could not be held
  char last_byte_ = 0;     // the last byte of the block before
  Bytes line_;             // the bytes held of the line being read
  Bytes block_;            // the block being split, made by the first part
};

}  // namespace tavrel
