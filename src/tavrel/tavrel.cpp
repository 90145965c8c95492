// The random line reader: the uniform origin, the two block searches around it,
// the read of the line and its UTF-8 check.
#include "tavrel/tavrel.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>

#include "src/errors/messages.h"
#include "src/tavrel/background_advice.h"
#include "src/tavrel/line_buffer.h"
#include "src/tavrel/memory.h"
#include "src/tavrel/os_file.h"
#include "src/tavrel/random.h"
#include "src/tavrel/read_ahead.h"
#include "src/tavrel/sampling_hints.h"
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

// The last `lf` (the lines' terminator, an LF unless asked otherwise) among
// the `size` bytes at `data`, or nullptr. Most blocks of a long line hold
// none, which memchr tells at memory speed; where one does, the search
// compares eight bytes at a time from the top down, then looks byte by byte
// inside the first word that holds one (and at the few bytes below the last
// whole word).
const char* find_last_lf(const char* data, std::size_t size, char lf) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  const std::uint64_t kLfs = kOnes * static_cast<unsigned char>(lf);
  if (size == 0 || std::memchr(data, lf, size) == nullptr) return nullptr;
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
    if (data[rest - 1] == lf) return data + rest - 1;
  }
  return nullptr;
}

// Whether `terminator`, the bytes a line's end search found after it, still
// ends it: an LF, a CR and an LF, or nothing at the end of the file; for
// lines ended by another byte `lf`, that byte alone or nothing.
bool ends_line(std::string_view terminator, char lf) {
  if (terminator.empty()) return true;
  if (lf != '\n') return terminator.size() == 1 && terminator.front() == lf;
  return terminator == "\n" || terminator == "\r\n";
}

// Whether the `size` bytes at `data` hold `lf`.
bool holds_lf(const char* data, std::size_t size, char lf) {
  return size != 0 && std::memchr(data, lf, size) != nullptr;
}

// The checks of a line's bytes as they arrive: whether its terminator `lf`
// is among them, and, with `text`, their first ill-formed UTF-8 sequence.
// The line's content is `length` bytes of a read, after the first `skip`.
class LineCheck final : public RandomAccessFile::Pieces {
 public:
  LineCheck(std::size_t skip, std::size_t length, char lf, bool text)
      : skip_(skip), left_(length), lf_(lf), text_(text) {}

  void arrived(std::string_view piece) override {
    const std::size_t skipped = std::min(skip_, piece.size());
    skip_ -= skipped;
    piece = piece.substr(skipped, left_);
    left_ -= piece.size();
    if (!line_feed_) line_feed_ = holds_lf(piece.data(), piece.size(), lf_);
    if (text_) utf8_.take(piece);
  }
  bool line_feed() const { return line_feed_; }
  std::optional<text::Utf8Error> utf8_error() const { return utf8_.result(); }

 private:
  std::size_t skip_;
  std::size_t left_;
  char lf_;
  bool text_;
  bool line_feed_ = false;
  text::Utf8PieceCheck utf8_;
};

}  // namespace

// The bytes of a long line the searches read into its buffer: [low, high) of
// the file, as those reads delivered them, none an LF. The UTF-8 check of
// them runs as they arrive, in parts that begin and end where no sequence is
// cut (text::cuts_between_sequences), over [checked_low, checked_high) once a
// first such place is found; the rest is checked when the line's ends are known.
struct Tavrel::Kept {
  LineBuffer buffer;
  bool on = false;
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  bool gave_up = false;    // memory failed: nothing more is kept in this pick
  bool cut_short = false;  // a read came short of what it asked for
  bool checked = false;
  std::uint64_t checked_low = 0;
  std::uint64_t checked_high = 0;
  std::uint64_t no_cut_below = 0;  // where the search for a first cut goes on
  // The earliest error found: its offset, its part's own error and the part's end.
  std::optional<std::uint64_t> error_at;
  text::Utf8Error error{};
  std::uint64_t error_part_end = 0;
  // Advice told to the file: whether any, and the far edge of it; and whether
  // the system reads ahead of the forward reads by itself, until the pick ends.
  bool advised = false;
  std::uint64_t advised_edge = 0;
  // The thread that gives the backward search's advice after its first, once
  // asked for (none where the file is not the system's own, or none can be had).
  std::unique_ptr<BackgroundAdvice> helper;
  bool helper_asked = false;
  bool asked_system = false;
  bool system_ahead = false;

