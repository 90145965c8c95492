// FASTQ records as the items of a sample: every input read once in order,
// split into records of four lines from its first byte, each record checked
// and offered to the one-pass reservoirs with its bytes as its weight.
#pragma once

#include <expected>
#include <memory>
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

// The same of the one file that seeks `file`, probed: a weighted pick draws a
// byte and takes the record that holds it, found by the header rule (a line
// that starts with @ and whose second-next line starts with + is a header,
// looked for among the line that holds the byte and the three before); a
// uniform pick draws bytes until one is a record's first byte. Picks made
// already are drawn again (without replacement); once the tries reach the
// file's pages (or blocks), the rest come from one pass over the file that
// leaves out the records picked, as sample() falls back.
[[nodiscard]] std::expected<InputsSample, InputsFailure> sample_fastq_file(
    std::unique_ptr<RandomAccessFile> file, const InputsRequest& request, Draws& draws,
    SampleStats& stats);

}  // namespace tavrel
