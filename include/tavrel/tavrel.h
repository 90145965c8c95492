// Tavrel, the random line reader: draws a byte offset uniformly from a file and
// returns the line that covers it, looking only at the bytes around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "tavrel/bytes.h"
#include "tavrel/file.h"
#include "tavrel/io_error.h"

namespace tavrel {

class ReadAheadFile;
class SamplingHints;

// Draws the origin of a pick: an integer in [0, n) for n >= 1.
using OriginDraw = std::function<std::expected<std::uint64_t, IoError>(std::uint64_t n)>;

// One line of a file: its content [start, end), without its LF nor the CR
// right before it, and those bytes, which are well-formed UTF-8.
struct Line {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  Bytes bytes;
};

// When the searches for a line's ends keep the bytes they read, so that a long
// line is read once. The defaults are the tool's; tests use small ones.
// Requires keep_from >= 1 and request >= 1.
struct LongLinePolicy {
  // A search that has gone this many bytes without an LF (back from the
  // origin, or on from the line's start) reads on straight into the line's
  // buffer, in requests of as many bytes as it has kept (keep_from at first),
  // up to `request` bytes.
  std::uint64_t keep_from = 16 * 1024;
  std::size_t request = 256 * 1024;
  // The bytes ahead of such a search the file is told of (will_need), again
  // each time the search has gone an eighth of them.
  std::uint64_t advise_ahead = 8 * 1024 * 1024;
};

// Picks random lines of one file. A line is a run of bytes without LF; one CR
// directly before its LF is not part of it. A line is picked with probability
// (bytes it covers, terminator included) / file length. Not thread-safe.
class Tavrel {
 public:
  // Takes ownership of `file` and measures it. On failure the file has been
  // closed: the measuring error, or UnexpectedEof "Empty file" for a file of
  // 0 bytes. Origins of read_line() come from `draw`, or from the secure
  // per-thread generator when `draw` is empty. Long lines are read as
  // `long_lines` says. Lines end at `terminator`: an LF, as everywhere below;
  // any other byte (NUL, for names as find -print0 writes them) ends them in
  // its place, and then no CR is cut off and the bytes are not checked as
  // UTF-8: such items are taken as the file holds them.
  [[nodiscard]] static std::expected<Tavrel, IoError> from_file(
      std::unique_ptr<RandomAccessFile> file, OriginDraw draw = {},
      const LongLinePolicy& long_lines = {}, char terminator = '\n');

  Tavrel(Tavrel&&) noexcept = default;
  Tavrel& operator=(Tavrel&&) noexcept = default;

  // Draws an origin and returns the content of the line that covers it, as
  // line_at() finds, reads and checks it, with its errors, and an
  // InvalidInput error for a draw outside the file. Leaves the line's offsets
  // in line_start() and line_end(); a failed pick leaves those its completed
  // steps found (the origin in line_start() when the start search fails).
  [[nodiscard]] std::expected<Bytes, IoError> read_line();

  // The line that covers byte `origin` (below file_length()): its start is one
  // past the last LF strictly before the origin (or 0), found by reading
  // 200-byte blocks backwards; its end is the first LF at or after the start,
  // less one for a CR right before it (or file_length()), found by reading
  // 200-byte blocks forwards. The line is then read and checked, with its two
  // ends: the byte before it must still be an LF (or the start 0) and its
  // terminator still an LF or CR LF (or the end of the file), so that a start
  // found in one version of a changing file and an end found in another are
  // never taken for a line. A line under 64 KiB is read with its ends in one
  // request; a longer one alone (in pieces), then the byte before it and its
  // terminator with a request each. These reads of the line and its ends go
  // to the file as they are, never served from what the searches read
  // (through the tool's read-ahead, ReadAheadFile::read_now()), save one: a
  // short line that lies whole, with its ends, in the page the read-ahead read
  // for this very pick is taken from that read (ReadAheadFile::fresh_page()),
  // since a read of it now would be no fresher; a page read before the pick
  // never serves it. A search that goes on past
  // LongLinePolicy::keep_from bytes reads the rest of its way in requests that
  // grow to LongLinePolicy::request bytes, straight into the line's buffer, where they
  // are checked as they arrive; a backward one goes on forward from where its
  // blocks ended, since the bytes up to the origin hold no LF. Such a line's
  // read then asks only for the bytes the searches did not keep (those the
  // forward blocks scanned), so its bytes are asked for about once; its ends
  // are read after it as for any long line. When memory for that buffer cannot
  // be had, the searches go on in blocks and the line is read whole as above.
  // A request is repeated only while it comes short of the measured end.
  // Draws nothing and records nothing. Fails with:
  // - the operating system's error;
  // - Other when the line is not UTF-8 ("The line starting at byte: S and
  //   ending at byte: E is not valid UTF-8. Conversion error: ...") or cannot
  //   be held in memory ("... is too long to hold in memory (N bytes)");
  // - UnexpectedEof when the file changed under the searches, "The file
  //   changed while it was read: " and then: the LF before the start is now a
  //   CR ("the line feed before the line starting at byte: S is now a carriage
  //   return"), the line's bytes now hold an LF ("the line starting at byte: S
  //   and ending at byte: E now holds a line feed"), the byte before the start
  //   is not an LF ("the byte before the line starting at byte: S is no longer
  //   a line feed") or the terminator is gone ("the line starting at byte: S
  //   and ending at byte: E no longer ends there"); or when a read of the line
  //   (by a search that keeps its bytes, or after the searches) delivers fewer
  //   bytes than it asked for ("The line starting at byte: S and ending at
  //   byte: E cannot be read whole: the file holds fewer bytes than its
  //   measured length of L bytes").
  // No case measures again or looks at another line.
  [[nodiscard]] std::expected<Line, IoError> line_at(std::uint64_t origin);

