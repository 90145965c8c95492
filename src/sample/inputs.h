// Inputs read once, front to back: any input opened as a stream, a held line
// checked as the reader checks one, each input's header cut off its front,
// and the headers of several inputs held to the first one's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "src/errors/path_name.h"
#include "src/sample/rereads.h"
#include "tavrel/bytes.h"
#include "tavrel/file.h"
#include "tavrel/io_error.h"
#include "tavrel/sample.h"

namespace tavrel {

// The line held from byte `start` on, with its terminator, as the reader
// gives a line: without its LF and a CR right before it, and checked as the
// reader checks it, with the same errors. Its bytes are not copied. Lines
// ended by another `terminator` lose that byte alone and are not checked.
[[nodiscard]] std::expected<Bytes, IoError> checked_line(std::uint64_t start, Bytes bytes,
                                                         char terminator = '\n');

// The input at `path` (standard input when null) read once from its start:
// a stream as it is, a file that seeks to its measured length, the system
// told of the bytes ahead. Fails with open_input()'s errors.
[[nodiscard]] std::expected<std::unique_ptr<ByteStream>, IoError> open_as_stream(
    const PathChar* path);

// `file`, of `length` bytes, read once from its start as a stream, the
// system told of the bytes ahead; a file that ends early ends the stream.
[[nodiscard]] std::expected<std::unique_ptr<ByteStream>, IoError> file_as_stream(
    std::unique_ptr<RandomAccessFile> file, std::uint64_t length);

// open_as_stream() of what `opener` opens at `path`.
[[nodiscard]] std::expected<std::unique_ptr<ByteStream>, IoError> open_as_stream(
    InputOpener& opener, const PathChar* path);

// A stream read through, which with `cut` first takes its first line off as
// the header and then gives the bytes after it; and which says whether a
// read of the stream failed.
class HeaderCut final : public ByteStream {
 public:
  // Its lines end at `terminator`.
  // (Whether it cuts is its caller's: header() is called only with `cut`.)
  HeaderCut(ByteStream& stream, bool /*cut*/, char terminator = '\n')
      : stream_(stream), lf_(terminator) {}

  // With `cut`, reads the first line, terminator included (nothing from an
  // empty stream), before any read(). Fails with the stream's error, or with
  // line_too_long() for a header that memory cannot hold.
  [[nodiscard]] std::expected<Bytes, IoError> header();

  std::expected<std::size_t, IoError> read(std::span<char> out) override;

  bool failed() const { return failed_; }

  // The Rereads of the bytes it gives, counted from the first after the
  // header (after header(), when it cuts one); null when the stream has none.
  [[nodiscard]] Rereads* rereads() {
    Rereads* inner = rereads_of(stream_);
    if (inner == nullptr) return nullptr;
    shifted_.emplace(*inner, cut_size_);
    return &*shifted_;
  }

 private:
  ByteStream& stream_;
  char lf_;
  bool failed_ = false;
  std::uint64_t cut_size_ = 0;  // the bytes of the header cut off
  std::optional<ShiftedRereads> shifted_;
  Bytes after_;  // the bytes read past the header, given first
  std::size_t given_ = 0;
};

// The headers of a pass over several inputs, each checked as a line and held
// to the first one's.
class HeaderCheck {
 public:
  // The inputs at `paths`, named in errors, whose lines end at `terminator`.
  explicit HeaderCheck(std::span<const PathChar* const> paths, char terminator = '\n')
      : paths_(paths), lf_(terminator) {}

  // Takes the header of `input`, terminator included, and empty for an input
  // without bytes, which has none. Fails with the line's error, or with
  // header_differs() when it is not the first header's.
  [[nodiscard]] std::expected<void, IoError> check(std::size_t input, Bytes header);

  // The first header, while it is held: nothing before an input had one.
  std::optional<std::string_view> first() const {
    if (!first_) return std::nullopt;
    return first_->view();
  }

  // The input of the first header.
  std::size_t first_input() const { return first_input_; }

  // The first header, moved out: nothing when no input had one.
  std::optional<Bytes> take() { return std::move(first_); }

 private:
  std::span<const PathChar* const> paths_;
  char lf_;
  std::optional<Bytes> first_;
  std::size_t first_input_ = 0;
};

}  // namespace tavrel
