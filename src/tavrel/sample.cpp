// Sampling lines: the probing picks on a file that seeks, the sequential pass
// they fall back on, and the one-pass sampler of streams, which shares the
// pass's line splitting and reservoirs.
#include "tavrel/sample.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "src/tavrel/line_errors.h"
#include "src/tavrel/room.h"
#include "src/tavrel/selection.h"
#include "tavrel/file.h"

namespace tavrel {
namespace {

// Bytes of one block of a pass.
constexpr std::size_t kPassBlock = 64 * 1024;
// A pass over a file tells it of the next this many bytes, and again of the
// bytes beyond each time it has read an eighth of that, so that reads from
// the device stay under way ahead of it (the file is opened for random reads,
// which the system does not read ahead of).
constexpr std::uint64_t kPassAdvice = 8 * 1024 * 1024;

// Lines picked already, without replacement: start -> start of the next line.
using Chosen = std::map<std::uint64_t, std::uint64_t>;

// What a slot of a pass holds: the line's start, and its bytes with their
// terminator when the pass keeps them.
struct Held {
  std::uint64_t start = 0;
  Bytes bytes;
};

// Reads a source once through `read` (up to a block; 0 at its end), splits it
// into lines and offers each line not in `skip` to `selection`. With
// `keep_bytes`, the slots also get the lines' bytes.
class Pass {
 public:
  using Read = std::function<std::expected<std::size_t, IoError>(std::span<char>)>;

  Pass(Selection& selection, const Chosen* skip, bool keep_bytes)
      : selection_(selection), skip_(skip), keep_bytes_(keep_bytes) {}

  // Returns the stream's length in bytes. Fails with `read`'s error, or an
  // `Other` error when the slots, or a line held that takes one, cannot be
  // held in memory.
  std::expected<std::uint64_t, IoError> run(const Read& read) {
    auto filled = selection_.reserve();
    if (!filled) return std::unexpected(std::move(filled.error()));
    if (!make_room(slots_, *filled)) return std::unexpected(too_many_picks(*filled));
    std::optional<Bytes> block = Bytes::zeroed(kPassBlock);
    if (!block) {
      return std::unexpected(IoError::custom(
          ErrorKind::Other, "Cannot allocate " + std::to_string(kPassBlock) + " bytes to read"));
    }
    begin_line(0);
    std::uint64_t at = 0;  // the stream offset of block[0]
    while (true) {
      auto got = read({block->data(), kPassBlock});
      if (!got) return std::unexpected(std::move(got.error()));
      if (*got == 0) break;
      const char* p = block->data();
      const char* end = block->data() + *got;
      while (const auto* lf = static_cast<const char*>(std::memchr(p, '\n', end - p))) {
        if (auto ok = end_line(at + (lf + 1 - block->data()), {p, lf + 1}); !ok) return ok;
        p = lf + 1;
      }
      hold({p, end});
      if (p != end) last_byte_ = end[-1];
      at += *got;
    }
    if (line_start_ < at) {
      if (auto ok = end_line(at, {}); !ok) return ok;
    }
    return at;
  }

  std::vector<Held>& slots() { return slots_; }

 private:
  void begin_line(std::uint64_t start) {
    line_start_ = start;
    skipped_ = skip_ != nullptr && skip_->contains(start);
    holding_ = keep_bytes_ && !skipped_ && selection_.may_take_next();
    too_long_ = false;
    pending_.truncate(0);
  }

  // Adds `bytes` to the line being held. A line that memory cannot hold is
  // given up, and fails the pass only if it takes a slot.
  void hold(std::string_view bytes) {
    if (!holding_ || pending_.append(bytes)) return;
    holding_ = false;
    too_long_ = true;
    pending_ = Bytes();
  }

  // The error of the line given up that runs to stream offset `end`, whose
  // last bytes are `tail`: named as the reader names a line, without its LF
  // or the CR before it.
  IoError too_long(std::uint64_t end, std::string_view tail) const {
    if (tail.ends_with('\n')) {
      --end;
      const char before = tail.size() >= 2 ? tail[tail.size() - 2] : last_byte_;
      if (end > line_start_ && before == '\r') --end;
    }
    return line_too_long(line_start_, end);
  }

