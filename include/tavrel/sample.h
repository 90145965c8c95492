// Sampling lines: k lines, uniform over lines or weighted by their bytes, with
// or without replacement, or each line with a probability, from files that
// seek (without reading them whole) or streams read once (pipes), one input or
// many as one population, with draws that a seed reproduces; and every line
// once in random order, spilling to temporary files past a memory bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "tavrel/bytes.h"
#include "tavrel/file.h"
#include "tavrel/io_error.h"
#include "tavrel/lines.h"
#include "tavrel/seeded.h"
#include "tavrel/table.h"

namespace tavrel {

// How likely each line is.
enum class Weighting : std::uint8_t {
  kBytes,    // as Tavrel::read_line(): its bytes, terminator included, over the file's
  kUniform,  // every line equally likely
};

// What to sample. Without `replace`, the lines are distinct: each next pick is
// drawn, with the weighting, from the lines not picked yet (successive
// sampling), and a source of fewer than `count` lines gives every line once
// (none for a source without lines), in the order drawn: uniformly random
// for kUniform, and for kBytes the order of weighted draws without
// replacement, in which a longer line tends to come earlier. With `replace`,
// the picks are independent.
struct SampleRequest {
  std::uint64_t count = 1;
  Weighting weighting = Weighting::kBytes;
  bool replace = false;
  // The byte that ends a line, as Tavrel::from_file() takes it: an LF, or
  // another (NUL for the items of find -print0, sort -z), in whose lines no
  // CR is cut and no byte checked as UTF-8. Everything below says "LF" of it.
  char terminator = '\n';
};

// How a sample was found. Only the whole result is distributed as the request
// says: the samples that made a given number of tries, or that ended in the
// sequential pass, are not.
struct SampleStats {
  // Offsets drawn by the probing picks of a file, or line numbers by its line index.
  std::uint64_t tries = 0;
  bool sequential_pass = false;  // whether the input was read through once
};

// Picks the lines of `input` that `request` asks for, in the order they were
// drawn, each well-formed UTF-8 without its terminator (nor the CR of a CR LF),
// with every draw from `generator`: the same seed and the same bytes through
// the same kind of input give the same lines on every platform. A count of 0
// gives no line. With `stats`, says there how the lines were found.
//
// A file that seeks is measured and probed: a uniform pick draws byte offsets and accepts one only
// when it is a line's first byte (and, without replacement, the line is not picked yet), each try
// one 1-byte read; a weighted pick draws origins and rejects, without a read, those in lines picked
// already. All picks together make at most as many tries as the file has 4 KiB pages (at least 1),
// so probing costs at most what one pass over the file costs; every 4096 tries they are judged to
// have run out early where the picks left, at the rate of tries so far, would need more than twice
// the tries left. Once the tries run out, the pick at
// hand and all later ones come from one sequential pass over the file, which
// draws from the same conditional distribution. This keeps each pick exact
// because a failed try carries no information about which line is picked:
// the tries are independent, so the pick's distribution given any number of
// failed tries is its distribution from the start, and the switch is decided
// by what came before it alone. It depends on counts of tries and picks
// only, so a seed still gives the same lines. A request for more distinct
// lines than the file holds always ends in the pass. Weighted picks with
// replacement never fail a try: more of them than the cap are all drawn in
// the pass, fewer all probed. The pass keeps the bytes of the lines it picks
// as it reads them; with replacement it draws each line's count in turn
// (binomials conditioned on the counts before, over the file's length, or
// over its lines as a pass before counts them when uniform) and prints the
// picks in an order shuffled by Fisher-Yates.
//
// A stream is read once in blocks of 64 KiB. Uniform without replacement: a
// reservoir with skips (Li's Algorithm L). Weighted without replacement:
// Efraimidis-Spirakis keys u^(1/w), with a line's bytes as its weight w, the
// lines of the k largest keys in the order of their keys (which is the order
// of successive sampling). With replacement, either weighting: k independent
// one-line samplers, each of which takes line i with probability
// w_i / (w_1 + ... + w_i), with skips to the next line one of them takes.
// Memory is the lines held (in one arena of records, a line that several
// picks took held once) plus the block. Lines are checked only once the stream has ended, with the
// stream's offsets in their messages.
//
// A file or stream of no bytes holds no line: the sample has none, and with
// replacement fails with UnexpectedEof "No lines to pick from".
//
// Every line is found, read and checked as Tavrel::line_at() does, with its
// errors; other failures are the input's errors and `Other` errors for tables
// or lines that memory cannot hold. On failure no line is returned.
//
// Memory: the tables of picks, the lines held and the result are Tables and
// Bytes, which grow with nothrow allocations and fail as errors naming the
// count asked for ("The table of N picks is too large to hold in memory") or
// the line ("... is too long to hold in memory"). A line of a stream that
// memory cannot hold fails the sample only if it is still picked at the end.
// The few small allocations beside them (the offsets of the lines picked
// while probing, the error messages) use the throwing operator new, whose
// std::bad_alloc leaves this function; the commands replace operator new so
// that it does not throw.
//
// A changing file: each line probed is checked at its two ends as
// Tavrel::line_at() checks it; a line of the pass is split from the bytes of
// one sequential read, and one the pass cannot give as it read it (not UTF-8,
// too long, past the end of a file cut short, or overlapping a line probed
// before) is read again where the pass found it: it must still start there,
// and a distinct pick must not overlap one before, or the sample fails with
// UnexpectedEof "The file changed while it was read: the line picked at byte:
// P now starts at byte: S" or "...: the line starting at byte: S and ending at
// byte: E overlaps a line picked before" (or the reader's error). Uniform
// picks with replacement that count the lines in a pass first fail with
// "...: it held N lines when they were counted, and M when they were picked"
// when the second pass finds another number.
[[nodiscard]] std::expected<Lines, IoError> sample(Input input, const SampleRequest& request,
                                                   SeededGenerator& generator,
                                                   SampleStats* stats = nullptr);

// The lines of a plain file as its line index FILE.lfi counts them: how many
// there are, and where each starts, found by reading its one block. A line
// is counted in the block its first byte lies in.
class IndexedLines {
 public:
  IndexedLines() = default;
  IndexedLines(const IndexedLines&) = delete;
  IndexedLines& operator=(const IndexedLines&) = delete;
  virtual ~IndexedLines() = default;
  // The lines of the file.
  [[nodiscard]] virtual std::uint64_t lines() const = 0;
  // The most bytes one start_of() reads: a block.
  [[nodiscard]] virtual std::uint64_t block() const = 0;
  // Says that the lines `numbers` (each below lines()) will be looked for
  // soon, so that a remote file fetches their blocks together. Only advice.
  virtual void will_find(std::span<const std::uint64_t> numbers) = 0;
  // The offset line `number` (below lines()) starts at: its block read and
  // checked against the index, whose error it fails with when they disagree.
  [[nodiscard]] virtual std::expected<std::uint64_t, IoError> start_of(std::uint64_t number) = 0;
};

// How sample_inputs() and keep_each() open their inputs: by default as
// look_up_input(), open_input() and open_looked_up() do. A caller may decode
// them on the way (decompress them, say): then look_up() tells the length of
// what open_looked_up() opens, or that the input is read as a stream.
class InputOpener {
 public:
  [[nodiscard]] virtual std::expected<InputInfo, IoError> look_up(const PathChar* path);
  [[nodiscard]] virtual std::expected<Input, IoError> open(const PathChar* path);
  [[nodiscard]] virtual std::expected<std::unique_ptr<RandomAccessFile>, IoError> open_looked_up(
      const PathChar* path, const InputInfo& seen);
  // How many of the files looked up a sample may keep open at once: by
  // default a quarter of the descriptors the process may have on Linux (16 to
  // 1024), 1024 on Windows.
  [[nodiscard]] virtual std::size_t files_to_keep_open() const;
  // The try_cost() of the file that seeks open_looked_up() opens at `path`,
  // told without opening it: by default kLocalTryCost.
  [[nodiscard]] virtual std::uint64_t try_cost(const PathChar* path) const;
  // Says that look_up() is about to be asked for each of `paths`, in order,
  // so that an opener whose look-ups cost round trips (URLs) may make them
  // together. Only advice: by default it does nothing.
  virtual void will_look_up(std::span<const PathChar* const> paths);
  // The line numbers of the plain file `file` (`length` bytes) that open()
  // opened at `path`, from the line index beside it, read through `file`,
  // which outlives them; null where there is none. sample_inputs() asks for
  // them for the uniform picks of one path. By default null.
  [[nodiscard]] virtual std::expected<std::unique_ptr<IndexedLines>, IoError> line_numbers(
      const PathChar* path, RandomAccessFile& file, std::uint64_t length);

