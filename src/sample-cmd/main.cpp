// The entry of `tavrel-sample [OPTION]... [FILE]`: reads the options, picks the
// lines of the file or stream, and prints them all or one "Error: " line, on
// tavrel's conventions for streams and status.
#include "src/cli/entry.h"
#include "src/sample-cmd/options.h"
#include "tavrel/sample.h"
#include "tavrel/seeded.h"

namespace tavrel {
namespace {

// The lines, picked and checked: none for a count of 0.
std::expected<Table<Bytes>, IoError> pick(const Options& options) {
  auto input = open_input(input_path(options));
  if (!input) return std::unexpected(std::move(input.error()));
  std::expected<SeededGenerator, IoError> generator =
      options.seed ? SeededGenerator(*options.seed) : SeededGenerator::from_secure_source();
  if (!generator) return std::unexpected(std::move(generator.error()));
  return sample(std::move(*input), options.request, *generator);
}

}  // namespace

int run_command(int argc, PathChar** argv) {
  auto options = parse_options(argc, argv);
  if (!options) return report_usage_error("tavrel-sample", options.error());
  if (options->help) return exit_status(print_line(kUsage));
  if (options->version) return exit_status(print_line("tavrel-sample " TAVREL_VERSION));
  auto lines = pick(*options);
  if (!lines) return report_failure(lines.error());
  return exit_status(print_lines(lines->view()));
}

}  // namespace tavrel
