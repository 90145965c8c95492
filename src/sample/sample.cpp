// sample() and sample_inputs(): files that seek go to the probing sampler as
// one population, streams to the one pass over every input in order, whose
// held lines are checked at its end.
#include "tavrel/sample.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "src/errors/messages.h"
#include "src/sample/fastq.h"
#include "src/sample/inputs.h"
#include "src/sample/line_splitter.h"
#include "src/sample/population.h"
#include "src/sample/samplers.h"
#include "src/tavrel/os_file.h"
#include "src/tavrel/sampling_hints.h"

namespace tavrel {
namespace {

// The one file of a population that was opened before it was measured.
class OpenedFile final : public FileSource {
 public:
  // A file the system identifies, or one read in local pages, is local; a
  // remote one is neither.
  OpenedFile(std::unique_ptr<RandomAccessFile> file, std::uint64_t length)
      : file_(std::move(file)),
        length_(length),
        try_cost_(try_cost_of(*file_)),
        local_(file_->identity().has_value() || try_cost_ == kLocalTryCost) {}
  std::size_t size() const override { return 1; }
  std::uint64_t length(std::size_t) const override { return length_; }
  std::string name(std::size_t) const override { return "-"; }
  std::uint64_t try_cost(std::size_t) const override { return try_cost_; }
  bool local(std::size_t) const override { return local_; }
  std::expected<std::unique_ptr<RandomAccessFile>, IoError> open(std::size_t) override {
    // The population keeps its one reader open, so this is asked once.
    return std::move(file_);
  }

 private:
  std::unique_ptr<RandomAccessFile> file_;
  std::uint64_t length_;
  std::uint64_t try_cost_;
  bool local_;
};

// The files at `paths`, as `opener` looked them up in `seen`.
class PathFiles final : public FileSource {
 public:
  PathFiles(InputOpener& opener, std::span<const PathChar* const> paths,
            std::vector<InputInfo> seen)
      : opener_(opener), paths_(paths), seen_(std::move(seen)) {}
  std::size_t size() const override { return paths_.size(); }
  std::uint64_t length(std::size_t file) const override { return seen_[file].length; }
  std::string name(std::size_t file) const override { return path_name(paths_[file]); }
  std::uint64_t try_cost(std::size_t file) const override { return opener_.try_cost(paths_[file]); }
  // Looked up with an identity, or read in local pages.
  bool local(std::size_t file) const override {
    return seen_[file].identity.has_value() || try_cost(file) == kLocalTryCost;
  }
  std::expected<std::unique_ptr<RandomAccessFile>, IoError> open(std::size_t file) override {
    return opener_.open_looked_up(paths_[file], seen_[file]);
  }

 private:
  InputOpener& opener_;
  std::span<const PathChar* const> paths_;
  std::vector<InputInfo> seen_;
};

// Where each input's lines lie in the offsets of one pass over inputs in order.
class PassParts {
 public:
  // The next input, whose lines begin at its byte `begin` and at `base` in the pass.
  void add(std::uint64_t base, std::uint64_t begin) { parts_.push_back({base, begin}); }
  std::size_t size() const { return parts_.size(); }
  // The input of the pass's byte `offset`, and that byte's offset in it.
  std::pair<std::size_t, std::uint64_t> locate(std::uint64_t offset) const {
    // The last input based at or below `offset`: inputs without lines share
    // their base with the next one, which is the one that holds it.
    auto after =
        std::upper_bound(parts_.begin(), parts_.end(), offset,
                         [](std::uint64_t at, const Part& part) { return at < part.base; });
    const auto i = static_cast<std::size_t>(after - parts_.begin()) - 1;
    return {i, offset - parts_[i].base + parts_[i].begin};
  }

