// The random line reader: the uniform origin, the two block searches around it,
// the read of the line and its UTF-8 check.
#include "tavrel/tavrel.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>

#include "src/errors/messages.h"
#include "src/tavrel/memory.h"
#include "src/tavrel/random.h"
#include "src/tavrel/read_ahead.h"
#include "src/text/utf8.h"

namespace tavrel {
namespace {

// A line shorter than this is read in one request with the byte before it and
// its terminator, and moved to the front of its buffer; a longer one is read
// alone, in pieces, and its two ends after it, so that no long line is moved.
constexpr std::uint64_t kReadEndsApartFrom = 64 * 1024;

// `count` zero bytes, or nothing when memory for them cannot be had.
std::optional<Bytes> allocate_zeroed(std::uint64_t count) {
  if (count > std::numeric_limits<std::size_t>::max()) return std::nullopt;
  return Bytes::zeroed(static_cast<std::size_t>(count));
}

// The last LF among the `size` bytes at `data`, or nullptr. Most blocks of a
// long line hold none, which memchr tells at memory speed; where one does, the
// search compares eight bytes at a time from the top down, then looks byte by
// byte inside the first word that holds an LF (and at the few bytes below the
// last whole word).
const char* find_last_lf(const char* data, std::size_t size) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  constexpr std::uint64_t kLfs = kOnes * '\n';
  if (size == 0 || std::memchr(data, '\n', size) == nullptr) return nullptr;
  std::size_t rest = size;
  while (rest >= sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, data + rest - sizeof word, sizeof word);
    // A zero byte of x is an LF of the word; this is nonzero exactly when one is.
    const std::uint64_t x = word ^ kLfs;
    if (((x - kOnes) & ~x & kHighs) != 0) break;
    rest -= sizeof word;
  }
  for (; rest > 0; --rest) {
    if (data[rest - 1] == '\n') return data + rest - 1;
  }
  return nullptr;
}

// Whether `terminator`, the bytes a line's end search found after it, still
// ends it: an LF, a CR and an LF, or nothing at the end of the file.
bool ends_line(std::string_view terminator) {
  return terminator.empty() || terminator == "\n" || terminator == "\r\n";
}

// Whether the `size` bytes at `data` hold an LF.
bool holds_lf(const char* data, std::size_t size) {
  return size != 0 && std::memchr(data, '\n', size) != nullptr;
}

// The checks of a line's bytes as they arrive: whether an LF is among them,
// and their first ill-formed UTF-8 sequence.
// The line's content is `length` bytes of a read, after the first `skip`.
class LineCheck final : public RandomAccessFile::Pieces {
 public:
  LineCheck(std::size_t skip, std::size_t length) : skip_(skip), left_(length) {}

  void arrived(std::string_view piece) override {
    const std::size_t skipped = std::min(skip_, piece.size());
    skip_ -= skipped;
    piece = piece.substr(skipped, left_);
    left_ -= piece.size();
    if (!line_feed_) line_feed_ = holds_lf(piece.data(), piece.size());
    utf8_.take(piece);
  }
  bool line_feed() const { return line_feed_; }
  std::optional<text::Utf8Error> utf8_error() const { return utf8_.result(); }

 private:
  std::size_t skip_;
  std::size_t left_;
  bool line_feed_ = false;
  text::Utf8PieceCheck utf8_;
};

}  // namespace

std::expected<Tavrel, IoError> Tavrel::from_file(std::unique_ptr<RandomAccessFile> file,
                                                 OriginDraw draw) {
  // Returning early destroys `file`, which closes it.
  auto length = file->measure();
  if (!length) return std::unexpected(std::move(length.error()));
  if (*length == 0) return std::unexpected(empty_file());
  if (!draw) draw = random_below;
  return Tavrel(std::move(file), *length, std::move(draw));
}

Tavrel::Tavrel(std::unique_ptr<RandomAccessFile> file, std::uint64_t file_length, OriginDraw draw)
    : file_(std::move(file)),
      read_ahead_(dynamic_cast<ReadAheadFile*>(file_.get())),
      file_length_(file_length),
      draw_(std::move(draw)) {}

