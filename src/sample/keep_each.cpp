// keep_each(): every line kept with one probability, in one pass over the
// inputs in order, with a geometric skip drawn to each next kept line so that
// the lines between are counted, not held or drawn for.
#include <cstring>
#include <limits>
#include <optional>

#include "src/errors/messages.h"
#include "src/sample/draws.h"
#include "src/sample/inputs.h"
#include "src/sample/portable_math.h"
#include "tavrel/sample.h"

namespace tavrel {
namespace {

constexpr std::size_t kBlock = 64 * 1024;

// The LFs (bytes `lf`) among the `size` bytes at `p` (a multiple of 8, at most
// 255 * 8), eight bytes at a time: a byte of x = word ^ LFs is zero exactly at an LF,
// and the high bit of ~(((x & 0x7f..) + 0x7f..) | x | 0x7f..) is set exactly
// for a zero byte. Those bits, as ones, are summed per byte, then the bytes.
std::uint64_t count_lfs(const char* p, std::size_t size, char lf) {
  constexpr std::uint64_t kLows = 0x7f7f7f7f7f7f7f7f;
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  const std::uint64_t kLfs = kOnes * static_cast<unsigned char>(lf);
  std::uint64_t sums = 0;  // per byte, at most 255
  for (std::size_t i = 0; i < size; i += sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    const std::uint64_t x = word ^ kLfs;
    sums += ~(((x & kLows) + kLows) | x | kLows) >> 7;
  }
  return (sums * kOnes) >> 56;
}

// The lines skipped before the next kept one: each line is kept with
// probability p, so the count is geometric, floor(ln u / ln(1 - p)) for u
// uniform in (0, 1].
class Skips {
 public:
  Skips(double probability, Draws& draws)
      : keep_all_(probability >= 1),
        log_miss_(keep_all_ ? 0 : portable::ln_one_minus(probability)),
        draws_(draws) {}

  std::uint64_t next() {
    if (keep_all_) return 0;
    const double skip = portable::ln(unit_draw(draws_)) / log_miss_;
    constexpr auto kMost = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
    // For a p of the least subnormals ln(1 - p) rounds to -0, and a draw of
    // u = 1 makes the skip 0 / -0, not a number: no line is reached then,
    // which is what such a p keeps. (Converting NaN would be undefined.)
    return !(skip < kMost) ? std::numeric_limits<std::uint64_t>::max()
                           : static_cast<std::uint64_t>(skip);
  }

 private:
  bool keep_all_;
  double log_miss_;  // ln(1 - p) < 0, or -0 for the least p
  Draws& draws_;
};

// The pass over one input after another, one line held at a time.
class KeepEach {
 public:
  // Lines end at `terminator`.
  KeepEach(Skips& skips, LineSink& sink, char terminator)
      : skips_(skips),
        sink_(sink),
        skip_(skips.next()),
        lf_(terminator),
        text_(terminator == '\n') {}

  // Reads `stream`, input number `input`, whose lines begin at its byte
  // `begin`. With `again`, its bytes (counted from `begin`) can be read again,
  // and each read of `stream` is one of the file's: a kept line that two
  // reads joined is read again whole, with the LF before it, and must read
  // as it was read, or the file changed in between.
  std::expected<void, IoError> add(ByteStream& stream, std::size_t input, std::uint64_t begin,
                                   Bytes& block, Rereads* again) {
    input_ = input;
    at_ = begin;
    begin_ = begin;
    read_first_ = begin;
    again_ = again;
    line_start_ = begin;
    line_.truncate(0);
    too_long_ = false;
    last_byte_ = 0;
    bool in_line = false;  // bytes of the current line have been seen
    while (true) {
      auto got = stream.read({block.data(), block.size()});
      if (!got) return std::unexpected(std::move(got.error()));
      if (*got == 0) break;
      read_first_ = at_;
      const char* p = block.data();
      const char* end = p + *got;
      while (p != end) {
        if (skip_ > 0) {
          p = skip_whole_chunks(p, end, in_line);
          if (p == end) break;
          const auto* lf = static_cast<const char*>(std::memchr(p, lf_, end - p));
          if (lf == nullptr) {
            in_line = true;
            break;
          }
          --skip_;
          in_line = false;
          line_start_ = at_ + (lf + 1 - block.data());
          p = lf + 1;
          continue;
        }
        const auto* lf = static_cast<const char*>(std::memchr(p, lf_, end - p));
        const char* stop = lf == nullptr ? end : lf + 1;
        if (!too_long_ && !line_.append({p, static_cast<std::size_t>(stop - p)})) {
          // Memory cannot hold it: it is read on to its end, which the
          // error names, holding none of it.
          too_long_ = true;
          line_ = Bytes();
        }
        if (too_long_ && lf != nullptr) {
          std::uint64_t content = at_ + static_cast<std::uint64_t>(lf - block.data());
          const char before = lf > block.data() ? lf[-1] : last_byte_;
          if (text_ && before == '\r' && content > line_start_) --content;
          return std::unexpected(line_too_long(line_start_, content));
        }
        in_line = lf == nullptr;
        if (lf != nullptr) {
          if (auto kept = keep(); !kept) return kept;
          line_start_ = at_ + (stop - block.data());
        }
        p = stop;
      }
      last_byte_ = end[-1];
      at_ += *got;
    }
    // The input's end ends its last line.
    if (in_line) {
      if (skip_ > 0) {
        --skip_;
      } else if (too_long_) {
        return std::unexpected(line_too_long(line_start_, at_));
      } else if (auto kept = keep(); !kept) {
        return kept;
      }
    }
    return {};
  }

