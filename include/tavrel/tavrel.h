// Tavrel, the random line reader: draws a byte offset uniformly from a file and
// returns the line that covers it, looking only at the bytes around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>

#include "tavrel/bytes.h"
#include "tavrel/file.h"
#include "tavrel/io_error.h"

namespace tavrel {

class ReadAheadFile;

// Draws the origin of a pick: an integer in [0, n) for n >= 1.
using OriginDraw = std::function<std::expected<std::uint64_t, IoError>(std::uint64_t n)>;

// Picks random lines of one file. A line is a run of bytes without LF; one CR
// directly before its LF is not part of it. A line is picked with probability
// (bytes it covers, terminator included) / file length. Not thread-safe.
class Tavrel {
 public:
  // Bytes each block of a boundary search asks for.
  static constexpr std::size_t kScanBlockSize = 200;

  // Takes ownership of `file` and measures it. On failure the file has been
  // closed: the measuring error, or UnexpectedEof "Empty file" for a file of
  // 0 bytes. Origins come from `draw`, or from the
  // secure per-thread generator when `draw` is empty.
  [[nodiscard]] static std::expected<Tavrel, IoError> from_file(
      std::unique_ptr<RandomAccessFile> file, OriginDraw draw = {});

  Tavrel(Tavrel&&) noexcept = default;
  Tavrel& operator=(Tavrel&&) noexcept = default;

  // Picks a fresh line and returns its content, which is well-formed UTF-8, and
  // leaves its offsets in line_start() and line_end(). The line is read with
  // one request (repeated only while it comes short of the measured end).
  // Fails with an `Other` error naming the offsets when the line is not UTF-8
  // or cannot be held in memory; with UnexpectedEof when its read delivers
  // fewer bytes than the line's length ("... cannot be read whole: the file
  // holds fewer bytes than its measured length of L bytes") or when its bytes
  // now hold an LF ("The file changed while it was read: ... now holds a line
  // feed"); or with the operating system's error. Neither case measures again
  // or picks another line.
  [[nodiscard]] std::expected<Bytes, IoError> read_line();

  // Exactly `count` bytes of the file from `offset` on, zero wherever the file
  // supplied none (past its end, say): asking past the end is not an error.
  // Fails with the operating system's error, or `Other` when `count` bytes
  // cannot be allocated.
  [[nodiscard]] std::expected<Bytes, IoError> read_bytes(std::uint64_t offset, std::size_t count);

  // The start of the line that covers the origin held in line_start(): one
  // past the last LF strictly before it, or 0. Reads 200-byte blocks backwards.
  [[nodiscard]] std::expected<std::uint64_t, IoError> find_start_line();

  // The end of the line that starts at line_start(), which must be a line
  // start: the first LF at or after it, less one for a CR right before that
  // LF, or file_length() when no LF follows. Reads 200-byte blocks forwards.
  // Fails with the operating system's error, or with UnexpectedEof when the LF
  // before the line start is now a CR ("The file changed while it was read:
  // the line feed before the line starting at byte: S is now a carriage return").
  [[nodiscard]] std::expected<std::uint64_t, IoError> find_end_line();

  // As read_line(), with `origin` (which must be below file_length()) in place
  // of a drawn one: the line that covers byte `origin`, found, read and
  // checked as read_line() does, with the same errors. Draws nothing.
  [[nodiscard]] std::expected<Bytes, IoError> read_line_at(std::uint64_t origin);

  // Whether byte `offset` is the first byte of a line: offset 0, or one whose
  // byte before is an LF. Reads that one byte (nothing for offset 0); an
  // offset at or past file_length() is no line's first byte. Fails with the
  // operating system's error.
  [[nodiscard]] std::expected<bool, IoError> starts_line(std::uint64_t offset);

  // Fills `out` with the file's bytes from `offset` on, zero where the file
  // supplied none, and returns how many it supplied: as read_bytes(), into a
  // buffer the caller holds. Fails with the operating system's error.
  [[nodiscard]] std::expected<std::size_t, IoError> read_into(std::uint64_t offset,
                                                              std::span<char> out) {
    return read_bytes_into(offset, out);
  }

  // Tells the file that its bytes [offset, offset + length) will be read soon,
  // as RandomAccessFile::will_need() does: only advice, which never fails.
  void will_need(std::uint64_t offset, std::uint64_t length) { file_->will_need(offset, length); }

  std::uint64_t file_length() const { return file_length_; }
  static constexpr std::size_t scan_block_size() { return kScanBlockSize; }
  std::uint64_t line_start() const { return line_start_; }
  std::uint64_t line_end() const { return line_end_; }

 private:
  Tavrel(std::unique_ptr<RandomAccessFile> file, std::uint64_t file_length, OriginDraw draw);

  // read_bytes into a buffer the caller holds: fills all of `out`, zero where
  // the file supplied nothing, and returns how many bytes the file supplied.
  // Repeats the request until `out` is full or the measured end is reached,
  // and takes a broken pipe as a read of nothing. Interrupted system calls are
  // the platform file's to repeat; they never reach the reader. With `pieces`,
  // each request is read_in_pieces, so the bytes supplied reach `pieces` in order.
  [[nodiscard]] std::expected<std::size_t, IoError> read_bytes_into(
      std::uint64_t offset, std::span<char> out, RandomAccessFile::Pieces* pieces = nullptr);

  std::unique_ptr<RandomAccessFile> file_;
  // The same file when it is the tool's read-ahead, whose held blocks are then
  // served without a virtual call; otherwise null.
  ReadAheadFile* read_ahead_;
  std::uint64_t file_length_;
  std::uint64_t line_start_ = 0;
  std::uint64_t line_end_ = 0;
  OriginDraw draw_;
};

}  // namespace tavrel