 protected:
  ~InputOpener() = default;
};

// The opener of plain inputs, as they are.
InputOpener& plain_inputs();

// The sample of sample_inputs(): the lines as sample() gives them, the input
// each is from (an index into the paths; empty when all are from input 0), and
// with headers asked for, the header line (nothing when no input has a byte).
struct InputsSample {
  Lines lines;
  Table<std::size_t> inputs;
  // The input line `i` is from.
  std::size_t input_of(std::size_t i) const { return inputs.empty() ? 0 : inputs[i]; }
  std::optional<Bytes> header;
  std::size_t header_input = 0;  // the input the header is from
};

// A failure of sample_inputs() or keep_each(): the error, and the input it is
// about (an index into the paths) when it is about one.
struct InputsFailure {
  IoError error;
  std::optional<std::size_t> input;
};

// What sample_inputs() picks: the request, and whether each input's first
// line is its header.
struct InputsRequest {
  SampleRequest sample = {};
  bool header = false;
  // The lines in the order of the inputs, input by input and then by where
  // they start, rather than in the order they were drawn (a line picked
  // several times, with replacement, comes as many times in a row).
  bool in_order = false;
  // Records of four lines rather than lines: FASTQ (sample_inputs() says how).
  bool fastq = false;
};

// sample() of the lines of all of `paths` together (standard input for a
// null path, and for no paths), as `request.sample` asks, each input's lines
// its own: its first byte starts a line and its end ends one, so no line
// spans two inputs. With `request.header`, the first line of every input is its header, never
// sampled, returned once; each must be the first input's, else the later one fails with InvalidData
// "The first line differs from the header, the first line of NAME". An input without lines (0
// bytes, or only a header) adds none; a request with replacement of a population without lines
// fails with UnexpectedEof "No lines to pick from", and one without replacement gives no line.
//
// One path is opened as open_input() opens it and sampled as sample() samples
// it. Several are looked up with look_up_input() first, each once. When all
// are files that seek, they are one range of offsets, the files one after
// another (less their headers), which the probing picks of sample() draw from
// as from one file: each pick stays exact for the same reason (failed tries
// carry no information), a file's first byte is a line's first byte, and the
// fallback is one sequential pass over the files in order. A file is opened
// only when a try lands in it (with `header`, every file with a byte is opened
// at the start, to read its header), a few hundred at most at once (on Linux a
// quarter of the descriptors the process may have), and must still be the
// file and length looked up, else UnexpectedEof "The file changed while it was
// read: ...". When any is a stream, the whole sample is one pass over the
// inputs in order, each opened in its turn, as sample() reads one stream. A
// seed gives the same lines for the same bytes through the same kinds of
// inputs. Offsets in messages are those of the input the error is about.
//
// With `request.fastq`, the items are FASTQ records instead of lines: four
// lines each, a header that starts with @, the sequence, a line that starts
// with +, and a quality line as long as the sequence (a CR before an LF is
// no part of a line, and the last record may lack its final LF). A record's
// weight is its bytes, terminators included; kUniform makes them equally
// likely. One file that seeks is probed: a pick draws a byte offset and
// finds the record around it by the header rule (a line that starts with @
// and whose second-next line starts with + is a header), a uniform one
// accepting only a record's first byte, with the fallback pass of lines.
// Streams and several inputs are read once in order, split into records
// from their first bytes, and sampled as the one pass over streams samples
// lines. Each record picked is its four lines joined by LFs (without CRs),
// checked as UTF-8 as a line is. A malformed record fails the sample with
// fastq_malformed(), in its input's offsets: in a pass whether it would be
// picked or not, in the probing when a pick looks at it. `header` and the
// terminator do not apply.
[[nodiscard]] std::expected<InputsSample, InputsFailure> sample_inputs(
    std::span<const PathChar* const> paths, const InputsRequest& request,
    SeededGenerator& generator, SampleStats* stats = nullptr, InputOpener& opener = plain_inputs());

// Where keep_each() puts the lines it keeps, as it keeps them.
class LineSink {
 public:
  // Takes `line`, of input `input`, checked and without its terminator.
  [[nodiscard]] virtual std::expected<void, IoError> take(std::string_view line,
                                                          std::size_t input) = 0;