std::expected<std::size_t, IoError> Tavrel::read_into(std::uint64_t offset, std::span<char> out,
                                                      RandomAccessFile::Pieces* pieces) {
  std::size_t filled = 0;
  while (true) {
    const std::span<char> rest = out.subspan(filled);
    auto got = pieces != nullptr        ? file_->read_in_pieces(offset + filled, rest, *pieces)
               : read_ahead_ != nullptr ? read_ahead_->read_at(offset + filled, rest)
                                        : file_->read_at(offset + filled, rest);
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

std::expected<Bytes, IoError> Tavrel::read_bytes(std::uint64_t offset, std::size_t count) {
  std::optional<Bytes> buffer = allocate_zeroed(count);
  if (!buffer) return std::unexpected(cannot_allocate(count, "read the file"));
  if (auto got = read_into(offset, buffer->span()); !got) {
    return std::unexpected(std::move(got.error()));
  }
  return std::move(*buffer);
}

std::expected<std::uint64_t, IoError> Tavrel::find_start_line(std::uint64_t origin) {
  // One block for the whole search: each read fills all of it, zeros past what
  // the file supplied, as a fresh zeroed block would be.
  std::array<char, kScanBlockSize> block{};
  std::uint64_t p = origin;
  while (p != 0) {
    const std::uint64_t from = p >= block.size() ? p - block.size() : 0;
    if (auto got = read_into(from, block); !got) return std::unexpected(std::move(got.error()));
    // Only the bytes below p: a block taken from offset 0 also holds p and above.
    if (const char* lf = find_last_lf(block.data(), static_cast<std::size_t>(p - from))) {
      return from + static_cast<std::uint64_t>(lf - block.data()) + 1;
    }
    p = from;
  }
  return 0;
}

std::expected<Tavrel::End, IoError> Tavrel::find_end_line(std::uint64_t start) {
  // One block for the whole search, as in find_start_line.
  std::array<char, kScanBlockSize> block{};
  std::uint64_t q = start;
  while (q < file_length_) {
    if (auto got = read_into(q, block); !got) return std::unexpected(std::move(got.error()));
    // Only the bytes before the measured end: the zeros past it are never examined.
    const std::size_t in_file =
        file_length_ - q < block.size() ? static_cast<std::size_t>(file_length_ - q) : block.size();
    const auto* lf = static_cast<const char*>(std::memchr(block.data(), '\n', in_file));
    if (lf == nullptr) {
      if (in_file < block.size()) return End{file_length_, file_length_};
      q += block.size();
      continue;
    }
    const auto i = static_cast<std::size_t>(lf - block.data());
    if (i > 0) return End{q + i - (block[i - 1] == '\r' ? 1 : 0), q + i + 1};
    if (q == 0) return End{0, 1};  // the file begins with an LF
    // The LF opens this block: the byte before it lies in the previous block
    // or just before the line.
    std::array<char, 1> before;
    if (auto got = read_into(q - 1, before); !got) {
      return std::unexpected(std::move(got.error()));
    }
    if (before[0] != '\r') return End{q, q + 1};
    // Before the line's own start the start search saw an LF. A CR there now
    // means the file changed in between, and no line ends before it starts.
    if (q == start) return std::unexpected(lf_before_line_now_cr(start));
    return End{q - 1, q + 1};
  }
  return End{file_length_, file_length_};
}

std::expected<Bytes, IoError> Tavrel::read_line() {
  auto origin = draw_(file_length_);
  if (!origin) return std::unexpected(std::move(origin.error()));
  if (*origin >= file_length_) return std::unexpected(origin_outside(*origin, file_length_));
  // The offsets are kept as each step finds them, so a failed pick leaves
  // what it had found.
  line_start_ = *origin;
  auto start = find_start_line(*origin);
  if (!start) return std::unexpected(std::move(start.error()));
  line_start_ = *start;
  auto end = find_end_line(*start);
  if (!end) return std::unexpected(std::move(end.error()));
  line_end_ = end->end;
  auto line = read_checked(*start, *end);
  if (!line) return std::unexpected(std::move(line.error()));
  return std::move(line->bytes);
}

std::expected<Line, IoError> Tavrel::line_at(std::uint64_t origin) {
  auto start = find_start_line(origin);
  if (!start) return std::unexpected(std::move(start.error()));
  auto end = find_end_line(*start);
  if (!end) return std::unexpected(std::move(end.error()));
  return read_checked(*start, *end);
}

std::expected<Line, IoError> Tavrel::read_checked(std::uint64_t start, const End& found) {
  const std::uint64_t end = found.end;
  // A short line is read in one request with the byte before it and its
  // terminator, so that its ends are checked in the same bytes as the line;
  // a long one alone, then its two ends, so that it is not moved in memory.
  const bool with_ends = end - start < kReadEndsApartFrom;
  const std::uint64_t from = with_ends && start > 0 ? start - 1 : start;
  const std::uint64_t to = with_ends ? found.stop : end;
  const auto lead = static_cast<std::size_t>(start - from);
  const auto length = static_cast<std::size_t>(end - start);
  std::optional<Bytes> text = allocate_zeroed(to - from);
  if (!text) return std::unexpected(line_too_long(start, end));
  advise_filled_at_once(text->span());
  // The bytes are checked as they arrive, but judged only once all are read:
  // a read error anywhere wins over what the checks found before it.
  LineCheck check(lead, length);
  auto got = read_into(from, text->span(), &check);
  if (!got) return std::unexpected(std::move(got.error()));
  // The searches saw a line of this length without an LF, between an LF (or
  // the file's start) and its terminator. Fewer bytes now means the file ends
  // before its measured length, and the zeros in their place were never the
  // file's; an LF inside, or other bytes at its ends, mean it was rewritten.
  // Either way this is not a line of the file.
  if (*got < text->size()) return std::unexpected(line_cut_short(start, end, file_length_));
  if (check.line_feed()) return std::unexpected(line_now_holds_lf(start, end));
  const std::string_view bytes = text->view();
  bool lf_before = lead == 0 || bytes.front() == '\n';
  std::string_view terminator = bytes.substr(lead + length);
  // cppcheck 2.10 misses that `terminator` points into it past the block below:
  // cppcheck-suppress variableScope
  std::array<char, 2> after{};
  if (!with_ends) {
    // A long line's two ends, read once the line is: the byte before it, then its terminator.
    auto first = starts_line(start);
    if (!first) return std::unexpected(std::move(first.error()));
    lf_before = *first;
    terminator = {after.data(), static_cast<std::size_t>(found.stop - end)};
    if (!terminator.empty()) {
      auto got_after = read_into(end, std::span(after).first(terminator.size()));
      if (!got_after) return std::unexpected(std::move(got_after.error()));
      if (*got_after < terminator.size()) {
        return std::unexpected(line_cut_short(start, end, file_length_));
      }
    }
  }
  if (!lf_before) return std::unexpected(line_start_moved(start));
  if (!ends_line(terminator)) return std::unexpected(line_end_moved(start, end));
  if (auto bad = check.utf8_error()) return std::unexpected(line_not_utf8(start, end, *bad));
  if (lead != 0) std::memmove(text->data(), text->data() + lead, length);
  text->truncate(length);
  return Line{start, end, std::move(*text)};
}

std::expected<bool, IoError> Tavrel::starts_line(std::uint64_t offset) {
  if (offset == 0) return true;
  if (offset >= file_length_) return false;
  std::array<char, 1> before;
  if (auto got = read_into(offset - 1, before); !got) {
    return std::unexpected(std::move(got.error()));
  }
  return before[0] == '\n';
}

std::expected<std::size_t, IoError> Tavrel::starts_lines(std::span<const std::uint64_t> offsets,
                                                         std::span<bool> starts) {
  if (offsets.empty()) return 0;
  // The front run of offsets that only the file can answer; 0 and the
  // offsets at or past the end need no read.
  std::size_t run = 0;
  while (run < offsets.size() && offsets[run] != 0 && offsets[run] < file_length_) ++run;
  if (run == 0) {
    starts[0] = offsets[0] == 0;
    return 1;
  }
  auto got = file_->starts_lines(offsets.first(run), starts);
  if (!got) {
    // As read_into() takes it: the writer has gone, and nothing came.
    if (got.error().kind() != ErrorKind::BrokenPipe) return std::unexpected(std::move(got.error()));
    starts[0] = false;
    return 1;
  }
  return *got;
}

}  // namespace tavrel
