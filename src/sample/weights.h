// tavrel-sample -w: lines picked with chances proportional to a number in one
// of their fields, distinct ones by successive sampling or independent ones
// with replacement, in one pass that holds only the lines picked so far.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/sample/draws.h"
#include "src/sample/fields.h"
#include "tavrel/file.h"
#include "tavrel/inputs.h"
#include "tavrel/sample.h"
#include "tavrel/seeded.h"

namespace tavrel {

// What sample_weighted() picks: `count` lines by the weights in `field`.
struct WeightedRequest {
  std::uint64_t count = 1;
  bool replace = false;  // independent picks, which may repeat a line
  bool header = false;
  bool in_order = false;  // the picks in input order rather than the order drawn
  FieldChoice field = {};
  char delimiter = '\t';
};

// A line picked, and its input.
struct WeightedPick {
  std::string line;
  std::size_t input = 0;
};

// What sample_weighted() gives: the header, when asked for and found, and
// the picks.
struct WeightedSample {
  std::optional<std::string> header;
  std::size_t header_input = 0;
  std::vector<WeightedPick> lines;
};

// A weight as a field writes it: a decimal (digits, a fraction, an
// exponent, as std::from_chars reads them, locale aside), finite and not
// negative. Fails with the reason bad_weight() names: "not a number",
// "negative" or "not finite".
[[nodiscard]] std::expected<double, std::string_view> weight_of(std::string_view field);

// The picks of a pass, from the weights of the lines offered in turn, each
// with the line's place among those offered. Distinct picks keep the
// `count` largest Efraimidis-Spirakis keys ln(u) / w with exponential jumps
// (as JumpKeyReservoir does with whole weights), and give them by key,
// largest first: the order of successive sampling. Picks with replacement
// are `count` independent one-line samplers, each waiting for the line at
// which the total weight passes its threshold T / u (as IndependentSamplers
// does). A line of weight 0 is never picked.
class WeightedPicks {
 public:
  WeightedPicks(std::uint64_t count, bool replace, Draws& draws)
      : draws_(draws), count_(count), replace_(replace) {}

  // Offers the next line, of `weight` >= 0: returns the slots it takes (in
  // [0, count)), valid until the next offer.
  std::span<const std::size_t> offer(double weight);

  // The filled slots in the order the picks were drawn.
  [[nodiscard]] std::vector<std::size_t> order() const;

  // The slots filled.
  std::size_t filled() const { return heap_.size(); }

  // Whether the weight offered with replacement passed the largest double,
  // past which the samplers' thresholds mean nothing.
  bool overflowed() const { return replace_ && std::isinf(total_); }

 private:
  struct Keyed {
    double key;
    std::size_t slot;
  };
  void draw_jump();

  Draws& draws_;
  std::uint64_t count_;
  bool replace_;
  std::vector<Keyed> heap_;  // distinct: by key, the smallest on top; else by threshold
  double jump_left_ = 0;     // distinct, once full: the weight to the line that next takes a slot
  double total_ = 0;         // with replacement: the weight offered
  std::vector<std::size_t> taken_;
};

// Picks `request.count` lines of `paths` (named `names` in messages), read
// in order as keep_each() reads them, with chances proportional to the number
// in the field `request.field`. Fails with the inputs' errors, bad_weight()
// and field_missing() naming the input and the line, field_not_in_header(),
// and no_lines() for picks with replacement from lines that all weigh 0.
[[nodiscard]] std::expected<WeightedSample, InputsFailure> sample_weighted(
    std::span<const PathChar* const> paths, std::span<const std::string> names,
    const WeightedRequest& request, SeededGenerator& generator, InputOpener& opener);

}  // namespace tavrel