  // Begins keeping at `at`, the next byte a search reads.
  void begin(std::uint64_t at) {
    on = true;
    low = high = no_cut_below = at;
  }
  // Drops what is kept; the pick goes on without.
  void give_up() {
    buffer.clear();
    on = false;
    gave_up = true;
  }

  // Checks the kept bytes [from, to), a part as error_in_text() takes one.
  void check(std::uint64_t from, std::uint64_t to) {
    if (from >= to || (error_at && *error_at < from)) return;
    const std::optional<text::Utf8Error> bad =
        text::find_utf8_error({buffer.at(from), static_cast<std::size_t>(to - from)});
    if (!bad || (error_at && *error_at <= from + bad->index)) return;
    error_at = from + bad->index;
    error = *bad;
    error_part_end = to;
  }
  // The first place in [from, to) where the text may be cut, or `to`.
  std::uint64_t first_cut(std::uint64_t from, std::uint64_t to) const {
    const char* p = buffer.at(from);
    for (std::uint64_t i = from; i < to; ++i, ++p) {
      if (text::cuts_between_sequences(*p)) return i;
    }
    return to;
  }
  // The last place in (from, to) where the text may be cut, or `from`.
  std::uint64_t last_cut(std::uint64_t from, std::uint64_t to) const {
    for (std::uint64_t i = to; i > from + 1; --i) {
      if (text::cuts_between_sequences(*buffer.at(i - 1))) return i - 1;
    }
    return from;
  }
  // Takes the bytes up to `to` (the new high), checking what may be checked.
  void grew_up(std::uint64_t to) {
    high = to;
    if (!checked) {
      const std::uint64_t s = first_cut(no_cut_below, to);
      no_cut_below = s;
      if (s == to) return;
      checked = true;
      checked_low = checked_high = s;
    }
    const std::uint64_t t = last_cut(checked_high, to);
    check(checked_high, t);
    checked_high = t;
  }
  // Takes the bytes from `from` (the new low), checking what may be checked.
  void grew_down(std::uint64_t from) {
    const std::uint64_t old_low = low;
    low = from;
    if (!checked) {
      // The bytes above were searched for a cut before and hold none.
      const std::uint64_t s = first_cut(from, old_low);
      if (s == old_low) return;
      checked = true;
      checked_low = s;
      checked_high = last_cut(s, high);
      check(s, checked_high);
      return;
    }
    const std::uint64_t s = first_cut(from, checked_low);
    check(s, checked_low);
    checked_low = s;
  }
  // The first error of the line [start, end), once every byte of it is kept.
  std::optional<text::Utf8Error> utf8_error(std::uint64_t start, std::uint64_t end) {
    if (checked) {
      check(start, checked_low);
      check(checked_high, end);
    } else {
      check(start, end);
    }
    if (!error_at) return std::nullopt;
    const text::Utf8Error part{static_cast<std::size_t>(*error_at - start), error.invalid_length};
    return text::error_in_text(part, static_cast<std::size_t>(error_part_end - start),
                               error_part_end == end);
  }
};

std::expected<Tavrel, IoError> Tavrel::from_file(std::unique_ptr<RandomAccessFile> file,
                                                 OriginDraw draw, const LongLinePolicy& long_lines,
                                                 char terminator) {
  // Returning early destroys `file`, which closes it.
  auto length = file->measure();
  if (!length) return std::unexpected(std::move(length.error()));
  if (*length == 0) return std::unexpected(empty_file());
  if (!draw) draw = random_below;
  return Tavrel(std::move(file), *length, std::move(draw), long_lines, terminator);
}