 private:
  struct Part {
    std::uint64_t base;
    std::uint64_t begin;
  };
  std::vector<Part> parts_;
};

}  // namespace

AnyReservoir stream_reservoir_for(const SampleRequest& request, Draws& draws) {
  // The pass over a file keeps its keys drawn line by line, so that its seeds
  // give the lines they gave before the jumps.
  if (!request.replace && request.weighting == Weighting::kBytes) {
    return AnyReservoir(std::in_place_type<JumpKeyReservoir>, request.count, draws);
  }
  return reservoir_for(request, draws);
}

namespace {

// The one pass over streams handed in order by `next` (which gives null after
// the last), with headers cut when `headers` is given. With `inputs`, says the
// input of each line when there are several.
template <typename Next>
std::expected<void, InputsFailure> pass_streams(Next next, const SampleRequest& request,
                                                Draws& draws, HeaderCheck* headers, Picks& picks,
                                                Table<std::size_t>* inputs, SampleStats& stats) {
  stats.sequential_pass = true;
  AnyReservoir reservoir = stream_reservoir_for(request, draws);
  LineSplitter splitter(as_reservoir(reservoir), nullptr, request.count,
                        inputs != nullptr || picks.keep_starts, 0, request.terminator);
  PassParts parts;
  std::uint64_t length = 0;
  for (std::size_t input = 0;; ++input) {
    std::expected<ByteStream*, IoError> stream = next(input);
    if (!stream) return std::unexpected(InputsFailure{std::move(stream.error()), input});
    if (*stream == nullptr) break;
    HeaderCut cut(**stream, headers != nullptr, request.terminator);
    std::uint64_t begin = 0;
    if (headers != nullptr) {
      auto header = cut.header();
      if (!header) return std::unexpected(InputsFailure{std::move(header.error()), input});
      begin = header->size();
      if (auto checked = headers->check(input, std::move(*header)); !checked) {
        return std::unexpected(InputsFailure{std::move(checked.error()), input});
      }
    }
    parts.add(length, begin);
    auto added = splitter.add(cut, nullptr, cut.rereads());
    if (!added) {
      std::optional<std::size_t> about;
      if (cut.failed()) about = input;
      return std::unexpected(InputsFailure{std::move(added.error()), about});
    }
    length += *added;
  }
  if (length == 0) {
    if (request.replace && request.count > 0) return std::unexpected(InputsFailure{no_lines(), {}});
    return {};
  }
  auto pass = splitter.finish();
  if (!pass) return std::unexpected(InputsFailure{std::move(pass.error()), {}});
  // A line memory could not hold fails the sample first, in the pass's
  // offsets; then the first line, in draw order, that is not UTF-8 or read
  // otherwise when read again.
  const auto too_long = std::find_if(pass->flaws.begin(), pass->flaws.end(), [](const Flaw& flaw) {
    return flaw.kind == Flaw::Kind::kTooLong || flaw.kind == Flaw::Kind::kNoRoom;
  });
  if (too_long != pass->flaws.end()) {
    return std::unexpected(
        InputsFailure{too_long->kind == Flaw::Kind::kTooLong
                          ? line_too_long(too_long->start, too_long->end)
                          : picked_lines_too_large(too_long->start, too_long->end, too_long->held),
                      {}});
  }
  if (!pass->flaws.empty()) {
    const Flaw& flaw = pass->flaws.front();
    const auto [input, start] = parts.locate(flaw.start);
    if (flaw.kind == Flaw::Kind::kChanged) {
      return std::unexpected(InputsFailure{line_reads_otherwise(start), input});
    }
    auto checked = check_line_text(start, start + (flaw.end - flaw.start),
                                   Lines::record(pass->records, pass->at[flaw.index]));
    if (!checked) return std::unexpected(InputsFailure{std::move(checked.error()), input});
  }
  if (inputs != nullptr && parts.size() > 1) {
    if (!inputs->reserve(pass->starts.size())) {
      return std::unexpected(InputsFailure{too_many_picks(request.count), {}});
    }
    for (std::uint64_t start : pass->starts) (void)inputs->push_back(parts.locate(start).first);
  }
  picks.lines = Lines(std::move(pass->records), std::move(pass->at));
  if (picks.keep_starts) picks.starts = std::move(pass->starts);
  return {};
}

// sample_inputs() of the one file that seeks `file`.
// Puts the lines of `picks`, whose starts it keeps, their starts and `inputs`
// (empty, or the input of each line) in the order of the starts, which
// follow the inputs' order too, lines that start alike (one line picked
// again) in the order drawn. Returns false when memory cannot be had.
bool put_in_input_order(Picks& picks, Table<std::size_t>& inputs) {
  Table<std::size_t> order;
  if (!order.resize(picks.lines.size())) return false;
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&picks](std::size_t a, std::size_t b) {
    return picks.starts[a] < picks.starts[b];
  });
  if (!picks.lines.reorder(order.view())) return false;
  if (!inputs.empty()) {
    Table<std::size_t> sorted;
    if (!sorted.reserve(inputs.size())) return false;
    for (const std::size_t i : order) (void)sorted.push_back(inputs[i]);  // room was made
    inputs = std::move(sorted);
  }
  std::sort(picks.starts.begin(), picks.starts.end());
  return true;
}

