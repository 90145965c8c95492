// The random line reader: the uniform origin, the two block searches around it,
// the read of the line and its UTF-8 check.
#include "tavrel/tavrel.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "tavrel/random.h"
#include "text/utf8.h"

namespace tavrel {
namespace {

// `count` zero bytes, or nothing when memory for them cannot be had.
std::optional<Bytes> allocate_zeroed(std::uint64_t count) {
  if (count > std::numeric_limits<std::size_t>::max()) return std::nullopt;
  return Bytes::zeroed(static_cast<std::size_t>(count));
}

// "line starting at byte: S and ending at byte: E", as the messages name a line.
std::string line_name(std::uint64_t start, std::uint64_t end) {
  return "line starting at byte: " + std::to_string(start) +
         " and ending at byte: " + std::to_string(end);
}

}  // namespace

std::expected<Tavrel, IoError> Tavrel::from_file(std::unique_ptr<RandomAccessFile> file,
                                                 OriginDraw draw) {
  // Returning early destroys `file`, which closes it.
  auto length = file->measure();
  if (!length) return std::unexpected(std::move(length.error()));
  if (*length == 0) return std::unexpected(IoError::custom(ErrorKind::UnexpectedEof, "Empty file"));
  if (!draw) draw = random_below;
  return Tavrel(std::move(file), *length, std::move(draw));
}

std::expected<std::size_t, IoError> Tavrel::read_bytes_into(std::uint64_t offset,
                                                            std::span<char> out) const {
  std::size_t filled = 0;
  while (true) {
    auto got = file_->read_at(offset + filled, out.subspan(filled));
    if (!got) {
      if (got.error().kind() == ErrorKind::BrokenPipe) break;  // the writer has gone: nothing came
      return std::unexpected(std::move(got.error()));
    }
    filled += *got;
    // A short read before the measured end is a per-call cap (or a file that
    // shrank): ask again for the rest until the file has nothing more.
    if (*got == 0 || filled == out.size() || offset + filled >= file_length_) break;
  }
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(filled), out.end(), '\0');
  return filled;
}

std::expected<Bytes, IoError> Tavrel::read_bytes(std::uint64_t offset, std::size_t count) const {
  std::optional<Bytes> buffer = allocate_zeroed(count);
  if (!buffer) {
    return std::unexpected(IoError::custom(
        ErrorKind::Other, "Cannot allocate " + std::to_string(count) + " bytes to read the file"));
  }
  if (auto got = read_bytes_into(offset, buffer->span()); !got) {
    return std::unexpected(std::move(got.error()));
  }
  return std::move(*buffer);
}

std::expected<std::uint64_t, IoError> Tavrel::find_start_line() const {
  std::array<char, kScanBlockSize> block;
  std::uint64_t p = line_start_;
  while (p != 0) {
    const std::uint64_t from = p >= block.size() ? p - block.size() : 0;
    if (auto got = read_bytes_into(from, block); !got)
      return std::unexpected(std::move(got.error()));
    // Walk down from the byte just before p; entries at p and above (a block
    // taken from offset 0) are skipped.
    for (auto index = static_cast<std::size_t>(p - from); index > 0; --index, --p) {
      if (block[index - 1] == '\n') return p;
    }
  }
  return 0;
}

std::expected<std::uint64_t, IoError> Tavrel::find_end_line() const {
  std::array<char, kScanBlockSize> block;
  std::uint64_t q = line_start_;
  while (q < file_length_) {
    if (auto got = read_bytes_into(q, block); !got) return std::unexpected(std::move(got.error()));
    for (std::size_t i = 0; i < block.size(); ++i) {
      // Test the end before the byte: the zeros past the end are never examined.
      if (q + i == file_length_) return file_length_;
      if (block[i] != '\n') continue;
      if (i > 0) return q + i - (block[i - 1] == '\r' ? 1 : 0);
      if (q == 0) return 0;  // the file begins with an LF
      // The LF opens this block: the byte before it lies in the previous block
      // or just before the line.
      std::array<char, 1> before;
      if (auto got = read_bytes_into(q - 1, before); !got) {
        return std::unexpected(std::move(got.error()));
      }
      return before[0] == '\r' ? q - 1 : q;
    }
    q += block.size();
  }
  return file_length_;
}

std::expected<Bytes, IoError> Tavrel::read_line() {
  auto origin = draw_(file_length_);
  if (!origin) return std::unexpected(std::move(origin.error()));
  if (*origin >= file_length_) {
    return std::unexpected(
        IoError::custom(ErrorKind::InvalidInput, "The origin " + std::to_string(*origin) +
                                                     " lies outside the file of " +
                                                     std::to_string(file_length_) + " bytes"));
  }
  line_start_ = *origin;

  auto start = find_start_line();
  if (!start) return std::unexpected(std::move(start.error()));
  line_start_ = *start;

  auto end = find_end_line();
  if (!end) return std::unexpected(std::move(end.error()));
  line_end_ = *end;

  const std::uint64_t length = line_end_ - line_start_;
  std::optional<Bytes> text = allocate_zeroed(length);
  if (!text) {
    return std::unexpected(
        IoError::custom(ErrorKind::Other, "The " + line_name(line_start_, line_end_) +
                                              " is too long to hold in memory (" +
                                              std::to_string(length) + " bytes)"));
  }
  auto got = read_bytes_into(line_start_, text->span());
  if (!got) return std::unexpected(std::move(got.error()));
  // The searches saw a line of this length without an LF. Fewer bytes now
  // means the file shrank underneath, and the zeros in their place were never
  // the file's; an LF inside means it was rewritten. Either way this is not a
  // line of the file.
  if (*got < length || text->view().find('\n') != std::string_view::npos) {
    return std::unexpected(IoError::custom(
        ErrorKind::UnexpectedEof, "The file changed while it was read: the " +
                                      line_name(line_start_, line_end_) + " is no longer there"));
  }

  if (auto bad = text::find_utf8_error(text->view())) {
    std::string conversion =
        bad->incomplete()
            ? "incomplete utf-8 byte sequence from index " + std::to_string(bad->index)
            : "invalid utf-8 sequence of " + std::to_string(bad->invalid_length) +
                  " bytes from index " + std::to_string(bad->index);
    return std::unexpected(IoError::custom(
        ErrorKind::Other, "The " + line_name(line_start_, line_end_) +
                              " is not valid UTF-8. Conversion error: " + conversion));
  }
  return std::move(*text);
}

}  // namespace tavrel