Tavrel::Tavrel(std::unique_ptr<RandomAccessFile> file, std::uint64_t file_length, OriginDraw draw,
               const LongLinePolicy& long_lines, char terminator)
    : file_(std::move(file)),
      read_ahead_(dynamic_cast<ReadAheadFile*>(file_.get())),
      hints_(sampling_hints_of(*file_)),
      file_length_(file_length),
      draw_(std::move(draw)),
      long_lines_(long_lines),
      lf_(terminator),
      text_(terminator == '\n') {}

std::expected<std::size_t, IoError> Tavrel::read_into(std::uint64_t offset, std::span<char> out,
                                                      RandomAccessFile::Pieces* pieces) {
  return read_from(offset, out, pieces, false);
}

std::expected<std::size_t, IoError> Tavrel::read_now(std::uint64_t offset, std::span<char> out) {
  return read_from(offset, out, nullptr, true);
}

std::expected<std::size_t, IoError> Tavrel::read_from(std::uint64_t offset, std::span<char> out,
                                                      RandomAccessFile::Pieces* pieces, bool now) {
  read_since_line_ = true;
  std::size_t filled = 0;
  while (true) {
    const std::span<char> rest = out.subspan(filled);
    auto got = pieces != nullptr        ? file_->read_in_pieces(offset + filled, rest, *pieces)
               : read_ahead_ == nullptr ? file_->read_at(offset + filled, rest)
               : now                    ? read_ahead_->read_now(offset + filled, rest)
                                        : read_ahead_->read_at(offset + filled, rest);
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

std::expected<std::uint64_t, IoError> Tavrel::find_start_line(std::uint64_t origin, Kept& kept) {
  // One block for the whole search: each read fills all of it, zeros past what
  // the file supplied, as a fresh zeroed block would be.
  std::array<char, kScanBlockSize> block{};
  std::uint64_t p = origin;
  while (p != 0) {
    if (!kept.gave_up && origin - p >= long_lines_.keep_from) {
      // A long line: the rest of the way back is read into the line's buffer.
      const std::uint64_t size = kept_request(kept);
      const std::uint64_t from = p > size ? p - size : 0;
      if (!kept.on) {
        kept.begin(p);
        // The line goes on both ways from here: before p, and from the origin on.
        kept.buffer.grows_around(p);
      }
      if (!kept.buffer.cover(from, kept.high + (kept.high == p ? size : 0))) {
        kept.give_up();
        continue;
      }
      advise_back(from, p, kept);
      kept.buffer.fill_soon(from, p);
      const std::span<char> into(kept.buffer.at(from), static_cast<std::size_t>(p - from));
      auto got = read_into(from, into);
      if (!got) return std::unexpected(std::move(got.error()));
      // The zeros in place of what the file did not supply hold no LF, as in a
      // block; the line's read then fails as cut short.
      if (*got < into.size()) kept.cut_short = true;
      if (const char* lf = find_last_lf(into.data(), into.size(), lf_)) {
        const std::uint64_t start = from + static_cast<std::uint64_t>(lf - into.data()) + 1;
        kept.low = start;
        return start;
      }
      kept.grew_down(from);
      p = from;
      continue;
    }
    const std::uint64_t from = p >= block.size() ? p - block.size() : 0;
    if (auto got = read_into(from, block); !got) return std::unexpected(std::move(got.error()));
    // Only the bytes below p: a block taken from offset 0 also holds p and above.
    if (const char* lf = find_last_lf(block.data(), static_cast<std::size_t>(p - from), lf_)) {
      return from + static_cast<std::uint64_t>(lf - block.data()) + 1;
    }
    p = from;
  }
  if (kept.on) kept.low = 0;
  return 0;
}

std::uint64_t Tavrel::kept_request(const Kept& kept) const {
  const std::uint64_t held = kept.on ? kept.high - kept.low : 0;
  return std::min<std::uint64_t>(long_lines_.request, std::max(long_lines_.keep_from, held));
}

void Tavrel::advise_back(std::uint64_t from, std::uint64_t to, Kept& kept) {
  const std::uint64_t ahead = long_lines_.advise_ahead;
  if (kept.advised && from > kept.advised_edge && from - kept.advised_edge >= ahead - ahead / 8) {
    return;
  }
  const std::uint64_t low = from > ahead ? from - ahead : 0;
  const std::uint64_t high = kept.advised ? std::min(kept.advised_edge, to) : to;
  if (high > low) {
    // The first advice is needed at once, by the read that follows it; the
    // rest is for reads some MiB on, and is given by a thread of its own while
    // this one reads and checks (a line this long is seldom read backwards far).
    if (kept.advised && !kept.helper_asked) {
      kept.helper_asked = true;
      kept.helper = advise_in_background(*file_);
    }
    if (kept.helper) {
      kept.helper->will_need(low, high - low);
    } else {
      file_->will_need(low, high - low);
    }
  }
  kept.advised = true;
  kept.advised_edge = low;
}

void Tavrel::advise_forward(std::uint64_t from, std::uint64_t to, Kept& kept) {
  // The system's own read-ahead keeps reads in flight ahead of the search, where
  // its file has one to turn on; told of the ranges besides, it waited on them.
  if (!kept.asked_system) {
    kept.asked_system = true;
    kept.system_ahead = system_reads_ahead(*file_, true);
  }
  if (kept.system_ahead) return;
  const std::uint64_t ahead = long_lines_.advise_ahead;
  if (kept.advised && kept.advised_edge > to && kept.advised_edge - to >= ahead - ahead / 8) {
    return;
  }
  const std::uint64_t low = kept.advised ? std::max(kept.advised_edge, from) : from;
  const std::uint64_t high = std::min(to + ahead, file_length_);
  if (high > low) file_->will_need(low, high - low);
  kept.advised = true;
  kept.advised_edge = high;
}

std::expected<Tavrel::End, IoError> Tavrel::end_at_opening_lf(std::uint64_t start, std::uint64_t q,
                                                              const Kept* kept) {
  if (q == 0 || !text_) return End{q, q + 1};  // the file begins with an LF, or no CR is cut
  // The LF opens what was read: the byte before it lies before that or just
  // before the line; it is read again unless it is kept.
  char before;
  if (kept != nullptr && q != start && q - 1 >= kept->low) {
    before = *kept->buffer.at(q - 1);
  } else {
    std::array<char, 1> read;
    if (auto got = read_into(q - 1, read); !got) return std::unexpected(std::move(got.error()));
    before = read[0];
  }
  if (before != '\r') return End{q, q + 1};
  // Before the line's own start the start search saw an LF. A CR there now
  // means the file changed in between, and no line ends before it starts.
  if (q == start) return std::unexpected(lf_before_line_now_cr(start));
  return End{q - 1, q + 1};
}

std::expected<Tavrel::End, IoError> Tavrel::find_end_line(std::uint64_t start, Kept& kept) {
  // One block for the whole search, as in find_start_line.
  std::array<char, kScanBlockSize> block{};
  // After a backward search that kept the line's bytes, none up to where it
  // began holds an LF: the search goes on from there.
  std::uint64_t q = kept.on ? kept.high : start;
  while (q < file_length_) {
    if (!kept.gave_up && (kept.on || q - start >= long_lines_.keep_from)) {
      auto end = keep_forward(start, q, kept);
      if (!end) return std::unexpected(std::move(end.error()));
      if (*end) return **end;
      continue;  // no memory for it: on in blocks from q
    }
    if (auto got = read_into(q, block); !got) return std::unexpected(std::move(got.error()));
    // Only the bytes before the measured end: the zeros past it are never examined.
    const std::size_t in_file =
        file_length_ - q < block.size() ? static_cast<std::size_t>(file_length_ - q) : block.size();
    const auto* lf = static_cast<const char*>(std::memchr(block.data(), lf_, in_file));
    if (lf == nullptr) {
      if (in_file < block.size()) return End{file_length_, file_length_};
      q += block.size();
      continue;
    }
    const auto i = static_cast<std::size_t>(lf - block.data());
    if (i > 0) return End{q + i - (text_ && block[i - 1] == '\r' ? 1 : 0), q + i + 1};
    return end_at_opening_lf(start, q, nullptr);
  }
  return End{file_length_, file_length_};
}

std::expected<std::optional<Tavrel::End>, IoError> Tavrel::keep_forward(std::uint64_t start,
                                                                        std::uint64_t& q,
                                                                        Kept& kept) {
  if (!kept.on) kept.begin(q);
  while (q < file_length_) {
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(kept_request(kept), file_length_ - q));
    // From the line's start, so that the bytes before the kept ones have places too.
    if (!kept.buffer.cover(start, q + size)) {
      kept.give_up();
      return std::nullopt;
    }
    advise_forward(q, q + size, kept);
    kept.buffer.fill_soon(q, q + size);
    const std::span<char> into(kept.buffer.at(q), size);
    auto got = read_into(q, into);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got < size) {
      // The file ends before its measured length: as a search in blocks sees
      // zeros without an LF up to it, and the line's read then fails.
      kept.cut_short = true;
      return End{file_length_, file_length_};
    }
    if (const auto* lf = static_cast<const char*>(std::memchr(into.data(), lf_, size))) {
      const auto i = static_cast<std::size_t>(lf - into.data());
      kept.high = q + i;
      if (i > 0) return End{q + i - (text_ && into[i - 1] == '\r' ? 1 : 0), q + i + 1};
      auto end = end_at_opening_lf(start, q, &kept);
      if (!end) return std::unexpected(std::move(end.error()));
      return *end;
    }
    kept.grew_up(q + size);
    q += size;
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
  auto line = pick_at(*origin, &line_start_, &line_end_);
  if (!line) return std::unexpected(std::move(line.error()));
  return std::move(line->bytes);
}

std::expected<Line, IoError> Tavrel::line_at(std::uint64_t origin) {
  return pick_at(origin, nullptr, nullptr);
}

std::expected<Line, IoError> Tavrel::pick_at(std::uint64_t origin, std::uint64_t* start_found,
                                             std::uint64_t* end_found) {
  Kept kept;
  // The file reads at random again once the pick is over, however it ends.
  struct ReadAtRandom {
    Tavrel& reader;
    Kept& kept;
    ~ReadAtRandom() {
      if (kept.system_ahead) (void)system_reads_ahead(*reader.file_, false);
    }
  } at_random{*this, kept};
  if (read_ahead_ != nullptr) read_ahead_->begin_pick();
  auto start = find_start_line(origin, kept);
  if (!start) return std::unexpected(std::move(start.error()));
  if (start_found != nullptr) *start_found = *start;
  auto end = find_end_line(*start, kept);
  if (!end) return std::unexpected(std::move(end.error()));
  if (end_found != nullptr) *end_found = end->end;
  return kept.on ? read_kept(*start, *end, kept) : read_checked(*start, *end);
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
  // A short line that lies whole, with its ends, in the page the read-ahead
  // read for this pick is taken from it: that one read, made a moment ago for
  // this pick, is as fresh as a read of the line now would be.
  if (with_ends && read_ahead_ != nullptr) {
    if (const std::optional<std::string_view> page =
            read_ahead_->fresh_page(from, static_cast<std::size_t>(to - from))) {
      return line_in(start, found, *page);
    }
  }
  std::optional<Bytes> text = allocate_zeroed(to - from);
  if (!text) return std::unexpected(line_too_long(start, end));
  advise_filled_at_once(text->span());
  // The bytes are checked as they arrive, but judged only once all are read:
  // a read error anywhere wins over what the checks found before it.
  LineCheck check(lead, length, lf_, text_);
  auto got = read_into(from, text->span(), &check);
  if (!got) return std::unexpected(std::move(got.error()));
  // The searches saw a line of this length without an LF, between an LF (or
  // the file's start) and its terminator. Fewer bytes now means the file ends
  // before its measured length, and the zeros in their place were never the
  // file's; an LF inside, or other bytes at its ends, mean it was rewritten.
  // Either way this is not a line of the file.
  if (*got < text->size()) return std::unexpected(line_cut_short(start, end, file_length_));
  if (check.line_feed()) return std::unexpected(line_now_holds_lf(start, end, lf_));
  const std::string_view bytes = text->view();
  bool lf_before = lead == 0 || bytes.front() == lf_;
  std::string_view terminator = bytes.substr(lead + length);
  // cppcheck 2.10 misses that `terminator` points into it past the block below:
  // cppcheck-suppress variableScope
  std::array<char, 2> after{};
  if (!with_ends) {
    // A long line's two ends, read once the line is: the byte before it, then its terminator.
    auto first = starts_line_now(start);
    if (!first) return std::unexpected(std::move(first.error()));
    lf_before = *first;
    terminator = {after.data(), static_cast<std::size_t>(found.stop - end)};
    if (!terminator.empty()) {
      auto got_after = read_now(end, std::span(after).first(terminator.size()));
      if (!got_after) return std::unexpected(std::move(got_after.error()));
      if (*got_after < terminator.size()) {
        return std::unexpected(line_cut_short(start, end, file_length_));
      }
    }
  }
  if (!lf_before) return std::unexpected(line_start_moved(start, lf_));
  if (!ends_line(terminator, lf_)) return std::unexpected(line_end_moved(start, end));
  if (auto bad = check.utf8_error(); bad && text_)
    return std::unexpected(line_not_utf8(start, end, *bad));
  line_read(end, terminator);
  if (lead != 0) std::memmove(text->data(), text->data() + lead, length);
  text->truncate(length);
  return Line{start, end, std::move(*text)};
}

std::expected<Line, IoError> Tavrel::line_in(std::uint64_t start, const End& found,
                                             std::string_view bytes) {
  const std::uint64_t end = found.end;
  const std::size_t lead = start > 0 ? 1 : 0;
  const auto length = static_cast<std::size_t>(end - start);
  read_since_line_ = true;
  const std::string_view line = bytes.substr(lead, length);
  // Copied first, as the read of a line has its buffer before it reads.
  Bytes text;
  if (!text.append(line)) return std::unexpected(line_too_long(start, end));
  // The same checks, in the same order, as of the line read with its ends.
  LineCheck check(lead, length, lf_, text_);
  check.arrived(bytes);
  if (check.line_feed()) return std::unexpected(line_now_holds_lf(start, end, lf_));
  if (lead != 0 && bytes.front() != lf_) return std::unexpected(line_start_moved(start, lf_));
  const std::string_view terminator = bytes.substr(lead + length);
  if (!ends_line(terminator, lf_)) return std::unexpected(line_end_moved(start, end));
  if (auto bad = check.utf8_error(); bad && text_)
    return std::unexpected(line_not_utf8(start, end, *bad));
  line_read(end, terminator);
  return Line{start, end, std::move(text)};
}

std::expected<Line, IoError> Tavrel::read_kept(std::uint64_t start, const End& found, Kept& kept) {
  const std::uint64_t end = found.end;
  // The bytes the searches read but did not keep: those the forward blocks
  // scanned from the start, when it was the forward search that kept.
  const std::uint64_t unkept_end = std::min(kept.low, end);
  if (start < unkept_end) {
    const std::span<char> rest(kept.buffer.at(start), static_cast<std::size_t>(unkept_end - start));
    kept.buffer.fill_soon(start, unkept_end);
    auto got = read_now(start, rest);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got < rest.size()) return std::unexpected(line_cut_short(start, end, file_length_));
    if (holds_lf(rest.data(), rest.size(), lf_))
      return std::unexpected(line_now_holds_lf(start, end, lf_));
  }
  if (kept.cut_short) return std::unexpected(line_cut_short(start, end, file_length_));
  // The two ends, read once the line is: the byte before it, then its terminator.
  auto first = starts_line_now(start);
  if (!first) return std::unexpected(std::move(first.error()));
  std::array<char, 2> after{};
  const std::string_view terminator{after.data(), static_cast<std::size_t>(found.stop - end)};
  if (!terminator.empty()) {
    auto got_after = read_now(end, std::span(after).first(terminator.size()));
    if (!got_after) return std::unexpected(std::move(got_after.error()));
    if (*got_after < terminator.size()) {
      return std::unexpected(line_cut_short(start, end, file_length_));
    }
  }
  if (!*first) return std::unexpected(line_start_moved(start, lf_));
  if (!ends_line(terminator, lf_)) return std::unexpected(line_end_moved(start, end));
  if (auto bad = text_ ? kept.utf8_error(start, end) : std::nullopt) {
    return std::unexpected(line_not_utf8(start, end, *bad));
  }
  line_read(end, terminator);
  return Line{start, end, kept.buffer.release(start, end)};
}

