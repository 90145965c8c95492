// tavrel-sample's command line: the options and operand it takes, read into one
// value, with the usage error of the first argument it cannot take.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "tavrel/file.h"
#include "tavrel/io_error.h"
#include "tavrel/sample.h"

namespace tavrel {

struct Options {
  SampleRequest request;
  std::optional<std::uint64_t> seed;
  // The FILE operands as given (one at most); none, or one "-", reads
  // standard input.
  std::vector<const PathChar*> files;
  bool help = false;
  bool version = false;
};

// The text of --help.
extern const std::string_view kUsage;

// Reads the arguments argv[1] to argv[argc - 1] (argv[0] is the command):
// -n/--count=K, -s/--seed=N (K and N decimal, up to 2^64 - 1), -u/--uniform,
// -r/--replace, --help and --version, short ones clustered as in -ur or -n5,
// values attached (--count=5, -n5) or in the next argument; "--" ends the
// options, and "-" or any argument not starting with "-" is an operand.
// Fails with an InvalidInput usage error naming the first argument it cannot
// take: "Unknown option: -x", "Option --uniform takes no value", "Option -n
// needs a value", "Bad count for -n: x", "Bad seed for --seed: x", "Extra
// operand: b (one FILE at most)".
[[nodiscard]] std::expected<Options, IoError> parse_options(int argc, const PathChar* const* argv);

// The path to read for `options`: null for standard input.
inline const PathChar* input_path(const Options& options) {
  if (options.files.empty()) return nullptr;
  const PathChar* file = options.files.front();
  return file[0] == '-' && file[1] == 0 ? nullptr : file;
}

}  // namespace tavrel
