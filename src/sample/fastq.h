// FASTQ records as the items of a sample: every input read once in order,
// split into records of four lines from its first byte, each record checked
// and offered to the one-pass reservoirs with its bytes as its weight.
#pragma once

#include <expected>
#include <span>

#include "src/sample/draws.h"
#include "tavrel/file.h"
#include "tavrel/sample.h"

namespace tavrel {

// sample_inputs() of `paths` (at least one) with `request.fastq`, as
// sample_inputs() says, each input opened by `opener` in its turn.
[[nodiscard]] std::expected<InputsSample, InputsFailure> sample_fastq(
    std::span<const PathChar* const> paths, const InputsRequest& request, Draws& draws,
    SampleStats& stats, InputOpener& opener);

}  // namespace tavrel
