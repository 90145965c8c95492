// The entry of `tavrel-sample [OPTION]... [FILE]...`: reads the options and the
// list of inputs, picks the lines of all inputs together (or keeps each with a
// probability), and prints them or one error line, on tavrel's conventions.
#include <deque>
#include <string>
#include <vector>

#include "src/cli/entry.h"
#include "src/errors/messages.h"
#include "src/remote/url.h"
#include "src/sample-cmd/files0.h"
#include "src/sample-cmd/options.h"
#include "src/sample/inputs.h"
#include "src/sample/paired.h"
#include "src/sample/split.h"
#include "src/sample/weights.h"
#include "tavrel/inputs.h"
#include "tavrel/sample.h"
#include "tavrel/seeded.h"

namespace tavrel {
namespace {

// The inputs of a run: their paths (null for standard input) and their names
// as given, for messages and -H.
struct Inputs {
  std::vector<std::basic_string<PathChar>> listed;  // read from --files0-from
  std::deque<std::basic_string<PathChar>> objects;  // the objects of s3:// prefixes
  std::vector<const PathChar*> paths;
  std::vector<std::string> names;
};

bool is_dash(const PathChar* path) { return path[0] == '-' && path[1] == 0; }

// The name of an input in messages and with -H: a URL without its credentials.
std::string input_name(const PathChar* path) {
  return is_remote(path) ? shown_url(path_name(path)) : path_name(path);
}

// A failure to gather the inputs: the error, and the name of what it is about.
struct GatherFailure {
  // Read through the expected that holds it, which cppcheck misses:
  // cppcheck-suppress unusedStructMember
  std::string name;
  IoError error;
};

// Adds `path` to the inputs; an s3:// prefix stands for the objects under it,
// listed now.
std::expected<void, GatherFailure> add(const PathChar* path, InputPipeline& pipeline,
                                       Inputs& inputs) {
  if (!is_s3_prefix(path)) {
    inputs.paths.push_back(is_dash(path) ? nullptr : path);
    inputs.names.push_back(input_name(path));
    return {};
  }
  auto objects = pipeline.expand(path);
  if (!objects) return std::unexpected(GatherFailure{input_name(path), std::move(objects.error())});
  for (auto& object : *objects) {
    inputs.objects.push_back(std::move(object));
    inputs.paths.push_back(inputs.objects.back().c_str());
    inputs.names.push_back(input_name(inputs.paths.back()));
  }
  return {};
}

// The inputs the options name: the operands, or the list read from
// --files0-from, or standard input when there are neither; each s3:// prefix
// the objects under it.
std::expected<void, GatherFailure> gather(const Options& options, InputPipeline& pipeline,
                                          Inputs& inputs) {
  if (options.files0_from != nullptr) {
    auto listed = read_files0(options.files0_from);
    if (!listed) {
      return std::unexpected(
          GatherFailure{path_name(options.files0_from), std::move(listed.error())});
    }
    inputs.listed = std::move(*listed);
    for (const auto& path : inputs.listed) {
      if (auto added = add(path.c_str(), pipeline, inputs); !added) return added;
    }
    return {};
  }
  for (const PathChar* file : options.files) {
    if (auto added = add(file, pipeline, inputs); !added) return added;
  }
  if (options.files.empty()) {
    inputs.paths.push_back(nullptr);
    inputs.names.emplace_back("-");
  }
  return {};
}

// The lines printed with -H: each after its input's name and a TAB.
class Output final : public LineSink {
 public:
  // Each line ended by `end`.
  Output(const Inputs& inputs, bool with_names, char end)
      : inputs_(inputs), with_names_(with_names), printer_(end) {}

  std::expected<void, IoError> take(std::string_view line, std::size_t input) override {
    if (!with_names_) return printer_.add({}, line);
    prefix_ = inputs_.names[input];
    prefix_ += '\t';
    return printer_.add(prefix_, line);
  }
  std::expected<void, IoError> flush() { return printer_.flush(); }