  // Ends the line that runs to stream offset `end`; `tail` holds its bytes
  // since the block began.
  std::expected<std::uint64_t, IoError> end_line(std::uint64_t end, std::string_view tail) {
    if (!skipped_) {
      auto taken = selection_.offer(end - line_start_);
      if (!taken) return std::unexpected(std::move(taken.error()));
      if (!taken->empty()) {
        hold(tail);
        if (too_long_) return std::unexpected(too_long(end, tail));
      }
      for (std::size_t i = 0; i < taken->size(); ++i) {
        const std::size_t slot = (*taken)[i];
        if (slots_.size() <= slot) {
          if (!make_room(slots_, slot + 1 - slots_.size())) {
            return std::unexpected(too_many_picks(slot + 1));
          }
          slots_.resize(slot + 1);
        }
        slots_[slot].start = line_start_;
        if (!keep_bytes_) continue;
        // The last slot the line takes gets its bytes; others (with
        // replacement) get copies.
        if (i + 1 == taken->size()) {
          slots_[slot].bytes = std::move(pending_);
          continue;
        }
        Bytes copy;
        if (!copy.append(pending_.view())) {
          return std::unexpected(too_long(end, tail));
        }
        slots_[slot].bytes = std::move(copy);
      }
    }
    begin_line(end);
    return end;
  }

  Selection& selection_;
  const Chosen* skip_;
  bool keep_bytes_;
  std::vector<Held> slots_;
  std::uint64_t line_start_ = 0;
  bool skipped_ = false;
  bool holding_ = false;
  bool too_long_ = false;  // the line was given up
  char last_byte_ = 0;     // the last byte of the block before
  Bytes pending_;
};

// The slots of a finished pass in draw order.
std::expected<std::vector<Held>, IoError> in_order(Selection& selection, Pass& pass) {
  auto order = selection.order();
  if (!order) return std::unexpected(std::move(order.error()));
  std::vector<Held> held;
  if (!make_room(held, order->size())) return std::unexpected(too_many_picks(order->size()));
  std::transform(order->begin(), order->end(), std::back_inserter(held),
                 [&pass](std::size_t slot) { return std::move(pass.slots()[slot]); });
  return held;
}

// The line held from byte `start` on, with its terminator, as the reader
// gives a line: without its LF and a CR right before it, and checked as
// read_line() checks it, with the same errors. Its bytes are not copied.
std::expected<Bytes, IoError> checked_line(std::uint64_t start, Bytes bytes) {
  std::size_t size = bytes.size();
  if (bytes.view().ends_with('\n')) {
    --size;
    if (size > 0 && bytes.data()[size - 1] == '\r') --size;
  }
  bytes.truncate(size);
  if (auto ok = check_line_text(start, start + size, bytes.view()); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return bytes;
}

// The next line's start after the line `reader` read last.
std::expected<std::uint64_t, IoError> next_start(Tavrel& reader) {
  const std::uint64_t end = reader.line_end();
  if (end >= reader.file_length()) return reader.file_length();
  auto lf_at_end = reader.starts_line(end + 1);
  if (!lf_at_end) return std::unexpected(std::move(lf_at_end.error()));
  return std::min(*lf_at_end ? end + 1 : end + 2, reader.file_length());
}

bool in_chosen(const Chosen& chosen, std::uint64_t offset) {
  auto after = chosen.upper_bound(offset);
  return after != chosen.begin() && offset < std::prev(after)->second;
}

// The origin of one probing pick, or the file's length (no origin) once the
// tries of all picks together (sample.tries) have reached `cap`. (Not an
// optional: libc++ 16 keeps std::expected's flag in the tail padding of a
// trivially copyable value such as std::optional<std::uint64_t>, where
// copying the value overwrites it.)
std::expected<std::uint64_t, IoError> probe(Tavrel& reader, const SampleRequest& request,
                                            const OriginDraw& draw, const Chosen& chosen,
                                            std::uint64_t cap, Sample& sample) {
  while (sample.tries < cap) {
    auto origin = draw(reader.file_length());
    if (!origin) return std::unexpected(std::move(origin.error()));
    ++sample.tries;
    if (request.weighting == Weighting::kBytes) {
      if (!in_chosen(chosen, *origin)) return *origin;
      continue;
    }
    if (chosen.contains(*origin)) continue;
    auto first = reader.starts_line(*origin);
    if (!first) return std::unexpected(std::move(first.error()));
    if (*first) return *origin;
  }
  return reader.file_length();
}

}  // namespace

std::expected<Sample, IoError> sample_lines(Tavrel& reader, const SampleRequest& request,
                                            const OriginDraw& draw, const ProbePolicy& policy) {
  const std::uint64_t length = reader.file_length();
  const std::uint64_t page = std::max<std::uint64_t>(policy.page_size, 1);
  const std::uint64_t cap = std::max<std::uint64_t>(length / page + (length % page != 0), 1);
  Sample sample;
  Chosen chosen;
  // With replacement all `count` lines are picked: room for them is had first.
  if (request.replace && !make_room(sample.lines, request.count)) {
    return std::unexpected(too_many_picks(request.count));
  }
  std::uint64_t picked = 0;
  for (; picked < request.count; ++picked) {
    auto origin = probe(reader, request, draw, chosen, cap, sample);
    if (!origin) return std::unexpected(std::move(origin.error()));
    if (*origin == length) break;  // the tries have run out
    auto line = reader.read_line_at(*origin);
    if (!line) return std::unexpected(std::move(line.error()));
    if (!make_room(sample.lines, 1)) return std::unexpected(too_many_picks(picked + 1));
    sample.lines.push_back(std::move(*line));
    if (!request.replace && picked + 1 < request.count) {
      auto next = next_start(reader);
      if (!next) return std::unexpected(std::move(next.error()));
      chosen[reader.line_start()] = *next;
    }
  }
  if (picked == request.count) return sample;

  sample.sequential_pass = true;
  SampleRequest rest = request;
  rest.count = request.count - picked;
  Selection selection(rest, draw);
  Pass pass(selection, request.replace ? nullptr : &chosen, false);
  std::uint64_t at = 0;
  std::uint64_t told = 0;  // the file has been told of [0, told)
  auto read = [&](std::span<char> out) -> std::expected<std::size_t, IoError> {
    const std::uint64_t left = length - at;
    if (left == 0) return 0;
    if (told < length && told - at < kPassAdvice - kPassAdvice / 8) {
      const std::uint64_t edge = std::min(length, at + kPassAdvice);
      reader.will_need(told, edge - told);
      told = edge;
    }
    out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left)));
    auto got = reader.read_into(at, out);
    if (!got) return std::unexpected(std::move(got.error()));
    // A file that holds fewer bytes than its length reads as zeros past them;
    // the pass takes the measured length as the file's.
    at += out.size();
    return out.size();
  };
  if (auto ran = pass.run(read); !ran) return std::unexpected(std::move(ran.error()));
  auto held = in_order(selection, pass);
  if (!held) return std::unexpected(std::move(held.error()));
  if (!make_room(sample.lines, held->size())) {
    return std::unexpected(too_many_picks(sample.lines.size() + held->size()));
  }
  for (const Held& h : *held) {
    auto line = reader.read_line_at(h.start);
    if (!line) return std::unexpected(std::move(line.error()));
    sample.lines.push_back(std::move(*line));
  }
  return sample;
}

