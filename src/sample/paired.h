// tavrel-sample --paired: the same record numbers picked in two inputs read
// together (R1 and R2 of paired reads), uniform over the pairs, and written to
// two outputs put in place together once both are whole.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "tavrel/file.h"
#include "tavrel/lines.h"
#include "tavrel/sample.h"
#include "tavrel/seeded.h"

namespace tavrel {

// What sample_paired() picks: `count` pairs, distinct or (with `replace`)
// independent, each pair as likely as any other; of FASTQ records, or of
// items ended by `terminator`.
struct PairedRequest {
  std::uint64_t count = 1;
  bool replace = false;
  bool fastq = false;
  char terminator = '\n';
  // The pairs in the order of the inputs rather than in the order drawn.
  bool in_order = false;
};

// The records picked: the i-th of `first` and the i-th of `second` have one
// record number in their inputs; and how many pairs the inputs hold.
struct PairedSample {
  Lines first;
  Lines second;
  std::uint64_t pairs = 0;
};

// Reads the two inputs `paths` (null for standard input; `names` their names
// in messages) once, in lockstep, record by record, and picks `request.count`
// record numbers of the pairs uniformly (Algorithm L, or independent samplers
// with replacement), holding the records of the pairs picked only: every pair
// when there are fewer, in a uniformly random order. A record is as
// sample_inputs() gives one: a line without its LF (and a CR right before
// it) checked as UTF-8, an item without its terminator, or a FASTQ record's
// four lines joined by LFs. Fails with either input's errors (the input set),
// fastq_malformed() in its input's offsets, paired_counts_differ() when one
// input ends before the other (the longer read to its end to count it), and
// no_lines() for picks with replacement of inputs without records.
[[nodiscard]] std::expected<PairedSample, InputsFailure> sample_paired(
    std::span<const PathChar* const, 2> paths, std::span<const std::string, 2> names,
    const PairedRequest& request, SeededGenerator& generator, InputOpener& opener = plain_inputs());

// sample_paired() written to the files `outputs`, each record followed by
// the terminator (an LF for FASTQ records), the pairs' first records to the
// first output. Both are written to temporary files beside them, made before
// the inputs are read, and put in place only once both are whole: a failure
// leaves the outputs as they were. Fails as sample_paired() does, and with
// the outputs' errors (index_not_written() "output").
[[nodiscard]] std::expected<PairedSample, InputsFailure> sample_paired_to(
    std::span<const PathChar* const, 2> paths, std::span<const std::string, 2> names,
    std::span<const PathChar* const, 2> outputs, const PairedRequest& request,
    SeededGenerator& generator, InputOpener& opener = plain_inputs());

}  // namespace tavrel