  // Exactly `count` bytes of the file from `offset` on, zero wherever the file
  // supplied none (past its end, say): asking past the end is not an error.
  // Fails with the operating system's error, or `Other` when `count` bytes
  // cannot be allocated.
  [[nodiscard]] std::expected<Bytes, IoError> read_bytes(std::uint64_t offset, std::size_t count);

  // read_bytes() into a buffer the caller holds: fills all of `out`, zero
  // where the file supplied nothing, and returns how many bytes the file
  // supplied. Repeats the request until `out` is full or the measured end is
  // reached, and takes a broken pipe as a read of nothing. With `pieces`, each
  // request is read_in_pieces(), so the bytes supplied reach `pieces` in
  // order. Fails with the operating system's error.
  [[nodiscard]] std::expected<std::size_t, IoError> read_into(
      std::uint64_t offset, std::span<char> out, RandomAccessFile::Pieces* pieces = nullptr);

  // Whether byte `offset` is the first byte of a line: offset 0, or one whose
  // byte before is an LF. Reads that one byte (nothing for offset 0), or, when
  // it is the first byte of the terminator of the line a pick has just read
  // and nothing was read since, answers as that read saw it; an offset at or
  // past file_length() is no line's first byte. Fails with the operating
  // system's error.
  [[nodiscard]] std::expected<bool, IoError> starts_line(std::uint64_t offset);

  // starts_line() of each of `offsets`, several at once: answers a front part
  // of them into the same places of `starts` (at least as long) and returns
  // how many, at least one unless `offsets` is empty: the files this library
  // opens may read the bytes of several together, or none; another file is
  // asked the byte before the first. Fails only when the first cannot be answered,
  // with the operating system's error.
  [[nodiscard]] std::expected<std::size_t, IoError> starts_lines(
      std::span<const std::uint64_t> offsets, std::span<bool> starts);

  // Tells the file that its bytes [offset, offset + length) will be read soon,
  // as RandomAccessFile::will_need() does: only advice, which never fails.
  void will_need(std::uint64_t offset, std::uint64_t length) { file_->will_need(offset, length); }
  // Tells the file, where it is one of this library's that can use it, that
  // the lines covering `origins` will probably be read soon (a remote file
  // fetches them together): only advice, which never fails.
  void will_pick(std::span<const std::uint64_t> origins);

  std::uint64_t file_length() const { return file_length_; }
  // The byte that ends its lines, as from_file() was given it.
  char line_terminator() const { return lf_; }
  // The file it reads, for what a caller asks of it beside its lines.
  RandomAccessFile& file() { return *file_; }
  // Bytes each block of a boundary search asks for.
  static constexpr std::size_t scan_block_size() { return kScanBlockSize; }
  // The offsets of the last read_line(): 0 and 0 before the first.
  std::uint64_t line_start() const { return line_start_; }
  std::uint64_t line_end() const { return line_end_; }

 private:
  static constexpr std::size_t kScanBlockSize = 200;

  Tavrel(std::unique_ptr<RandomAccessFile> file, std::uint64_t file_length, OriginDraw draw,
         const LongLinePolicy& long_lines, char terminator);

  // What the searches of one pick kept of a long line (tavrel.cpp).
  struct Kept;

