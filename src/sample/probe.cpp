// Sampling a file that seeks: the probing picks, and the sequential pass over
// the file they fall back on once their tries run out, which keeps the bytes
// of the lines it picks as it reads them.
#include <algorithm>
#include <array>

#include "src/errors/messages.h"
#include "src/sample/line_splitter.h"
#include "src/sample/population.h"
#include "src/sample/samplers.h"

namespace tavrel {
namespace {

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
      answered_ = 0;
      known_ = draws.peek_below(length, offsets_);
    }
    return front_ < known_;
  }
  // The next try's offset; next_known() must be true.
  std::uint64_t next() const { return offsets_[front_]; }

  // Whether the next try starts a line, asking the file for it and for as
  // many of the tries after it as it answers together, up to `most` (>= 1)
  // in all. (Tries of lines picked already are asked too, where they come
  // among the others; their answers go unused.)
  std::expected<bool, IoError> next_starts_line(Population& lines, std::uint64_t most) {
    if (answered_ <= front_) {
      const std::size_t count =
          static_cast<std::size_t>(std::min<std::uint64_t>(known_ - front_, most));
      auto got = lines.starts_lines(std::span(offsets_).subspan(front_, count),
                                    std::span(starts_).subspan(front_));
      if (!got) return std::unexpected(std::move(got.error()));
      answered_ = front_ + *got;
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
  std::array<bool, kMost> starts_{};
  std::size_t front_ = 0;     // the next try
  std::size_t answered_ = 0;  // the tries [front_, answered_) have their answers
  std::size_t known_ = 0;     // the tries peeked at
};

// Whether `left` more picks, at the rate of `tries` so far for `picked` picks,
// would make more than twice the tries still allowed under `cap`: then the
// pass costs less than probing on to the cap and reading the file after. The
// rate is taken low (as if one more pick had been made), so the probing gives
// way only to plain evidence. Integers only, so that every platform switches
// at the same try.
bool tries_will_run_out(std::uint64_t tries, std::uint64_t picked, std::uint64_t left,
                        std::uint64_t cap) {
  const std::uint64_t per_pick = tries / (picked + 1);
  return per_pick > 0 && left > 2 * (cap - tries) / per_pick;
}

// The origin of one probing pick, or the file's length (no origin) once the
// tries of all picks together (stats.tries) have reached `cap`, or once they
// are judged to run out before the `left` picks (this one among them) are
// made, `done` being made already, at every `judge_every` tries. (Not an
// optional: libc++ 16 keeps std::expected's flag in the tail padding of a
// trivially copyable value such as std::optional<std::uint64_t>, where
// copying the value overwrites it.)
std::expected<std::uint64_t, IoError> probe(Population& lines, const SampleRequest& request,
                                            Draws& draws, TriesAhead& tries_ahead,
                                            const PickedLines& picked, std::uint64_t cap,
                                            std::uint64_t judge_every, std::uint64_t done,
                                            std::uint64_t left, SampleStats& stats) {
  const std::uint64_t length = lines.length();
  while (stats.tries < cap) {
    if (stats.tries % judge_every == 0 && stats.tries > 0 &&
        tries_will_run_out(stats.tries, done, left, cap)) {
      break;
    }
    if (request.weighting == Weighting::kBytes) {
      const std::uint64_t origin = draws.below(length);
      ++stats.tries;
      if (!picked.covers(origin)) return origin;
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
      auto got = tries_ahead.next_starts_line(lines, cap - stats.tries);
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
// tries of all picks reach `cap` or are judged to run out (at every
// `judge_every` tries); returns how many it picked. Without
// replacement, `picked` gets each line picked (save the last). A line found
// where the probe did not see it (a uniform pick's line starting elsewhere, a
// distinct pick's line overlapping one picked before) means the file changed.
std::expected<std::uint64_t, IoError> probing_picks(Population& lines, const SampleRequest& request,
                                                    Draws& draws, std::uint64_t cap,
                                                    std::uint64_t judge_every, PickedLines& picked,
                                                    Picks& picks, SampleStats& stats) {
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
    auto origin = probe(lines, request, draws, tries_ahead, picked, cap, judge_every, done,
                        request.count - done, stats);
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
      if (!picked.insert(line->start, *next)) return std::unexpected(too_many_picks(request.count));
    }
    if (!picks.add(line->start, std::move(line->bytes))) {
      return std::unexpected(too_many_picks(request.count));
    }
  }
  return done;
}

// The lines of `lines`, counted by one pass.
std::expected<std::uint64_t, IoError> count_lines(Population& lines) {
  LineCount counter;
  LineSplitter splitter(counter, nullptr, 0, false, 0, lines.terminator());
  if (auto ran = lines.pass(splitter); !ran) return std::unexpected(std::move(ran.error()));
  return counter.lines();
}

// Settles the flawed lines of `pass` in draw order, each read again where the
// pass found it as the probing reads a line: its error is the sample's (the
// reader's own for a line that is not UTF-8, too long or cut short), or the
// change the pass saw; a line that reads well now must still start there and
// share no bytes with a line picked before, and replaces the pass's record.
std::expected<void, IoError> settle_flaws(Population& lines, const PickedLines* picked,
                                          PassLines& pass) {
  for (const Flaw& flaw : pass.flaws) {
    if (flaw.kind == Flaw::Kind::kChanged) {
      return std::unexpected(lines.line_reads_otherwise(flaw.start));
    }
    if (flaw.kind == Flaw::Kind::kNoRoom) {
      return std::unexpected(lines.picked_lines_too_large(flaw.start, flaw.end, flaw.held));
    }
    auto line = lines.line_at(flaw.start);
    if (!line) return std::unexpected(std::move(line.error()));
    if (line->start != flaw.start)
      return std::unexpected(lines.line_moved(flaw.start, line->start));
    if (flaw.kind == Flaw::Kind::kOverlaps ||
        (picked != nullptr && overlaps_picked(*picked, line->start, line->end))) {
      return std::unexpected(lines.line_overlaps_picked(line->start, line->end));
    }
    const std::optional<std::uint64_t> at = Lines::append_record(pass.records, line->bytes.view());
    if (!at) return std::unexpected(line_too_long(flaw.start, line->end));
    pass.at[flaw.index] = *at;
  }
  return {};
}

// The most lines a pass picks that are read again to confirm them.
constexpr std::uint64_t kConfirmMost = 4096;

// Reads again each line of `pass` after the `lead` first (those of the probing)
// that settle_flaws() did not read again already, where the pass found it and
// as the probing reads a line. The pass took it from a sequential read, which
// a writer may change in the middle of, joining the bytes of two versions into
// a line of neither (the pass itself reads again a line that two of its reads
// joined, but not one that one read tore); a line that reads again as the
// pass kept it, its ends checked in the same request, was a line of the file.
// One that now starts elsewhere, or holds other bytes, is the file changing.
std::expected<void, IoError> confirm_pass_lines(Population& lines, const PassLines& pass,
                                                std::size_t lead) {
  // In the order of the file, so that the reads of neighbours share what the
  // file keeps (a compressed file's blocks), and a line that several picks
  // took (with replacement) once.
  std::array<std::size_t, kConfirmMost> order;
  std::size_t count = 0;
  std::size_t flaw = 0;  // the flaws are in draw order, as the lines
  for (std::size_t i = lead; i < pass.at.size() && count < order.size(); ++i) {
    while (flaw < pass.flaws.size() && pass.flaws[flaw].index < i) ++flaw;
    if (flaw < pass.flaws.size() && pass.flaws[flaw].index == i) continue;
    order[count++] = i;
  }
  std::sort(order.begin(), order.begin() + count,
            [&pass](std::size_t a, std::size_t b) { return pass.starts[a] < pass.starts[b]; });
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = order[k];
    const std::uint64_t start = pass.starts[i];
    if (k > 0 && pass.starts[order[k - 1]] == start) continue;
    auto line = lines.line_at(start);
    if (!line) return std::unexpected(std::move(line.error()));
    if (line->start != start) return std::unexpected(lines.line_moved(start, line->start));
    if (line->bytes.view() != Lines::record(pass.records, pass.at[i])) {
      return std::unexpected(lines.line_reads_otherwise(start));
    }
  }
  return {};
}

// Picks the `rest` of the lines from one pass over the file, skipping those in
// `picked` (null with replacement), and adds them to `picks` after the lines
// there, keeping their bytes from the pass. With replacement, the counts of
// the lines come from CountedPicks over the file's length (weighted) or over
// its lines, counted by a pass before (uniform). A table that memory cannot
// hold is too_many_picks() of `asked`. With `confirm`, the lines the pass
// picks are read again to confirm them (confirm_pass_lines()).
std::expected<void, IoError> pass_picks(Population& lines, const SampleRequest& rest, Draws& draws,
                                        const PickedLines* picked, std::uint64_t asked,
                                        bool confirm, Picks& picks) {
  std::optional<AnyReservoir> distinct;
  std::optional<CountedPicks> counted;
  std::uint64_t counted_lines = 0;
  Reservoir* reservoir = nullptr;
  if (rest.replace) {
    const bool uniform = rest.weighting == Weighting::kUniform;
    std::uint64_t total = lines.length();
    if (uniform) {
      auto count = count_lines(lines);
      if (!count) return std::unexpected(std::move(count.error()));
      total = counted_lines = *count;
    }
    reservoir = &counted.emplace(rest.count, total, uniform, draws);
  } else {
    reservoir = &as_reservoir(distinct.emplace(reservoir_for(rest, draws)));
  }
  const std::size_t lead = picks.lines.size();
  LineSplitter splitter(*reservoir, picked, asked, picks.keep_starts || confirm, lead,
                        lines.terminator());
  if (auto ran = lines.pass(splitter); !ran) return std::unexpected(std::move(ran.error()));
  if (counted && !counted->total_met()) {
    // Only the lines' number can differ: the pass reads the measured length.
    return std::unexpected(line_count_changed(counted_lines, counted->seen()));
  }
  auto pass = splitter.finish();
  if (!pass) return std::unexpected(std::move(pass.error()));
  if (auto settled = settle_flaws(lines, picked, *pass); !settled) return settled;
  if (confirm) {
    if (auto confirmed = confirm_pass_lines(lines, *pass, lead); !confirmed) return confirmed;
  }
  // The lines the probing picked come first, their records after the pass's.
  for (std::size_t i = 0; i < lead; ++i) {
    const std::optional<std::uint64_t> at = Lines::append_record(pass->records, picks.lines[i]);
    if (!at) return std::unexpected(too_many_picks(asked));
    pass->at[i] = *at;
    if (picks.keep_starts) pass->starts[i] = picks.starts[i];
  }
  picks.lines = Lines(std::move(pass->records), std::move(pass->at));
  if (picks.keep_starts) picks.starts = std::move(pass->starts);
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
  PickedLines picked(length);
  // Weighted picks with replacement never fail a try: each is one read of its
  // line, and more picks than the cap of tries would cost more reads than the
  // pass. So they are all probed, or all counted in the pass.
  const bool pass_only =
      request.replace && request.weighting == Weighting::kBytes && request.count > cap;
  // With replacement all `count` lines are picked: room for them is had first.
  if (request.replace && !pass_only && !picks.reserve(request.count)) {
    return std::unexpected(too_many_picks(request.count));
  }
  std::expected<std::uint64_t, IoError> done = 0;
  if (!pass_only) {
    done = probing_picks(lines, request, draws, cap, policy.judge_every, picked, picks, stats);
  }
  if (!done) return std::unexpected(std::move(done.error()));
  if (*done == request.count) return {};
  stats.sequential_pass = true;
  SampleRequest rest = request;
  rest.count = request.count - *done;
  // The pass's lines are all read again where they are few, at most
  // kConfirmMost: a few milliseconds of reads of pages the pass has just read.
  // (Those two of its reads joined are read again by the pass, however many.)
  // A remote file needs none: each of its requests carries the validator of
  // the version measured.
  const bool confirm = lines.all_local() && rest.count <= kConfirmMost;
  return pass_picks(lines, rest, draws, request.replace ? nullptr : &picked, request.count, confirm,
                    picks);
}

std::expected<Lines, IoError> sample_file(Tavrel& reader, const SampleRequest& request,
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