  // Whether the failure of add() was the sink's.
  bool sink_failed() const { return sink_failed_; }

 private:
  // Skips the chunks from `p` on that end before the line to keep, counting
  // their LFs, and returns where the chunk that holds its start begins (or
  // `end`); `in_line` says whether bytes of a line were seen since the last LF.
  const char* skip_whole_chunks(const char* p, const char* end, bool& in_line) {
    constexpr std::ptrdiff_t kChunk = 512;
    while (end - p >= kChunk) {
      const std::uint64_t lfs = count_lfs(p, kChunk, lf_);
      if (lfs >= skip_) return p;
      skip_ -= lfs;
      in_line = p[kChunk - 1] != lf_;
      p += kChunk;
    }
    return p;
  }

  // Whether the held line reads again as it was read: always, for one that
  // one read delivered whole with the LF before it (or at the input's start).
  std::expected<bool, IoError> reads_again_alike() {
    if (again_ == nullptr || line_start_ > read_first_ ||
        (line_start_ == read_first_ && line_start_ == begin_)) {
      return true;
    }
    const std::uint64_t from = line_start_ - (line_start_ > begin_ ? 1 : 0);
    auto again = read_line_again(*again_, from - begin_, line_start_ - from + line_.size(),
                                 from < line_start_, lf_, reread_);
    if (!again) return std::unexpected(std::move(again.error()));
    return *again && **again == line_.view();
  }

  // Hands the held line to the sink and draws the skip to the next.
  std::expected<void, IoError> keep() {
    auto alike = reads_again_alike();
    if (!alike) return std::unexpected(std::move(alike.error()));
    if (!*alike) return std::unexpected(line_reads_otherwise(line_start_));
    auto line = checked_line(line_start_, std::move(line_), lf_);
    if (!line) return std::unexpected(std::move(line.error()));
    if (auto taken = sink_.take(line->view(), input_); !taken) {
      sink_failed_ = true;
      return taken;
    }
    line_ = std::move(*line);
    line_.truncate(0);
    skip_ = skips_.next();
    return {};
  }

  Skips& skips_;
  LineSink& sink_;
  std::uint64_t skip_;
  char lf_;    // the byte that ends a line
  bool text_;  // whether it is an LF, before which a CR is cut
  std::size_t input_ = 0;
  std::uint64_t at_ = 0;          // the input's offset of the block's first byte
  std::uint64_t line_start_ = 0;  // where the line being read starts in its input
  std::uint64_t begin_ = 0;       // where the input's lines begin
  std::uint64_t read_first_ = 0;  // the input's offset of the last read's first byte
  Rereads* again_ = nullptr;
  Bytes line_;             // the bytes of the kept line being read
  bool too_long_ = false;  // memory could not hold the kept line being read
  char last_byte_ = 0;     // the last byte of the read before
  Bytes reread_;           // a line read again
  bool sink_failed_ = false;
};

}  // namespace

std::expected<void, InputsFailure> keep_each(std::span<const PathChar* const> paths,
                                             const KeepRequest& request, SeededGenerator& generator,
                                             LineSink& sink, InputOpener& opener) {
  const double probability = request.probability;
  const bool header = request.header;
  static constexpr const PathChar* kStandardInput[] = {nullptr};
  if (paths.empty()) paths = kStandardInput;
  std::optional<Bytes> block = Bytes::zeroed(kBlock);
  if (!block) return std::unexpected(InputsFailure{cannot_allocate(kBlock, "read"), {}});
  // Every input is looked up first, so that a missing one fails the run
  // before any line is printed.
  for (std::size_t input = 0; paths.size() > 1 && input < paths.size(); ++input) {
    if (auto seen = opener.look_up(paths[input]); !seen) {
      return std::unexpected(InputsFailure{std::move(seen.error()), input});
    }
  }
  GeneratorDraws draws(generator);
  Skips skips(probability, draws);
  KeepEach pass(skips, sink, request.terminator);
  HeaderCheck headers(paths, request.terminator);
  bool header_given = false;
  for (std::size_t input = 0; input < paths.size(); ++input) {
    auto failed = [input](IoError error) {
      return std::unexpected(InputsFailure{std::move(error), input});
    };
    auto stream = open_as_stream(opener, paths[input]);
    if (!stream) return failed(std::move(stream.error()));
    HeaderCut cut(**stream, header, request.terminator);
    std::uint64_t begin = 0;
    if (header) {
      auto first = cut.header();
      if (!first) return failed(std::move(first.error()));
      begin = first->size();
      if (auto checked = headers.check(input, std::move(*first)); !checked) {
        return failed(std::move(checked.error()));
      }
      if (!header_given && headers.first()) {
        header_given = true;
        if (auto taken = sink.take(*headers.first(), input); !taken) {
          return std::unexpected(InputsFailure{std::move(taken.error()), {}});
        }
      }
    }
    // Nothing is kept with probability 0: the inputs are opened (and their
    // headers read), not read through.
    if (probability <= 0) continue;
    if (auto added = pass.add(cut, input, begin, *block, cut.rereads()); !added) {
      if (pass.sink_failed()) return std::unexpected(InputsFailure{std::move(added.error()), {}});
      return failed(std::move(added.error()));
    }
  }
  return {};
}

}  // namespace tavrel