 protected:
  ~LineSink() = default;
};

// What keep_each() keeps: each line with `probability` (in [0, 1]); and
// whether each input's first line is its header, as for sample_inputs().
struct KeepRequest {
  double probability = 0;
  bool header = false;
  char terminator = '\n';  // as SampleRequest::terminator
};

// Keeps every line of `paths` (as sample_inputs() takes them, each input read
// once in order, whether it seeks or not) independently with
// `request.probability`, uniform over lines, and hands the kept ones to
// `sink` in input order, the header first when `request.header` asks for it
// (as the first input's line). The lines between two kept ones are skipped by a geometric draw and
// only counted; memory holds one line. Several inputs are looked up first,
// so that one that cannot be found fails before any line is taken; a later
// failure (a line that is not UTF-8, a read error) may come after some were.
[[nodiscard]] std::expected<void, InputsFailure> keep_each(std::span<const PathChar* const> paths,
                                                           const KeepRequest& request,
                                                           SeededGenerator& generator,
                                                           LineSink& sink,
                                                           InputOpener& opener = plain_inputs());

// What shuffle_inputs() does: whether each input's first line is its header,
// as for sample_inputs(); the memory it holds lines in; and where it spills.
struct ShuffleRequest {
  bool header = false;
  // The bytes of memory the lines are held in, records and table together
  // (at least kLeastShuffleBuffer is used): a fifteenth-sixteenth for the lines, the
  // rest for the buffers of the temporary files.
  std::uint64_t buffer_size = std::uint64_t{2} << 30;
  // The directory of the temporary files; null for the system's ($TMPDIR or
  // /tmp on Linux, GetTempPathW's on Windows).
  const PathChar* temporary_directory = nullptr;
};

// The least buffer shuffle_inputs() holds lines in, whatever a request asks.
inline constexpr std::uint64_t kLeastShuffleBuffer = 64;

// What a shuffle did.
struct ShuffleStats {
  std::uint64_t lines = 0;          // the lines shuffled (not the header)
  std::uint64_t buckets = 0;        // temporary files the lines were spread over, first and later
  std::uint64_t splits = 0;         // buckets too large for memory, spread again
  std::uint64_t spilled_bytes = 0;  // bytes written to temporary files
};

// Hands every line of `paths` (read as keep_each() reads them: one pass over
// the inputs in order, standard input for a null path and for no paths,
// headers as for sample_inputs()) to `sink` once, in an order drawn uniformly
// from all orders of the lines, equal lines as distinct ones, the header first
// when `request.header` asks for it. Nothing goes to `sink` before every input
// is read.
//
// The lines are held in one arena of records (the input, the length, the
// bytes) with a table of 8 bytes a line, both within `request.buffer_size`.
// When the input fits, the table is shuffled by Fisher-Yates. Else every line
// goes to one of B temporary files (buckets), each chosen uniformly and
// independently with `generator`: B is chosen when the buffer first fills,
// from the lines so far and the length of the inputs when all are local files
// that seek, as the system measures them (so that each bucket holds about
// four fifths of the buffer; a compressed file counts its compressed bytes,
// and its buckets may need spreading again), or 64 when one is a stream or
// remote. Each bucket is then read back in its turn, shuffled
// in memory and handed over; one that turns out too large for the buffer is
// spread again over buckets of its own the same way, and one of a single line
// is held whatever its size. Draws depend only on the bytes, the inputs'
// lengths and the buffer, so a seed repeats the order, as long as memory can
// be had for the buffer (where it cannot, the lines spill sooner) and the
// process may have 1024 descriptors (B is at most 128, an eighth of them).
//
// A temporary file that cannot be made, written or read fails the shuffle
// with temporary_file_failed() naming the directory, having handed nothing
// over when it was while spilling; the sink's failure is its own. Fails
// otherwise as keep_each() does.
[[nodiscard]] std::expected<void, InputsFailure> shuffle_inputs(
    std::span<const PathChar* const> paths, const ShuffleRequest& request,
    SeededGenerator& generator, LineSink& sink, ShuffleStats* stats = nullptr,
    InputOpener& opener = plain_inputs());

}  // namespace tavrel
