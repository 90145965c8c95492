// The one pass of the samplers: reads a source once in blocks, splits it into
// lines and offers each line to a reservoir; the lines the slots take are kept
// in one arena of records as they are read, checked as they come, so that no
// picked line is read twice and no line costs an allocation of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "src/sample/picked_lines.h"
#include "src/sample/rereads.h"
#include "src/sample/reservoirs.h"
#include "tavrel/bytes.h"
#include "tavrel/file.h"
#include "tavrel/io_error.h"
#include "tavrel/lines.h"
#include "tavrel/table.h"

namespace tavrel {

// Whether the line from `start` to `end` (its content's end) shares a byte
// with a line in `picked`.
[[nodiscard]] bool overlaps_picked(const PickedLines& picked, std::uint64_t start,
                                   std::uint64_t end);

// A line the pass picked but could not give as it read it: its start and the
// end of its content, in the pass's offsets, and why.
struct Flaw {
  enum class Kind : std::uint8_t {
    kNotUtf8,   // its bytes are not UTF-8 (check_line_text() gives the error)
    kTooLong,   // memory could not hold it
    kOverlaps,  // it shares bytes with a line in `skip`: the file changed
    kMadeUp,    // the source supplied none of some of its bytes (a file cut short)
    kChanged,   // two reads joined it, and it read otherwise when read again whole
    kNoRoom,    // memory could not hold it beside the lines held before it
  };
  Kind kind;
  std::size_t index;  // its place in the lines of the pass, in draw order
  std::uint64_t start;
  std::uint64_t end;
  std::uint64_t held;  // kNoRoom: the bytes of the lines held when it came
};

// What a pass gives: records in one arena, and for each line in draw order
// (after `lead` entries left for the caller) the offset of its record and, when
// asked for, its start. A line several slots took has one record.
struct PassLines {
  Bytes records;
  Table<std::uint64_t> at;
  Table<std::uint64_t> starts;
  Table<Flaw> flaws;  // the lines with a flaw, in draw order
};

// The bytes the pass keeps are a line as one version of the file held it: they
// come from one sequential read of the source, split at the LFs found in those
// same bytes, so a line's start and its end are the bytes the pass read on
// either side of it, and two lines of one pass never share a byte. A line
// that one read of the source delivered whole, with the LF before it, is of
// the version that read saw. One that two reads joined may hold the bytes of
// two versions, if a writer changed the file between them: when the source
// can read it again (Rereads), the pass reads it again whole, the LF before
// it included, in one read as soon as a slot takes it, and one that reads
// otherwise is a flaw. What the pass cannot see either is a line picked before
// it (by probing) that the file has since moved: a taken line that shares
// bytes with a line of `skip` is a flaw too. A flaw fails the sample if its
// line is still picked at the end.
class LineSplitter {
 public:
  // Offers every line not in `skip` (which may be null) to `reservoir`, and
  // keeps the lines its slots take. With `keep_starts` the result says where
  // each line starts. `lead` entries are left at the front of the result's
  // tables for lines the caller adds. A table of slots that cannot be held is
  // too_many_picks() of `asked`, the count the request named. Lines end at
  // `terminator`, as SampleRequest::terminator says.
  LineSplitter(Reservoir& reservoir, const PickedLines* skip, std::uint64_t asked,
               bool keep_starts = false, std::size_t lead = 0, char terminator = '\n')
      : reservoir_(reservoir),
        skip_(skip),
        asked_(asked),
        keep_starts_(keep_starts),
        lead_(lead),
        lf_(terminator),
        text_(terminator == '\n') {}

  // Reads all of `source`, the next part of the lines, and returns its length
  // in bytes. The part's first byte starts a line and its end ends one; its
  // offsets follow those of the parts before it. Fails with the source's
  // error or too_many_picks(). With `made_up_from`, the source keeps there the
  // offset in the part from which on it made its bytes up (past the end of a
  // file cut short), or a value past the part's end.
  // With `again`, the source's bytes can be read again, offsets counted from
  // the part's first byte, and each read of `source` is one of the file's.
  [[nodiscard]] std::expected<std::uint64_t, IoError> add(
      ByteStream& source, const std::uint64_t* made_up_from = nullptr, Rereads* again = nullptr);

  // The lines the slots hold, in draw order, moved out of the splitter, each
  // without its LF and a CR right before it. Fails with too_many_picks().
  [[nodiscard]] std::expected<PassLines, IoError> finish();

 private:
  struct Flawed {
    std::uint64_t at;  // its record's offset: records are unique per line
    std::uint64_t start;
    std::uint64_t end;
    Flaw::Kind kind;
    std::uint64_t held;
  };

  // Where the lines from `p`, which starts one, on to `end` that the
  // reservoir surely passes over end: those lines are counted as offered
  // without being looked at, and the line after them is begun. `at` is the
  // offset of the block's first byte.
  const char* pass_over(const char* p, const char* end, std::uint64_t at);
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
  // Whether the line being held, whose content ends at `content` and which
  // runs to `end`, reads again as it was read, or fails with the source's
  // error; true for one that one read delivered whole with the LF before it.
  [[nodiscard]] std::expected<bool, IoError> reads_again_alike(std::uint64_t content,
                                                               std::uint64_t end,
                                                               std::string_view record);
  // Makes the held bytes the record of the line that runs to `end` and puts
  // it in the slots it has `taken`.
  [[nodiscard]] std::expected<void, IoError> fill(std::span<const std::size_t> taken,
                                                  std::uint64_t end, std::string_view tail);
  // Moves the records still held by a slot to the front of the arena, in
  // their order, once the records no slot holds may be most of it.
  [[nodiscard]] bool compact();

  Reservoir& reservoir_;
  const PickedLines* skip_;
  std::uint64_t asked_;
  bool keep_starts_;
  std::size_t lead_;
  char lf_;    // the byte that ends a line
  bool text_;  // whether that is an LF: a CR before it is cut, the lines checked as UTF-8
  bool reserved_ = false;
  std::uint64_t at_ = 0;  // the offset of the next part's first byte
  Bytes records_;
  // For each slot (after lead_ entries), its record's offset and, with
  // keep_starts_, its line's start.
  Table<std::uint64_t> slot_at_;
  Table<std::uint64_t> slot_start_;
  // The flawed lines taken, by their records' offsets, in increasing order.
  Table<Flawed> flawed_;
  // The bytes of records a slot gave up since the last compaction (some may
  // still be held by another slot), and the size of the arena after it.
  std::uint64_t dropped_ = 0;
  std::uint64_t compacted_size_ = 0;
  std::uint64_t line_start_ = 0;
  std::uint64_t record_ = 0;  // where the record of the line being held begins
  bool skipped_ = false;
  bool holding_ = false;
  bool given_up_ = false;                        // the line being read could not be held
  char last_byte_ = 0;                           // the last byte of the block before
  Bytes block_;                                  // the block being split, made by the first part
  const std::uint64_t* made_up_from_ = nullptr;  // of the part being read
  std::uint64_t part_ = 0;                       // the offset of its first byte
  Rereads* again_ = nullptr;                     // of the part being read
  std::uint64_t read_first_ = 0;                 // the offset of the last read's first byte
  Bytes reread_;                                 // a line read again
};

}  // namespace tavrel