 private:
  const Inputs& inputs_;
  bool with_names_;
  std::string prefix_;
  LinePrinter printer_;
};

// The failure of a run, the input's name first when it is about one of
// several, or about a FASTQ record (`named`).
int report(const Inputs& inputs, const InputsFailure& failure, bool named = false) {
  if (failure.input && (inputs.paths.size() > 1 || named)) {
    return report_failure(inputs.names[*failure.input], failure.error);
  }
  return report_failure(failure.error);
}

// --split: the lines written to the -o files, nothing printed.
int run_split(const Options& options, const Inputs& inputs, SeededGenerator& generator,
              InputPipeline& pipeline) {
  if (options.exact_split) {
    for (std::size_t i = 0; i < inputs.paths.size(); ++i) {
      if (!can_read_twice(inputs.paths[i])) {
        return report_usage_error("tavrel-sample", usage_error("--exact-split reads each input "
                                                               "twice, and " +
                                                               inputs.names[i] +
                                                               " is a stream: save it to a file "
                                                               "first"));
      }
    }
  }
  const SplitRequest request{.weights = options.split,
                             .outputs = options.outputs,
                             .header = options.header,
                             .exact = options.exact_split,
                             .key = options.key_field,
                             .delimiter = options.delimiter,
                             // Without -s, keys go to other parts in every run.
                             .key_seed = options.seed ? *options.seed : generator.next()};
  auto split = split_inputs(inputs.paths, inputs.names, request, generator, pipeline);
  return split ? 0 : report(inputs, split.error());
}

// --paired: the pairs written to the two -o files, nothing printed.
int run_paired(const Options& options, const Inputs& inputs, SeededGenerator& generator,
               InputPipeline& pipeline) {
  if (inputs.paths.size() != 2) {  // an s3:// prefix of other than two objects
    return report_usage_error("tavrel-sample",
                              usage_error("Option --paired reads two inputs (R1 R2), not " +
                                          std::to_string(inputs.paths.size())));
  }
  const PairedRequest request{.count = options.request.count,
                              .replace = options.request.replace,
                              .fastq = options.fastq,
                              .terminator = options.request.terminator,
                              .in_order = options.in_order};
  const std::span<const PathChar* const, 2> paths(inputs.paths.data(), 2);
  const std::span<const std::string, 2> names(inputs.names.data(), 2);
  const std::span<const PathChar* const, 2> outputs(options.outputs.data(), 2);
  auto written = sample_paired_to(paths, names, outputs, request, generator, pipeline);
  return written ? 0 : report(inputs, written.error());
}

// -w: the lines picked by the weights in a field.
int run_weighted(const Options& options, const Inputs& inputs, SeededGenerator& generator,
                 InputPipeline& pipeline, Output& output) {
  const WeightedRequest request{.count = options.request.count,
                                .replace = options.request.replace,
                                .header = options.header,
                                .in_order = options.in_order,
                                .field = *options.weight_field,
                                .delimiter = options.delimiter};
  auto picked = sample_weighted(inputs.paths, inputs.names, request, generator, pipeline);
  if (!picked) return report(inputs, picked.error());
  if (picked->header) {
    if (auto taken = output.take(*picked->header, picked->header_input); !taken) {
      return report_failure(taken.error());
    }
  }
  for (const WeightedPick& pick : picked->lines) {
    if (auto taken = output.take(pick.line, pick.input); !taken)
      return report_failure(taken.error());
  }
  return exit_status(output.flush());
}

int run(const Options& options) {
  // Every input goes through one pipeline: its source (a path, standard
  // input, a URL), then its format's reader.
  // The environment is read here, once, and passed down.
  InputPipeline pipeline(InputOptions{.write_indexes = options.index,
                                      .http_headers = options.request_headers,
                                      .environment = read_environment()});
  Inputs inputs;
  if (auto gathered = gather(options, pipeline, inputs); !gathered) {
    return report_failure(gathered.error().name, gathered.error().error);
  }
  if (options.index) {
    for (std::size_t i = 0; i < inputs.paths.size(); ++i) {
      if (inputs.paths[i] != nullptr && is_remote(inputs.paths[i])) {
        return report_usage_error("tavrel-sample", index_beside_url(inputs.names[i]));
      }
    }
  }
  std::expected<SeededGenerator, IoError> generator =
      options.seed ? SeededGenerator(*options.seed) : SeededGenerator::from_secure_source();
  if (!generator) return report_failure(generator.error());
  if (!options.split.empty()) return run_split(options, inputs, *generator, pipeline);
  if (options.paired) return run_paired(options, inputs, *generator, pipeline);
  Output output(inputs, options.with_filename, options.request.terminator);
  // Compressed inputs are read through their formats' readers, URLs through
  // range requests.
  if (inputs.paths.empty()) {  // an empty list of files: no lines
    if (options.request.replace && options.request.count > 0) return report_failure(no_lines());
    return 0;
  }
  if (options.shuffle) {
    ShuffleRequest request{.header = options.header,
                           .temporary_directory = options.temporary_directory};
    if (options.buffer_size) request.buffer_size = *options.buffer_size;
    auto shuffled = shuffle_inputs(inputs.paths, request, *generator, output, nullptr, pipeline);
    if (!shuffled) {
      (void)output.flush();
      return report(inputs, shuffled.error());
    }
    return exit_status(output.flush());
  }
  if (options.weight_field) return run_weighted(options, inputs, *generator, pipeline, output);
  if (options.probability) {
    auto kept = keep_each(inputs.paths,
                          {.probability = *options.probability,
                           .header = options.header,
                           .terminator = options.request.terminator},
                          *generator, output, pipeline);
    if (!kept) {
      (void)output.flush();
      return report(inputs, kept.error());
    }
    return exit_status(output.flush());
  }
  auto picked = sample_inputs(inputs.paths,
                              {.sample = options.request,
                               .header = options.header,
                               .in_order = options.in_order,
                               .fastq = options.fastq},
                              *generator, nullptr, pipeline);
  if (!picked) return report(inputs, picked.error(), options.fastq);
  if (picked->header) {
    if (auto taken = output.take(picked->header->view(), picked->header_input); !taken) {
      return report_failure(taken.error());
    }
  }
  // Lines far enough ahead that their records arrive from memory while the
  // lines before them are copied out.
  constexpr std::size_t kFetchAhead = 16;
  for (std::size_t i = 0; i < picked->lines.size(); ++i) {
    if (i + kFetchAhead < picked->lines.size()) picked->lines.prefetch(i + kFetchAhead);
    if (auto taken = output.take(picked->lines[i], picked->input_of(i)); !taken) {
      return report_failure(taken.error());
    }
  }
  return exit_status(output.flush());
}

}  // namespace

int run_command(int argc, PathChar** argv) {
  auto options = parse_options(argc, argv);
  if (!options) return report_usage_error("tavrel-sample", options.error());
  if (options->help) return exit_status(print_line(kUsage));
  if (options->version) return exit_status(print_line("tavrel-sample " TAVREL_VERSION));
  return run(*options);
}

}  // namespace tavrel