// With `opener`, the uniform picks of a file with line numbers (the line
// index of a plain file at `path`) are made from them (indexed_picks()).
std::expected<InputsSample, InputsFailure> sample_one_file(
    std::unique_ptr<RandomAccessFile> file, const SampleRequest& request, bool header, Draws& draws,
    SampleStats& stats, bool in_order = false, InputOpener* opener = nullptr,
    const PathChar* path = nullptr) {
  auto length = file->measure();
  if (!length) return std::unexpected(InputsFailure{std::move(length.error()), 0});
  std::unique_ptr<IndexedLines> numbers;
  if (opener != nullptr && request.weighting == Weighting::kUniform && request.terminator == '\n' &&
      request.count > 0) {
    // Read through the file the population owns, which outlives them.
    auto found = opener->line_numbers(path, *file, *length);
    if (!found) return std::unexpected(InputsFailure{std::move(found.error()), 0});
    numbers = std::move(*found);
  }
  OpenedFile source(std::move(file), *length);
  Population lines(source, Population::kOpenFiles, request.terminator);
  InputsSample result;
  if (header) {
    auto cut = lines.cut_headers();
    if (!cut) return std::unexpected(InputsFailure{std::move(cut.error()), 0});
    result.header = std::move(*cut);
  }
  Picks picks;
  picks.keep_starts = in_order;
  // The header, when one was cut, is the file's first line.
  const std::uint64_t first = header && *length > 0 ? 1 : 0;
  if (numbers && numbers->lines() >= first &&
      indexed_picks_fit(request, numbers->lines() - first, numbers->block(), *length)) {
    if (auto done = indexed_picks(lines, *numbers, first, *length - lines.length(), request, draws,
                                  picks, stats);
        !done) {
      return std::unexpected(InputsFailure{std::move(done.error()), 0});
    }
  } else if (auto done = sample_population(lines, request, draws, ProbePolicy{}, picks, stats);
             !done) {
    return std::unexpected(InputsFailure{std::move(done.error()), lines.failed_file()});
  }
  if (in_order && !put_in_input_order(picks, result.inputs)) {
    return std::unexpected(InputsFailure{too_many_picks(request.count), {}});
  }
  result.lines = std::move(picks.lines);  // all of input 0: result.inputs stays empty
  return result;
}

}  // namespace

std::expected<Lines, IoError> sample_stream(ByteStream& stream, const SampleRequest& request,
                                            Draws& draws, SampleStats& stats) {
  Picks picks;
  auto done = pass_streams(
      [&stream](std::size_t input) -> std::expected<ByteStream*, IoError> {
        return input == 0 ? &stream : nullptr;
      },
      request, draws, nullptr, picks, nullptr, stats);
  if (!done) return std::unexpected(std::move(done.error().error));
  return std::move(picks.lines);
}

std::expected<Lines, IoError> sample(Input input, const SampleRequest& request,
                                     SeededGenerator& generator, SampleStats* stats) {
  GeneratorDraws draws(generator);
  SampleStats unasked{};
  SampleStats& told = stats != nullptr ? *stats : unasked;
  if (auto* stream = std::get_if<std::unique_ptr<ByteStream>>(&input)) {
    return sample_stream(**stream, request, draws, told);
  }
  auto one = sample_one_file(std::get<std::unique_ptr<RandomAccessFile>>(std::move(input)), request,
                             false, draws, told);
  if (!one) return std::unexpected(std::move(one.error().error));
  return std::move(one->lines);
}

