// FASTQ records as the items of a sample: every input read once in order,
// split into records of four lines from its first byte, each record checked
// and offered to the one-pass reservoirs with its bytes as its weight.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>

#include "src/sample/draws.h"
#include "tavrel/file.h"
#include "tavrel/sample.h"

namespace tavrel {

// The four lines of the FASTQ record `record`, its bytes from its header on
// (four LFs, the last of which may be missing at the end of an input), which
// starts at byte `start` of its input: each without its LF and a CR right
// before it. Fails with fastq_malformed() for a header that does not start
// with @, a third line that does not start with +, or a quality line of
// another length than the sequence.
[[nodiscard]] std::expected<std::array<std::string_view, 4>, IoError> fastq_lines(
    std::string_view record, std::uint64_t start);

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
