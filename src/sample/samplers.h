// The two samplers behind sample(): probing a file that seeks, with its cost
// model as a policy that tests can change, and one pass over a stream.
#pragma once

#include <cstdint>
#include <expected>
#include <variant>

#include "src/sample/draws.h"
#include "src/sample/reservoirs.h"
#include "tavrel/bytes.h"
#include "tavrel/file.h"
#include "tavrel/io_error.h"
#include "tavrel/lines.h"
#include "tavrel/sample.h"
#include "tavrel/table.h"
#include "tavrel/tavrel.h"

namespace tavrel {

// The cost model of probing: all picks of a request together make at most
// ceil(file length / page_size) tries (at least 1), and fewer where the rate
// of their tries so far says the picks left would need over twice the rest.
struct ProbePolicy {
  std::uint64_t page_size = 4096;  // >= 1
  // The tries of all picks together between two judgements of whether the
  // picks left would run past the cap at the rate so far (>= 1).
  std::uint64_t judge_every = 4096;
};

class Population;

// The lines picked, in the order they were drawn, and with `keep_starts` the
// offsets of their starts, in the population's or the stream's offsets.
struct Picks {
  Lines lines;
  Table<std::uint64_t> starts;
  bool keep_starts = false;

  [[nodiscard]] bool reserve(std::uint64_t count) {
    return lines.reserve(count) && (!keep_starts || starts.reserve(count));
  }
  [[nodiscard]] bool add(std::uint64_t start, const Bytes& line) {
    if (keep_starts && !starts.push_back(start)) return false;
    return lines.push_back(line.view());
  }
  // As add(start, line), moving a long line's buffer in rather than copying it.
  [[nodiscard]] bool add(std::uint64_t start, Bytes&& line) {
    if (keep_starts && !starts.push_back(start)) return false;
    return lines.push_back(std::move(line));
  }
};

// The reservoir of the one-pass sampler for `request`, held by value: that of
// the pass over a file, and that of the pass over streams, which draws the
// keys of weighted distinct picks by jumps.
using AnyReservoir =
    std::variant<UniformReservoir, KeyReservoir, JumpKeyReservoir, IndependentSamplers>;
[[nodiscard]] AnyReservoir reservoir_for(const SampleRequest& request, Draws& draws);
[[nodiscard]] AnyReservoir stream_reservoir_for(const SampleRequest& request, Draws& draws);

inline Reservoir& as_reservoir(AnyReservoir& any) {
  // cppcheck 2.10 misses that the reference returned is not to const:
  // cppcheck-suppress constParameter
  return std::visit([](auto& reservoir) -> Reservoir& { return reservoir; }, any);
}

// sample() of the lines of `lines`, into `picks`: the probing picks, then the
// sequential pass once the tries reach the policy's cap. A population without
// lines gives no line, or no_lines() for picks with replacement.
// The lines end at the population's terminator.
[[nodiscard]] std::expected<void, IoError> sample_population(Population& lines,
                                                             const SampleRequest& request,
                                                             Draws& draws,
                                                             const ProbePolicy& policy,
                                                             Picks& picks, SampleStats& stats);

// Whether indexed_picks() makes `request`'s picks among `lines` lines of a
// file of `length` bytes read in blocks of `block`: uniform ones of LF-ended
// lines, with replacement or of at most half the lines, whose blocks are at
// most a quarter of the file.
[[nodiscard]] bool indexed_picks_fit(const SampleRequest& request, std::uint64_t lines,
                                     std::uint64_t block, std::uint64_t length);

// The uniform picks of `request` (indexed_picks_fit()) into `picks`, from the
// line numbers of the one file of `lines`: each a line number drawn below the
// file's lines less the `first` ones (its header), then the line starting
// where `numbers` says, read by lines.line_at() at that start less `begin`
// (the population's offset 0), in the order drawn. Without replacement a
// number drawn before is drawn again. A line found elsewhere is line_moved().
[[nodiscard]] std::expected<void, IoError> indexed_picks(Population& lines, IndexedLines& numbers,
                                                         std::uint64_t first, std::uint64_t begin,
                                                         const SampleRequest& request, Draws& draws,
                                                         Picks& picks, SampleStats& stats);

// sample_population() of the one file `reader` reads, whose lines end at
// the reader's terminator (Tavrel::line_terminator()), not the request's.
[[nodiscard]] std::expected<Lines, IoError> sample_file(Tavrel& reader,
                                                        const SampleRequest& request, Draws& draws,
                                                        const ProbePolicy& policy,
                                                        SampleStats& stats);

// sample() of `stream`, read once.
[[nodiscard]] std::expected<Lines, IoError> sample_stream(ByteStream& stream,
                                                          const SampleRequest& request,
                                                          Draws& draws, SampleStats& stats);

}  // namespace tavrel
