// tavrel-sample --split: every line of the inputs written to one of several
// output files, by weight, by exact sizes or by a key field, the outputs put
// in place together only once all of them are whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "src/sample/fields.h"
#include "tavrel/file.h"
#include "tavrel/inputs.h"
#include "tavrel/sample.h"
#include "tavrel/seeded.h"

namespace tavrel {

// How split_inputs() splits: the weight of each part (>= 0, one at least
// positive) and its output, in the same order.
struct SplitRequest {
  std::vector<double> weights = {};
  std::vector<const PathChar*> outputs = {};
  // Each input's first line is its header, written first to every part.
  bool header = false;
  // Parts of exactly the sizes the weights round to, rather than a part
  // drawn for each line independently.
  bool exact = false;
  // The part of a line is a function of `key_seed` and this field alone.
  std::optional<FieldChoice> key = std::nullopt;
  char delimiter = '\t';
  std::uint64_t key_seed = 0;
};

// The sizes of the parts of `lines` lines in the proportions of `weights`:
// lines * w_i / W rounded down, and the lines left over one each to the parts
// with the largest remainders (the first of equal ones).
[[nodiscard]] std::vector<std::uint64_t> exact_sizes(std::uint64_t lines,
                                                     std::span<const double> weights);

// The part (an index into `weights`) of a line with `key`, for `seed`: a
// keyed hash (SipHash-2-4) of the key's bytes as a fraction of the total
// weight; never a part of weight 0.
[[nodiscard]] std::size_t part_of_key(std::uint64_t seed, std::string_view key,
                                      std::span<const double> weights);

// The part of a line for a uniform `draw` in [0, 1): the part whose share of
// the total weight holds it.
[[nodiscard]] std::size_t part_of_draw(double draw, std::span<const double> weights);

// Whether the input at `path` can be read twice for --exact-split: a file
// (plain or compressed) or an address, not standard input (null) or a FIFO.
[[nodiscard]] bool can_read_twice(const PathChar* path);

// Writes every line of `paths` (named `names` in messages), read in order as
// keep_each() reads them, to the part `request` gives it, each line with an
// LF. The parts are written to temporary files beside their outputs and put
// at them only once every part is whole: a failure leaves the outputs as
// they were. With `exact`, each input is read twice (counted, then split)
// and a stream is refused. Fails with the errors of the inputs, of the
// outputs (index_not_written() "output"), field_missing() for a line without
// the key field, and line_count_changed() for an input whose second reading
// found other lines.
[[nodiscard]] std::expected<void, InputsFailure> split_inputs(
    std::span<const PathChar* const> paths, std::span<const std::string> names,
    const SplitRequest& request, SeededGenerator& generator, InputOpener& opener);

}  // namespace tavrel