// cppcheck 2.10 misses that sample_lines() reads lines through `reader`:
// cppcheck-suppress constParameter
std::expected<Bytes, IoError> uniform_line(Tavrel& reader, const OriginDraw& draw,
                                           const ProbePolicy& policy) {
  auto sample = sample_lines(reader, {.count = 1, .weighting = Weighting::kUniform}, draw, policy);
  if (!sample) return std::unexpected(std::move(sample.error()));
  Bytes line = std::move(sample->lines.front());
  return line;
}

std::expected<std::vector<Bytes>, IoError> sample_stream(ByteStream& stream,
                                                         const SampleRequest& request,
                                                         const OriginDraw& draw) {
  Selection selection(request, draw);
  Pass pass(selection, nullptr, true);
  auto length = pass.run([&stream](std::span<char> out) { return stream.read(out); });
  if (!length) return std::unexpected(std::move(length.error()));
  if (*length == 0) return std::unexpected(empty_file());
  auto held = in_order(selection, pass);
  if (!held) return std::unexpected(std::move(held.error()));
  std::vector<Bytes> lines;
  if (!make_room(lines, held->size())) return std::unexpected(too_many_picks(held->size()));
  for (Held& h : *held) {
    auto line = checked_line(h.start, std::move(h.bytes));
    if (!line) return std::unexpected(std::move(line.error()));
    lines.push_back(std::move(*line));
  }
  return lines;
}

}  // namespace tavrel