void Tavrel::line_read(std::uint64_t end, std::string_view terminator) {
  read_since_line_ = terminator.empty();
  if (!terminator.empty()) line_end_byte_ = {end, terminator.front()};
}

std::expected<bool, IoError> Tavrel::starts_line(std::uint64_t offset) {
  if (offset == 0) return true;
  if (offset >= file_length_) return false;
  // The first byte of the terminator of the line just read, as its read saw it.
  if (!read_since_line_ && offset - 1 == line_end_byte_.at) return line_end_byte_.byte == lf_;
  std::array<char, 1> before;
  if (auto got = read_into(offset - 1, before); !got) {
    return std::unexpected(std::move(got.error()));
  }
  return before[0] == lf_;
}

std::expected<bool, IoError> Tavrel::starts_line_now(std::uint64_t offset) {
  if (offset == 0) return true;
  if (offset >= file_length_) return false;
  std::array<char, 1> before;
  if (auto got = read_now(offset - 1, before); !got) {
    return std::unexpected(std::move(got.error()));
  }
  return before[0] == lf_;
}

void Tavrel::will_pick(std::span<const std::uint64_t> origins) {
  if (hints_ != nullptr) hints_->will_pick(origins);
}

std::expected<std::size_t, IoError> Tavrel::starts_lines(std::span<const std::uint64_t> offsets,
                                                         std::span<bool> starts) {
  if (offsets.empty()) return 0;
  read_since_line_ = true;
  // The front run of offsets that only the file can answer; 0 and the
  // offsets at or past the end need no read.
  std::size_t run = 0;
  while (run < offsets.size() && offsets[run] != 0 && offsets[run] < file_length_) ++run;
  if (run == 0) {
    starts[0] = offsets[0] == 0;
    return 1;
  }
  // The file's own answers (a line index's, say) are of lines ended by LFs.
  auto got = hints_ != nullptr && text_
                 ? hints_->starts_lines(offsets.first(run), starts)
                 : read_whether_starts_line(*file_, offsets.first(run), starts, lf_);
  if (!got) {
    // As read_into() takes it: the writer has gone, and nothing came.
    if (got.error().kind() != ErrorKind::BrokenPipe) return std::unexpected(std::move(got.error()));
    starts[0] = false;
    return 1;
  }
  return *got;
}

}  // namespace tavrel
