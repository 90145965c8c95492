// What the library reads: a file that seeks (measuring and positioned reads) or
// a stream read once, each behind a small interface, so the operating system
// stays in one file per platform; and the functions that open them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "tavrel/io_error.h"

namespace tavrel {

// Which file an open file is: two opens of one file give equal identities.
struct FileIdentity {
  std::uint64_t device = 0;  // the file system (volume) it is on
  std::uint64_t file = 0;    // the file within it
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A readable, seekable file. Implementations close what they hold when destroyed,
// and make a system call again when a signal interrupted it, so no error they
// return is an interruption. Owns what it reads from, so it is neither copied
// nor assigned.
class RandomAccessFile {
 public:
  RandomAccessFile() = default;
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;
  virtual ~RandomAccessFile() = default;

  // The length of the file in bytes: the position of its end, found by moving
  // the file position there.
  [[nodiscard]] virtual std::expected<std::uint64_t, IoError> measure() = 0;

  // One read request for up to `out.size()` bytes starting at `offset`. Returns
  // the number of bytes delivered into the front of `out`, which may be fewer
  // than asked for, and is 0 at or past the end of the file. Leaves the rest of
  // `out` as it was.
  [[nodiscard]] virtual std::expected<std::size_t, IoError> read_at(std::uint64_t offset,
                                                                    std::span<char> out) = 0;

  // Takes the bytes of one read request in order, each byte once, while they
  // are fresh in the processor's cache.
  class Pieces {
   public:
    virtual void arrived(std::string_view piece) = 0;

   protected:
    ~Pieces() = default;
  };

  // The same request as read_at, with the same result, that also hands the
  // delivered bytes to `pieces` as they come: all of them, in order, before it
  // returns. An implementation may fill `out` with several reads of its own
  // and fails when any of them does. By default one read_at, then one piece.
  [[nodiscard]] virtual std::expected<std::size_t, IoError> read_in_pieces(std::uint64_t offset,
                                                                           std::span<char> out,
                                                                           Pieces& pieces);

  // Says that the bytes [offset, offset + length) will be read soon, so the
  // system may start reading them from the device. Only advice: it never
  // fails and changes nothing a read returns. By default it does nothing.
  virtual void will_need(std::uint64_t offset, std::uint64_t length);

  // Which file this is, as the system tells it; nothing where it cannot. By
  // default nothing.
  virtual std::optional<FileIdentity> identity();
};

// Bytes that can be read only once, from front to back: a pipe, a FIFO, a
// terminal. Implementations retry interrupted reads themselves.
class ByteStream {
 public:
  ByteStream() = default;
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;
  virtual ~ByteStream() = default;

  // Reads up to `out.size()` (>= 1) bytes into the front of `out`; returns how
  // many, 0 only at the end of the stream.
  [[nodiscard]] virtual std::expected<std::size_t, IoError> read(std::span<char> out) = 0;
};

// An input opened for sampling: a file that seeks or a stream read once.
using Input = std::variant<std::unique_ptr<RandomAccessFile>, std::unique_ptr<ByteStream>>;

// The size of the read-ahead windows of the files open_file() returns: the most
// memory a file holds for the searches. Larger windows cost more fresh pages
// than they save in calls (docs/bench.md has the measurements).
inline constexpr std::size_t kReadAheadWindow = 64 * 1024;

// What a try of a uniform pick costs a local file, in bytes of a pass over
// it: one 4 KiB page, which a try reads.
inline constexpr std::uint64_t kLocalTryCost = 4096;

// A path in the platform's own form: bytes on Linux, UTF-16 on Windows.
#if defined(_WIN32)
using PathChar = wchar_t;
#else
using PathChar = char;
#endif

// Opens the existing file at `path` read-only, without creating, truncating or
// locking it; other processes may still read, write, rename and delete it.
// Refuses a directory. Never waits for a writer of a FIFO. A small read reads
// its aligned 4 KiB page once, which serves the small reads inside it until a
// large one, and small reads that run on in one direction are served from
// read-ahead windows of kReadAheadWindow bytes; other reads go to the file as
// they are.
[[nodiscard]] std::expected<std::unique_ptr<RandomAccessFile>, IoError> open_file(
    const PathChar* path);

// Opens `path` as an input, or standard input when `path` is null. A regular
// file (or block device) is a file that seeks: a path as open_file() opens it,
// standard input through a copy of its own descriptor, read at offsets so that
// its position is neither used nor moved. A FIFO at the path is opened, waiting
// for a writer since reading it is what was asked, and read as a stream, as is
// a terminal or a pipe on standard input. Other devices are measured as
// open_file() measures them. Fails with the errors open_file() gives for the
// path (no such file, a directory...).
[[nodiscard]] std::expected<Input, IoError> open_input(const PathChar* path);

// What open_input() of a path would open, found without reading it: whether it
// is read as a stream and, for a file that seeks, its length and identity.
struct InputInfo {
  bool stream = false;
  std::uint64_t length = 0;
  std::optional<FileIdentity> identity;
};

// Looks up `path` (standard input when null) with one stat call where the
// system has one (Linux: a regular file, a directory, a FIFO; a device is
// opened and measured; Windows opens and measures every file). Fails with the
// errors open_input() gives, a directory included, without waiting for a
// FIFO's writer.
[[nodiscard]] std::expected<InputInfo, IoError> look_up_input(const PathChar* path);

// Opens the file that seeks which look_up_input() found at `path` as `seen`.
// Fails with open_file()'s errors, or with UnexpectedEof "The file changed
// while it was read: it is no longer the file measured at the start" when
// another file is there now. Its length is the caller's to compare with
// seen.length, when it measures the file.
[[nodiscard]] std::expected<std::unique_ptr<RandomAccessFile>, IoError> open_looked_up(
    const PathChar* path, const InputInfo& seen);

}  // namespace tavrel
