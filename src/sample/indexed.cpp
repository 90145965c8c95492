// Uniform picks from the line numbers of a line index: a line number drawn
// uniformly, its start found by reading its one block, its line read as the
// probing reads one; exact, and one read a pick.
#include <algorithm>
#include <array>
#include <unordered_set>

#include "src/errors/messages.h"
#include "src/sample/population.h"
#include "src/sample/samplers.h"

namespace tavrel {

bool indexed_picks_fit(const SampleRequest& request, std::uint64_t lines, std::uint64_t block,
                       std::uint64_t length) {
  // Without replacement, a drawn line picked before is drawn again: while the
  // picks are at most half the lines, that is at most two draws a pick. And
  // their blocks together are at most a quarter of the file, past which the
  // probing and its pass read less.
  return request.weighting == Weighting::kUniform && request.terminator == '\n' &&
         (request.replace || request.count <= lines / 2) && request.count <= length / 4 / block;
}

std::expected<void, IoError> indexed_picks(Population& lines, IndexedLines& numbers,
                                           std::uint64_t first, std::uint64_t begin,
                                           const SampleRequest& request, Draws& draws, Picks& picks,
                                           SampleStats& stats) {
  const std::uint64_t total = numbers.lines() - first;
  if (total == 0) {
    if (request.replace && request.count > 0) return std::unexpected(no_lines());
    return {};
  }
  if (request.replace && !picks.reserve(request.count)) {
    return std::unexpected(too_many_picks(request.count));
  }
  std::unordered_set<std::uint64_t> picked;
  constexpr std::size_t kAhead = Population::kMostTogether;
  std::array<std::uint64_t, kAhead> next{};
  std::size_t told = 0;  // the draws left of those told to the file
  for (std::uint64_t done = 0; done < request.count;) {
    if (told == 0) {
      // The next draws, peeked, so that a remote file fetches their blocks
      // together; the draws themselves are made one at a time below.
      // As many as the picks left, so that no block is fetched for none.
      const auto wanted =
          static_cast<std::size_t>(std::min<std::uint64_t>(kAhead, request.count - done));
      const std::size_t known = draws.peek_below(total, std::span(next).first(wanted));
      for (std::size_t i = 0; i < known; ++i) next[i] += first;
      numbers.will_find(std::span(next).first(known));
      told = std::max<std::size_t>(known, 1);
    }
    --told;
    const std::uint64_t number = draws.below(total);
    ++stats.tries;
    if (!request.replace && !picked.insert(number).second) continue;
    auto start = numbers.start_of(number + first);
    if (!start) return std::unexpected(std::move(start.error()));
    if (*start < begin) return std::unexpected(lines.line_moved(0, 0));  // not after a header
    const std::uint64_t at = *start - begin;
    auto line = lines.line_at(at);
    if (!line) return std::unexpected(std::move(line.error()));
    if (line->start != at) return std::unexpected(lines.line_moved(at, line->start));
    if (!picks.add(line->start, std::move(line->bytes))) {
      return std::unexpected(too_many_picks(request.count));
    }
    ++done;
  }
  return {};
}

}  // namespace tavrel