std::expected<InputsSample, InputsFailure> sample_inputs(std::span<const PathChar* const> paths,
                                                         const InputsRequest& asked,
                                                         SeededGenerator& generator,
                                                         SampleStats* stats, InputOpener& opener) {
  const SampleRequest& request = asked.sample;
  const bool header = asked.header;
  static constexpr const PathChar* kStandardInput[] = {nullptr};
  if (paths.empty()) paths = kStandardInput;
  GeneratorDraws draws(generator);
  SampleStats unasked{};
  SampleStats& told = stats != nullptr ? *stats : unasked;
  if (asked.fastq) return sample_fastq(paths, asked, draws, told, opener);
  InputsSample result;
  HeaderCheck headers(paths, request.terminator);
  // One input is opened as it is; several are looked up first, and opened
  // only when read.
  std::vector<InputInfo> seen;
  bool streams = false;
  if (paths.size() == 1) {
    auto input = opener.open(paths[0]);
    if (!input) return std::unexpected(InputsFailure{std::move(input.error()), 0});
    if (auto* file = std::get_if<std::unique_ptr<RandomAccessFile>>(&*input)) {
      return sample_one_file(std::move(*file), request, header, draws, told, asked.in_order,
                             &opener, paths[0]);
    }
    Picks picks;
    picks.keep_starts = asked.in_order;
    std::unique_ptr<ByteStream> stream = std::get<std::unique_ptr<ByteStream>>(std::move(*input));
    auto done = pass_streams(
        [&stream](std::size_t i) -> std::expected<ByteStream*, IoError> {
          return i == 0 ? stream.get() : nullptr;
        },
        request, draws, header ? &headers : nullptr, picks, &result.inputs, told);
    if (!done) return std::unexpected(std::move(done.error()));
    if (asked.in_order && !put_in_input_order(picks, result.inputs)) {
      return std::unexpected(InputsFailure{too_many_picks(request.count), {}});
    }
    result.lines = std::move(picks.lines);
    result.header_input = headers.first_input();
    result.header = headers.take();
    return result;
  }
  seen.reserve(paths.size());
  opener.will_look_up(paths);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto info = opener.look_up(paths[i]);
    if (!info) return std::unexpected(InputsFailure{std::move(info.error()), i});
    streams = streams || info->stream;
    seen.push_back(*info);
  }
  if (streams) {
    // Each input opened in its turn, and closed once read.
    std::unique_ptr<ByteStream> held;
    Picks picks;
    picks.keep_starts = asked.in_order;
    auto next = [&](std::size_t i) -> std::expected<ByteStream*, IoError> {
      held.reset();
      if (i == paths.size()) return nullptr;
      auto stream = open_as_stream(opener, paths[i]);
      if (!stream) return std::unexpected(std::move(stream.error()));
      held = std::move(*stream);
      return held.get();
    };
    auto done = pass_streams(next, request, draws, header ? &headers : nullptr, picks,
                             &result.inputs, told);
    if (!done) return std::unexpected(std::move(done.error()));
    if (asked.in_order && !put_in_input_order(picks, result.inputs)) {
      return std::unexpected(InputsFailure{too_many_picks(request.count), {}});
    }
    result.lines = std::move(picks.lines);
    result.header_input = headers.first_input();
    result.header = headers.take();
    return result;
  }
  PathFiles files(opener, paths, std::move(seen));
  Population lines(files, opener.files_to_keep_open(), request.terminator);
  if (header) {
    auto cut = lines.cut_headers();
    if (!cut) return std::unexpected(InputsFailure{std::move(cut.error()), lines.failed_file()});
    result.header = std::move(*cut);
    result.header_input = lines.header_file();
  }
  Picks picks;
  picks.keep_starts = true;
  if (auto done = sample_population(lines, request, draws, ProbePolicy{}, picks, told); !done) {
    return std::unexpected(InputsFailure{std::move(done.error()), lines.failed_file()});
  }
  Table<std::size_t> no_inputs;
  if (asked.in_order && !put_in_input_order(picks, no_inputs)) {
    return std::unexpected(InputsFailure{too_many_picks(request.count), {}});
  }
  result.lines = std::move(picks.lines);
  if (!result.inputs.reserve(picks.starts.size())) {
    return std::unexpected(InputsFailure{too_many_picks(request.count), {}});
  }
  for (std::uint64_t start : picks.starts) (void)result.inputs.push_back(lines.file_of(start));
  return result;
}

}  // namespace tavrel
