// Sampling a file that seeks: the probing picks, and the sequential pass over
// the file they fall back on once their tries run out, whose picks are then
// read again where they lie.
#include <algorithm>
#include <array>
#include <iterator>

#include "src/errors/messages.h"
#include "src/sample/line_splitter.h"
#include "src/sample/population.h"
#include "src/sample/samplers.h"

namespace tavrel {
namespace {

bool in_picked(const PickedLines& picked, std::uint64_t offset) {
  auto after = picked.upper_bound(offset);
  return after != picked.begin() && offset < std::prev(after)->second;
}

// Whether the line from `start` to `end` shares a byte with a line picked
// already. Its bytes run from `start` to `end` and its terminator; a line at
// the end of a file has none, and the next file's first line may start right
// at `end`. An empty line is its LF. The picked lines do not overlap, so the
// last one that starts at or before its last byte is the only one to look at.
bool overlaps_picked(const PickedLines& picked, std::uint64_t start, std::uint64_t end) {
  auto after = picked.upper_bound(std::max(start, end - (end > start)));
  return after != picked.begin() && start < std::prev(after)->second;
}

// The uniform tries drawn ahead of the generator: the offsets its next calls
// of below(length) will return, each asked of the file once it is needed, or
// several together where the file answers several at once. Peeking draws
// nothing, and a try counts only when it is drawn for real, in order, so the
// picks are the ones of tries made one at a time: the same lines for a seed
// whether the file answers one try at a time or many.
class TriesAhead {
 public:
  static constexpr std::size_t kMost = Population::kMostTogether;

  // Whether the next try of `draws` is known: peeked now if need be.
  bool next_known(Draws& draws, std::uint64_t length) {
    if (front_ == known_) {
      front_ = 0;
      known_ = draws.peek_below(length, offsets_);
      answered_.fill(false);
    }
    return front_ < known_;
  }
  // The next try's offset; next_known() must be true.
  std::uint64_t next() const { return offsets_[front_]; }

  // Whether the next try starts a line, asking the file for it and for as
  // many of the tries after it as it answers together, up to `most` (>= 1)
  // in all, those already picked left out.
  std::expected<bool, IoError> next_starts_line(Population& lines, const PickedLines& picked,
                                                std::uint64_t most) {
    if (!answered_[front_]) {
      std::array<std::size_t, kMost> asked;
      std::array<std::uint64_t, kMost> offsets;
      std::size_t count = 0;
      for (std::size_t i = front_; i < known_ && count < most; ++i) {
        if (i != front_ && (answered_[i] || picked.contains(offsets_[i]))) continue;
        asked[count] = i;
        offsets[count++] = offsets_[i];
      }
      std::array<bool, kMost> starts;
      auto got = lines.starts_lines(std::span(offsets).first(count), starts);
      if (!got) return std::unexpected(std::move(got.error()));
      for (std::size_t k = 0; k < *got; ++k) {
        answered_[asked[k]] = true;
        starts_[asked[k]] = starts[k];
      }
    }
    return starts_[front_];
  }

  // Takes the next try: draws it for real.
  void take(Draws& draws, std::uint64_t length) {
    (void)draws.below(length);
    ++front_;
  }

