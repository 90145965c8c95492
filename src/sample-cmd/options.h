// tavrel-sample's command line: the options and operands it takes, read into
// one value, with the usage error of the first argument it cannot take.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/sample/fields.h"
#include "tavrel/file.h"
#include "tavrel/io_error.h"
#include "tavrel/sample.h"

namespace tavrel {

struct Options {
  SampleRequest request;  // -n/--count, -u/--uniform, -r/--replace, -z/--zero-terminated
  std::optional<double> probability;  // -p/--probability: keep each line with this chance
  std::optional<std::uint64_t> seed;  // -s/--seed
  // Every FILE operand as given (pointers into argv), in order; none reads
  // standard input, and so does each "-".
  std::vector<const PathChar*> files;
  // --files0-from=F: the value inside argv (after the '=' when attached), or
  // null. Set only when `files` is empty.
  const PathChar* files0_from = nullptr;
  // --add-header=NAME:VALUE, each as "NAME: VALUE", in order.
  std::vector<std::string> request_headers;
  bool with_filename = false;  // -H/--with-filename
  bool header = false;         // --header
  bool index = false;          // --index
  bool in_order = false;       // --inorder
  bool fastq = false;          // --fastq
  // --paired: the same record numbers of the two FILEs, to the two -o files.
  bool paired = false;
  bool count_given = false;  // whether -n/--count appeared
  // -o/--output=FILE, each in order (pointers into argv): the files a job
  // writes rather than standard output.
  std::vector<const PathChar*> outputs;
  std::vector<double> split;                // --split=W1,W2,...: a weight per output
  bool exact_split = false;                 // --exact-split
  std::optional<FieldChoice> key_field;     // --key-field=F
  std::optional<FieldChoice> weight_field;  // -w/--weight-field=F
  char delimiter = '\t';                    // -d/--delimiter=C
  bool shuffle = false;                     // --shuffle: every line once, in random order
  // -S/--buffer-size=SIZE, in bytes, and -T/--temporary-directory=DIR (inside
  // argv, or null), for --shuffle.
  std::optional<std::uint64_t> buffer_size;
  const PathChar* temporary_directory = nullptr;
  bool help = false;
  bool version = false;
};

// The text of --help.
extern const std::string_view kUsage;

// Reads the arguments argv[1] to argv[argc - 1] (argv[0] is the command):
// -n/--count=K and -s/--seed=N (decimal digits; N up to 2^64 - 1, a K past it
// reads as 2^64 - 1, every line), -p/--probability=P (0 <= P <= 1, digits with
// an optional fraction), -u/--uniform, -r/--replace, -H/--with-filename,
// --header, --index, --inorder, -z/--zero-terminated, --fastq, --shuffle,
// -S/--buffer-size=SIZE (digits and one of the suffixes b, K, M, G, T, powers
// of 1024, K when there is none), -T/--temporary-directory=DIR,
// --files0-from=F, --add-header=NAME:VALUE (repeatable), -o/--output=FILE
// (repeatable), --split=W1,W2,..., --exact-split, --key-field=F,
// -w/--weight-field=F, -d/--delimiter=C, --help and --version. Short options
// cluster as in
// -ur or -n5; a long one may be shortened to any prefix that names it alone
// (--coun=5), and a name it spells out exactly wins over longer ones. Values
// come attached (--count=5, -n5) or in the next argument; "--" ends the
// options, and "-" or any argument not starting with "-" is an operand.
// Fails with an InvalidInput usage error naming the first argument it cannot
// take: "Unknown option: -x", "Ambiguous option: --h (--header, --help)",
// "Option --uniform takes no value", "Option -n needs a value", "Bad count for
// -n: x", "Bad probability for -p: 2", "Bad seed for --seed: x", "Bad size for -S: 5X",
// "Options -p and -n cannot be used together" (so --fastq with -p, -z or --header, and
// --shuffle with -n, -r, -p), "Extra operand: a (file operands cannot be combined with
// --files0-from)", "Bad header for --add-header: it must be NAME:VALUE, ..." (without the
// value, which may hold a credential), and those of the jobs' options (check_jobs() in
// options.cpp).
[[nodiscard]] std::expected<Options, IoError> parse_options(int argc, const PathChar* const* argv);

// The path to read for `options` when one input is read: null for standard
// input.
inline const PathChar* input_path(const Options& options) {
  if (options.files.empty()) return nullptr;
  const PathChar* file = options.files.front();
  return file[0] == '-' && file[1] == 0 ? nullptr : file;
}

}  // namespace tavrel