  // The line that covers `origin`, as line_at() finds, reads and checks it,
  // leaving its start in `*start` and its end in `*end` (when not null) as
  // each is found.
  [[nodiscard]] std::expected<Line, IoError> pick_at(std::uint64_t origin, std::uint64_t* start,
                                                     std::uint64_t* end);

  // The start of the line that covers `origin`, as line_at() finds it,
  // keeping in `kept` what a long search reads.
  [[nodiscard]] std::expected<std::uint64_t, IoError> find_start_line(std::uint64_t origin,
                                                                      Kept& kept);

  // Where a line ends: its end, and one past its terminator (the end itself
  // for a last line without LF).
  struct End {
    std::uint64_t end;
    std::uint64_t stop;
  };

  // The end of the line that starts at `start`, which must be a line start,
  // as line_at() finds it, keeping in `kept` what a long search reads (and
  // going on from where the start search's kept bytes end, when it kept any).
  [[nodiscard]] std::expected<End, IoError> find_end_line(std::uint64_t start, Kept& kept);

  // The forward search of find_end_line() from `q` on, keeping what it reads.
  // Nothing when memory for that fails: `kept` then holds nothing, and the
  // search goes on in blocks from `q`.
  [[nodiscard]] std::expected<std::optional<End>, IoError> keep_forward(std::uint64_t start,
                                                                        std::uint64_t& q,
                                                                        Kept& kept);

  // The size of the next kept read: the bytes kept so far, at least keep_from
  // and at most request, so that a line little past keep_from is read in a
  // few small requests and a long one in ever fewer, up to `request`.
  std::uint64_t kept_request(const Kept& kept) const;

  // Tells the file of the bytes ahead of a kept read of [from, to), backwards
  // or forwards, as LongLinePolicy::advise_ahead says.
  void advise_back(std::uint64_t from, std::uint64_t to, Kept& kept);
  void advise_forward(std::uint64_t from, std::uint64_t to, Kept& kept);

  // The line from `start` to `found`, read and checked, as line_at() reads
  // and checks it.
  [[nodiscard]] std::expected<Line, IoError> read_checked(std::uint64_t start, const End& found);

  // The same for a short line whose bytes `bytes`, from the byte before it
  // (none at offset 0) to the end of its terminator, one read made for this
  // pick delivered: checked as the read of the line with its ends is.
  [[nodiscard]] std::expected<Line, IoError> line_in(std::uint64_t start, const End& found,
                                                     std::string_view bytes);

  // The same for a line the searches kept: reads what they did not keep.
  [[nodiscard]] std::expected<Line, IoError> read_kept(std::uint64_t start, const End& found,
                                                       Kept& kept);

  // read_into() without pieces, or with `now` through the read-ahead's
  // read_now(), so that nothing read before serves it.
  [[nodiscard]] std::expected<std::size_t, IoError> read_from(std::uint64_t offset,
                                                              std::span<char> out,
                                                              RandomAccessFile::Pieces* pieces,
                                                              bool now);
  [[nodiscard]] std::expected<std::size_t, IoError> read_now(std::uint64_t offset,
                                                             std::span<char> out);

  // starts_line() read from the file now: the check of a line's start once
  // the line is read.
  [[nodiscard]] std::expected<bool, IoError> starts_line_now(std::uint64_t offset);

  // Records the line just read and checked, ending at `end` and followed by
  // `terminator` as its read saw them, for starts_line() after it.
  void line_read(std::uint64_t end, std::string_view terminator);

  // The byte before `q`, read again when it is not kept: what find_end_line()
  // makes of an LF at `q` that opens what it reads.
  [[nodiscard]] std::expected<End, IoError> end_at_opening_lf(std::uint64_t start, std::uint64_t q,
                                                              const Kept* kept);

  std::unique_ptr<RandomAccessFile> file_;
  // The same file when it is the tool's read-ahead, whose held blocks are then
  // served without a virtual call; otherwise null.
  ReadAheadFile* read_ahead_;
  SamplingHints* hints_;  // the file's own, or null
  std::uint64_t file_length_;
  std::uint64_t line_start_ = 0;
  std::uint64_t line_end_ = 0;
  OriginDraw draw_;
  LongLinePolicy long_lines_;
  char lf_;    // the byte that ends a line
  bool text_;  // whether lines end at LFs: a CR before one is cut, the bytes checked as UTF-8
  // The first byte of the terminator of the last line read, as its read saw
  // it, and whether anything was read since (or no such line was read).
  struct EndByte {
    std::uint64_t at = 0;
    char byte = 0;
  };
  EndByte line_end_byte_;
  bool read_since_line_ = true;
};

}  // namespace tavrel