 private:
  std::array<std::uint64_t, kMost> offsets_{};
  std::array<bool, kMost> answered_{};
  std::array<bool, kMost> starts_{};
  std::size_t front_ = 0;
  std::size_t known_ = 0;
};

// The origin of one probing pick, or the file's length (no origin) once the
// tries of all picks together (stats.tries) have reached `cap`. (Not an
// optional: libc++ 16 keeps std::expected's flag in the tail padding of a
// trivially copyable value such as std::optional<std::uint64_t>, where
// copying the value overwrites it.)
std::expected<std::uint64_t, IoError> probe(Population& lines, const SampleRequest& request,
                                            Draws& draws, TriesAhead& tries_ahead,
                                            const PickedLines& picked, std::uint64_t cap,
                                            SampleStats& stats) {
  const std::uint64_t length = lines.length();
  while (stats.tries < cap) {
    if (request.weighting == Weighting::kBytes) {
      const std::uint64_t origin = draws.below(length);
      ++stats.tries;
      if (!in_picked(picked, origin)) return origin;
      continue;
    }
    if (!tries_ahead.next_known(draws, length)) {
      // Draws that cannot be peeked: one try at a time.
      const std::uint64_t origin = draws.below(length);
      ++stats.tries;
      if (picked.contains(origin)) continue;
      bool starts = false;
      auto got = lines.starts_lines({&origin, 1}, {&starts, 1});
      if (!got) return std::unexpected(std::move(got.error()));
      if (starts) return origin;
      continue;
    }
    const std::uint64_t origin = tries_ahead.next();
    bool starts = false;
    if (!picked.contains(origin)) {
      auto got = tries_ahead.next_starts_line(lines, picked, cap - stats.tries);
      if (!got) return std::unexpected(std::move(got.error()));
      starts = *got;
    }
    tries_ahead.take(draws, length);
    ++stats.tries;
    if (starts) return origin;
  }
  return length;
}

}  // namespace

AnyReservoir reservoir_for(const SampleRequest& request, Draws& draws) {
  if (request.replace) {
    return AnyReservoir(std::in_place_type<IndependentSamplers>, request.count,
                        request.weighting == Weighting::kUniform, draws);
  }
  if (request.weighting == Weighting::kUniform) {
    return AnyReservoir(std::in_place_type<UniformReservoir>, request.count, draws);
  }
  return AnyReservoir(std::in_place_type<KeyReservoir>, request.count, draws);
}

namespace {

// Picks lines by probing into `picks`, up to the request's count or until the
// tries of all picks reach `cap`; returns how many it picked. Without
// replacement, `picked` gets each line picked (save the last). A line found
// where the probe did not see it (a uniform pick's line starting elsewhere, a
// distinct pick's line overlapping one picked before) means the file changed.
std::expected<std::uint64_t, IoError> probing_picks(Population& lines, const SampleRequest& request,
                                                    Draws& draws, std::uint64_t cap,
                                                    PickedLines& picked, Picks& picks,
                                                    SampleStats& stats) {
  std::uint64_t done = 0;
  TriesAhead tries_ahead;
  for (; done < request.count; ++done) {
    // The origins of the next weighted picks, told to the file ahead of them
    // (peeked, not drawn), so that a remote file fetches their blocks together.
    if (request.weighting == Weighting::kBytes && done % Population::kMostTogether == 0 &&
        stats.tries < cap) {
      std::array<std::uint64_t, Population::kMostTogether> next;
      const std::uint64_t wanted =
          std::min<std::uint64_t>({next.size(), request.count - done, cap - stats.tries});
      const std::size_t known =
          draws.peek_below(lines.length(), std::span(next).first(static_cast<std::size_t>(wanted)));
      lines.will_pick(std::span(next).first(known));
    }
    auto origin = probe(lines, request, draws, tries_ahead, picked, cap, stats);
    if (!origin) return std::unexpected(std::move(origin.error()));
    if (*origin == lines.length()) break;  // the tries have run out
    auto line = lines.line_at(*origin);
    if (!line) return std::unexpected(std::move(line.error()));
    if (request.weighting == Weighting::kUniform && line->start != *origin) {
      return std::unexpected(lines.line_moved(*origin, line->start));
    }
    if (!request.replace && overlaps_picked(picked, line->start, line->end)) {
      return std::unexpected(lines.line_overlaps_picked(line->start, line->end));
    }
    if (!request.replace && done + 1 < request.count) {
      auto next = lines.next_start(*line);
      if (!next) return std::unexpected(std::move(next.error()));
      picked[line->start] = *next;
    }
    if (!picks.add(line->start, std::move(line->bytes))) {
      return std::unexpected(too_many_picks(request.count));
    }
  }
  return done;
}

// Picks the `rest` of the lines from one pass over the file, skipping those in
// `picked` (null with replacement), then reads each again where it lies: a
// line that no longer starts where the pass saw it start, or overlaps a line
// picked before it (by the probing or by the pass), means the file changed,
// and two picks could be one line. A table that memory cannot hold is
// too_many_picks() of `asked`.
std::expected<void, IoError> pass_picks(Population& lines, const SampleRequest& rest, Draws& draws,
                                        const PickedLines* picked, std::uint64_t asked,
                                        Picks& picks) {
  AnyReservoir reservoir = reservoir_for(rest, draws);
  LineSplitter splitter(as_reservoir(reservoir), picked, false, asked);
  if (auto ran = lines.pass(splitter); !ran) return std::unexpected(std::move(ran.error()));
  auto slots = splitter.slots_in_order();
  if (!slots) return std::unexpected(std::move(slots.error()));
  if (!picks.reserve(std::uint64_t{picks.lines.size()} + slots->size())) {
    return std::unexpected(too_many_picks(asked));
  }
  // Without replacement, the lines read again so far: start -> one past their
  // last byte.
  PickedLines reread;
  for (const Slot& slot : *slots) {
    auto line = lines.line_at(slot.start);
    if (!line) return std::unexpected(std::move(line.error()));
    if (line->start != slot.start) {
      return std::unexpected(lines.line_moved(slot.start, line->start));
    }
    if (picked != nullptr) {
      if (overlaps_picked(*picked, line->start, line->end) ||
          overlaps_picked(reread, line->start, line->end)) {
        return std::unexpected(lines.line_overlaps_picked(line->start, line->end));
      }
      // Its bytes, its terminator left out: all the check above looks at.
      reread[line->start] = std::max(line->end, line->start + 1);
    }
    (void)picks.add(line->start, std::move(line->bytes));  // room was made
  }
  return {};
}

}  // namespace

std::expected<void, IoError> sample_population(Population& lines, const SampleRequest& request,
                                               Draws& draws, const ProbePolicy& policy,
                                               Picks& picks, SampleStats& stats) {
  const std::uint64_t length = lines.length();
  if (length == 0) {
    if (request.replace && request.count > 0) return std::unexpected(no_lines());
    return {};
  }
  const std::uint64_t cap = lines.tries_cap(policy.page_size);
  PickedLines picked;
  // With replacement all `count` lines are picked: room for them is had first.
  if (request.replace && !picks.reserve(request.count)) {
    return std::unexpected(too_many_picks(request.count));
  }
  auto done = probing_picks(lines, request, draws, cap, picked, picks, stats);
  if (!done) return std::unexpected(std::move(done.error()));
  if (*done == request.count) return {};
  stats.sequential_pass = true;
  SampleRequest rest = request;
  rest.count = request.count - *done;
  return pass_picks(lines, rest, draws, request.replace ? nullptr : &picked, request.count, picks);
}

std::expected<Table<Bytes>, IoError> sample_file(Tavrel& reader, const SampleRequest& request,
                                                 Draws& draws, const ProbePolicy& policy,
                                                 SampleStats& stats) {
  Population lines(reader);
  Picks picks;
  if (auto done = sample_population(lines, request, draws, policy, picks, stats); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return std::move(picks.lines);
}

}  // namespace tavrel
