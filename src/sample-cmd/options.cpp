// The reading of tavrel-sample's command line: one table of the options, each
// argument matched against it (long names also by a prefix naming one option
// alone), and a value read for the options that take one.
#include "src/sample-cmd/options.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <numeric>
#include <string>

#include "src/errors/messages.h"
#include "src/text/utf16.h"

namespace tavrel {

const std::string_view kUsage =
    "Usage: tavrel-sample [OPTION]... [FILE]...\n"
    "Print random lines of the FILEs, or of standard input when there is no FILE;\n"
    "a FILE of - is standard input. Several FILEs are one population of lines:\n"
    "each file's lines are its own, and no line spans two files. A line's chance\n"
    "is its length in bytes, unless -u or -p makes every line equally likely.\n"
    "\n"
    "  -n, --count=K        print K lines (default 1), distinct ones in the order\n"
    "                       drawn; with fewer than K lines, every line once, in an\n"
    "                       order uniformly random with -u, else drawn by weight,\n"
    "                       so that a longer line tends to come earlier; a K past\n"
    "                       18446744073709551615 means every line\n"
    "                         e.g. tavrel-sample -n 10 -u shards/*.jsonl\n"
    "  -u, --uniform        make every line equally likely\n"
    "                         e.g. tavrel-sample -u words.txt\n"
    "  -r, --replace        pick independently, so that a line may repeat\n"
    "                         e.g. tavrel-sample -r -n 100 words.txt\n"
    "  -p, --probability=P  keep each line independently with chance P (0 to 1,\n"
    "                       such as 0.25, .5 or 1e-6) and print the kept lines in\n"
    "                       file order; every line is equally likely, with -u or\n"
    "                       not; not with -n or -r\n"
    "                         e.g. tavrel-sample -p 0.001 big.log\n"
    "  -s, --seed=N         draw from the seed N (0 to 18446744073709551615)\n"
    "                         e.g. tavrel-sample -s 42 -n 3 words.txt\n"
    "  -H, --with-filename  print each line after its file's name and a TAB\n"
    "                         e.g. tavrel-sample -H -n 5 a.txt b.txt\n"
    "      --header         print the first line of the input (of each FILE) once,\n"
    "                       first, and never pick it; with several FILEs, every\n"
    "                       first line must equal the first FILE's\n"
    "                         e.g. tavrel-sample --header -n 5 a.csv b.csv\n"
    "      --index          write FILE.gzi beside each BGZF FILE that has none, so\n"
    "                       that later runs read its block map instead of its\n"
    "                       blocks; and FILE.lfi beside each BGZF or zstd seekable\n"
    "                       FILE whose own is missing, older or does not fit, by\n"
    "                       decompressing FILE once: later runs answer the tries\n"
    "                       of -u from its list of line feeds, not from blocks;\n"
    "                       and FILE.lfi beside a plain FILE of 32 MiB or more,\n"
    "                       its line feeds counted by blocks: -u then reads a\n"
    "                       block a pick, at a path or a URL\n"
    "                         e.g. tavrel-sample --index -n 5 big.txt.gz\n"
    "      --inorder        print the lines picked in the order of the input (FILE\n"
    "                       by FILE, then by place), not in the order drawn; -p\n"
    "                       always prints them so\n"
    "                         e.g. tavrel-sample --inorder -n 5 -u a.tsv b.tsv\n"
    "  -z, --zero-terminated\n"
    "                       items end at a NUL byte, not at a line feed, in the\n"
    "                       input and the output; no CR is cut, and the bytes are\n"
    "                       taken as they are, not checked as UTF-8 (file names)\n"
    "                         e.g. find . -print0 | tavrel-sample -z -n 5 -u\n"
    "      --fastq          pick FASTQ records, four lines each (@ header, sequence,\n"
    "                       + line, quality), not lines, weighted by their bytes\n"
    "                       or equally likely with -u; a malformed record is an\n"
    "                       error; not with -p, -z or --header\n"
    "                         e.g. tavrel-sample --fastq -n 1000 -u reads.fastq.gz\n"
    "      --paired         read two FILEs, R1 and R2, whose records pair up by\n"
    "                       number, and write the same picks of each to the two\n"
    "                       -o files, in the same order; every pair equally\n"
    "                       likely (-u or not); lines, -z items or --fastq records\n"
    "                         e.g. tavrel-sample --fastq --paired -n 1000 R1.fq.gz\n"
    "                                R2.fq.gz -o s1.fq -o s2.fq\n"
    "      --shuffle        print every line once, in an order drawn uniformly from\n"
    "                       all orders (equal lines included), holding at most\n"
    "                       -S bytes of lines in memory and spilling the rest to\n"
    "                       temporary files; nothing is printed before all input\n"
    "                       is read; not with -n, -r or -p\n"
    "                         e.g. tavrel-sample --shuffle -S 256M big.txt\n"
    "  -S, --buffer-size=SIZE\n"
    "                       memory for --shuffle's lines (default 2G); SIZE is a\n"
    "                       number and one of b, K, M, G, T (1, 1024, 1024^2...;\n"
    "                       K when there is none); the same seed, input and SIZE\n"
    "                       give the same order\n"
    "  -T, --temporary-directory=DIR\n"
    "                       spill --shuffle's lines to files in DIR (default\n"
    "                       $TMPDIR, else /tmp); they are removed on any exit\n"
    "      --files0-from=F  read the FILEs from F, each name ended by a NUL byte;\n"
    "                       F of - is standard input; no FILE may be given with it\n"
    "                         e.g. find . -name '*.csv' -print0 |\n"
    "                                tavrel-sample --files0-from=- -n 5\n"
    "      --add-header=NAME:VALUE\n"
    "                       send the header NAME: VALUE with every request for a\n"
    "                       URL; may be given again for more headers\n"
    "                         e.g. tavrel-sample --add-header='Accept: text/plain'\n"
    "                                https://example.org/big.txt\n"
    "  -w, --weight-field=F pick lines with chances proportional to the number in\n"
    "                       their field F (from 1, or a name of the --header line):\n"
    "                       distinct ones in the order drawn, or with -r\n"
    "                       independent ones; a weight of 0 is never picked\n"
    "                         e.g. tavrel-sample -n 10 --header -d , -w price a.csv\n"
    "      --split=W1,W2,...\n"
    "                       write every line to one of the -o FILEs instead,\n"
    "                       the i-th with chance Wi / (W1 + W2 + ...), in input\n"
    "                       order; the FILEs appear together once all are whole\n"
    "                         e.g. tavrel-sample -s 1 --split=80,10,10 -o train\n"
    "                                -o val -o test data.txt\n"
    "  -o, --output=FILE    a file that --split writes, one per weight, or one of\n"
    "                       the two that --paired writes\n"
    "      --exact-split    parts of exactly the rounded sizes, uniformly chosen\n"
    "                       (reads each FILE twice; refuses a stream)\n"
    "      --key-field=F    the part of a line is a function of the seed and its\n"
    "                       field F alone: lines of one key share a part\n"
    "                         e.g. tavrel-sample -s 7 --split=9,1 --key-field=2\n"
    "                                -o a.tsv -o b.tsv events.tsv\n"
    "  -d, --delimiter=C    the byte between fields for -w and --key-field\n"
    "                       (default TAB; no quoting)\n"
    "      --help           print this help and exit\n"
    "                         e.g. tavrel-sample --help\n"
    "      --version        print the version and exit\n"
    "                         e.g. tavrel-sample --version\n"
    "\n"
    "A long option may be shortened to any prefix that begins no other option.\n"
    "Compressed input is told by its content: BGZF and zstd seekable files are read\n"
    "at random like plain ones, gzip, zstd, xz and bzip2 once, as a pipe is read.\n"
    "A regular file is read only around the lines picked; a pipe or FIFO is read\n"
    "once. Where one FILE is a stream, the whole sample is one pass over all FILEs\n"
    "in their order. A seed gives the same lines for the same bytes through the\n"
    "same kind of input on every platform: a path or a redirected regular file and\n"
    "a pipe are sampled by different algorithms, so they give different lines for\n"
    "the same seed.\n"
    "A FILE that begins with http://, https:// or s3:// is a URL, read through\n"
    "range requests without being downloaded (its server must answer them); URLs\n"
    "and paths mix in one population, and s3://BUCKET/PREFIX/ is every object\n"
    "under the prefix (signed with the AWS_* variables). ~/.netrc and the proxy\n"
    "variables are used, and TAVREL_BEARER_TOKEN, when set, is sent as a bearer\n"
    "token. A request that fails with a 5xx status or a dropped connection is\n"
    "tried 3 times in all.\n"
    "On a usage error two lines go to standard error, on any other failure one,\n"
    "Error: ...; either way the status is 1.";

namespace {

enum class Option {
  kCount,
  kUniform,
  kReplace,
  kProbability,
  kSeed,
  kWithFilename,
  kHeader,
  kIndex,
  kInOrder,
  kZeroTerminated,
  kFastq,
  kPaired,
  kShuffle,
  kBufferSize,
  kTemporaryDirectory,
  kFiles0From,
  kAddHeader,
  kOutput,
  kSplit,
  kExactSplit,
  kKeyField,
  kWeightField,
  kDelimiter,
  kHelp,
  kVersion,
};

struct OptionName {
  char short_name;  // 0: none
  std::string_view long_name;
  Option option;
  bool takes_value;
};

// In the order an ambiguous abbreviation lists its candidates.
constexpr OptionName kOptions[] = {
    {'n', "--count", Option::kCount, true},
    {'u', "--uniform", Option::kUniform, false},
    {'r', "--replace", Option::kReplace, false},
    {'p', "--probability", Option::kProbability, true},
    {'s', "--seed", Option::kSeed, true},
    {'H', "--with-filename", Option::kWithFilename, false},
    {0, "--header", Option::kHeader, false},
    {0, "--index", Option::kIndex, false},
    {0, "--inorder", Option::kInOrder, false},
    {'z', "--zero-terminated", Option::kZeroTerminated, false},
    {0, "--fastq", Option::kFastq, false},
    {0, "--paired", Option::kPaired, false},
    {0, "--shuffle", Option::kShuffle, false},
    {'S', "--buffer-size", Option::kBufferSize, true},
    {'T', "--temporary-directory", Option::kTemporaryDirectory, true},
    {0, "--files0-from", Option::kFiles0From, true},
    {0, "--add-header", Option::kAddHeader, true},
    {'o', "--output", Option::kOutput, true},
    {0, "--split", Option::kSplit, true},
    {0, "--exact-split", Option::kExactSplit, false},
    {0, "--key-field", Option::kKeyField, true},
    {'w', "--weight-field", Option::kWeightField, true},
    {'d', "--delimiter", Option::kDelimiter, true},
    {0, "--help", Option::kHelp, false},
    {0, "--version", Option::kVersion, false},
};

const OptionName* find_short(char c) {
  const OptionName* found = std::find_if(std::begin(kOptions), std::end(kOptions),
                                         [c](const OptionName& o) { return o.short_name == c; });
  return found == std::end(kOptions) ? nullptr : found;
}

// The long option `name` ("--count", "--coun") names: the one it spells out,
// else the only one it begins. `arg` is the whole argument, for naming a bare
// "--=..." that has no name at all.
std::expected<const OptionName*, IoError> find_long(const std::string& name,
                                                    const std::string& arg) {
  const OptionName* exact =
      std::find_if(std::begin(kOptions), std::end(kOptions),
                   [&name](const OptionName& o) { return o.long_name == name; });
  if (exact != std::end(kOptions)) return exact;
  const bool named = name.size() > 2;
  const OptionName* found = nullptr;
  std::string candidates;
  int count = 0;
  // One walk finds the match and names every candidate, which no single
  // algorithm does:
  // cppcheck-suppress useStlAlgorithm
  for (const OptionName& o : kOptions) {
    if (!named || !o.long_name.starts_with(name)) continue;
    found = &o;
    candidates += (count++ == 0 ? "" : ", ") + std::string(o.long_name);
  }
  if (count == 0) return std::unexpected(usage_error("Unknown option: " + (named ? name : arg)));
  if (count > 1) {
    return std::unexpected(usage_error("Ambiguous option: " + name + " (" + candidates + ")"));
  }
  return found;
}

// An argument as UTF-8 text, for options and for naming it in an error.
std::string text_of(const PathChar* arg) {
  if constexpr (sizeof(PathChar) == 1) {
    return std::string(reinterpret_cast<const char*>(arg));
  } else {
    std::u16string_view wide(reinterpret_cast<const char16_t*>(arg));
    return text::utf16_to_utf8(wide).value_or("(not UTF-16)");
  }
}

bool all_digits(std::string_view s) {
  return s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Decimal digits as a number; one past 2^64 - 1 reads as `past_max`, or is
// refused where that is empty.
std::optional<std::uint64_t> decimal(std::string_view s, std::optional<std::uint64_t> past_max) {
  std::uint64_t value = 0;
  if (s.empty() || !all_digits(s)) return std::nullopt;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error == std::errc::result_out_of_range) return past_max;
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// An exponent: digits after an optional sign, or nothing when there are no
// digits. One past a billion is read as a billion, with its sign: arguments
// are far too short for that to change a bound, and no sum with it can wrap.
std::optional<std::int64_t> exponent_of(std::string_view s) {
  const bool negative = s.starts_with('-');
  if (s.starts_with('-') || s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || !all_digits(s)) return std::nullopt;
  static constexpr std::int64_t kFar = 1'000'000'000;
  const std::int64_t value = std::accumulate(
      s.begin(), s.end(), std::int64_t{0},
      [](std::int64_t sum, char c) { return std::min(sum * 10 + (c - '0'), kFar); });
  return negative ? -value : value;
}

// A probability: a decimal from 0 to 1, digits with an optional fraction and
// an optional exponent (0, .5, 1.0, 1e-6, 2.5E-3), with no sign before it.
// The bound is checked on the digits, so that 1.0000000000000000001, which
// rounds to 1, is refused as more than 1. The value is the nearest double:
// one too small for any double is 0 and one below the normal doubles
// (1e-310) is the subnormal nearest it.
std::optional<double> probability_of(std::string_view s) {
  const std::size_t e = s.find_first_of("eE");
  const std::string_view decimal_part = s.substr(0, e);
  const std::optional<std::int64_t> exponent =
      e == std::string_view::npos ? 0 : exponent_of(s.substr(e + 1));
  const std::size_t point = decimal_part.find('.');
  const std::string_view whole = decimal_part.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? "" : decimal_part.substr(point + 1);
  if (!exponent || (whole.empty() && fraction.empty()) || !all_digits(whole) ||
      !all_digits(fraction)) {
    return std::nullopt;
  }
  // The digits are 0.D times 10^place for D their significant digits, which
  // begin with the first that is not 0: below 1 for a place of 0 or less, 1
  // itself only for D = 1 at place 1.
  std::string digits = std::string(whole) + std::string(fraction);
  const std::size_t first = digits.find_first_not_of('0');
  if (first != std::string::npos) {
    digits.erase(digits.find_last_not_of('0') + 1);
    const std::string_view significant = std::string_view(digits).substr(first);
    const std::int64_t place =
        static_cast<std::int64_t>(whole.size()) - static_cast<std::int64_t>(first) + *exponent;
    const bool at_most_one = place <= 0 || (place == 1 && significant == "1");
    if (!at_most_one) return std::nullopt;
  }
  double value = 0;
#if defined(__cpp_lib_to_chars)
  // The text was checked above: no sign, no hexadecimal, no inf or nan.
  auto [end, error] =
      std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  // Out of range can only be a value too small for a double: it rounds to 0.
  if (error == std::errc::result_out_of_range) return 0.0;
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
#else
  // LLVM's libc++ 16 has no std::from_chars for double. The C library's
  // strtod rounds correctly too, so it gives the same double from the digits
  // checked above: a seed gives the same lines with either library. The
  // commands never leave the C locale, whose decimal point is '.'.
  const std::string digits_as_written(s);
  char* end = nullptr;
  value = std::strtod(digits_as_written.c_str(), &end);
  if (end != digits_as_written.c_str() + digits_as_written.size()) return std::nullopt;
#endif
  return value;
}

// A size as -S takes it: digits, then b, K, M, G or T (either case but b),
// each 1024 times the one before, K when there is none; none past 2^64 - 1, nor 0.
std::optional<std::uint64_t> size_of(std::string_view s) {
  static constexpr std::string_view kUnits = "bKMGT";
  int power = 1;
  if (!s.empty() && !all_digits(s.substr(s.size() - 1))) {
    char unit = s.back();
    if (unit != 'b') unit = static_cast<char>(unit >= 'a' && unit <= 'z' ? unit - 'a' + 'A' : unit);
    const std::size_t at = kUnits.find(unit);
    if (at == std::string_view::npos) return std::nullopt;
    power = static_cast<int>(at);
    s.remove_suffix(1);
  }
  std::optional<std::uint64_t> value = decimal(s, std::nullopt);
  if (!value || *value == 0) return std::nullopt;
  for (int i = 0; i < power; ++i) {
    if (*value > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
    *value *= 1024;
  }
  return value;
}

// A request header NAME:VALUE as "NAME: VALUE": a NAME of an HTTP token's
// characters, a VALUE without line ends (white space after the colon and at
// the end dropped).
std::optional<std::string> request_header(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  const std::string_view name = text.substr(0, colon);
  constexpr std::string_view kTokenMarks = "!#$%&'*+-.^_`|~";
  for (char c : name) {
    const bool letter_or_digit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter_or_digit && kTokenMarks.find(c) == std::string_view::npos) return std::nullopt;
  }
  std::string_view value = text.substr(colon + 1);
  if (value.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return std::string(name) + ": " + std::string(value);
}

// The weights of --split: non-negative decimals between commas, one at
// least positive.
std::optional<std::vector<double>> split_weights(std::string_view text) {
  std::vector<double> weights;
  bool positive = false;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    if (item.empty() || item.find_first_not_of("0123456789.eE+-") != std::string_view::npos ||
        item.front() == '-' || item.front() == '+') {
      return std::nullopt;
    }
    double value = 0;
#if defined(__cpp_lib_to_chars)
    auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value);
    if (error != std::errc() || end != item.data() + item.size()) return std::nullopt;
#else
    const std::string copy(item);
    char* end = nullptr;
    value = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size()) return std::nullopt;
#endif
    if (!(value >= 0) || value > 1e300) return std::nullopt;
    positive = positive || value > 0;
    weights.push_back(value);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (!positive) return std::nullopt;
  return weights;
}

// The arguments, walked once.
class Reader {
 public:
  Reader(int argc, const PathChar* const* argv) : argc_(argc), argv_(argv) {}

  std::expected<Options, IoError> read() {
    for (i_ = 1; i_ < argc_; ++i_) {
      const std::string arg = text_of(argv_[i_]);
      std::expected<void, IoError> ok;
      if (operands_only_ || arg == "-" || !arg.starts_with("-")) {
        ok = operand();
      } else if (arg == "--") {
        operands_only_ = true;
      } else if (arg.starts_with("--")) {
        ok = long_option(arg);
      } else {
        ok = short_options(arg);
      }
      if (!ok) return std::unexpected(std::move(ok.error()));
    }
    if (auto ok = check_jobs(); !ok) return std::unexpected(std::move(ok.error()));
    return std::move(options_);
  }

 private:
  // A value as written: its text, and where it is in argv.
  struct Value {
    std::string text;
    const PathChar* in_argv = nullptr;
  };

  std::expected<void, IoError> operand() {
    if (options_.files0_from != nullptr) return extra_operand(argv_[i_]);
    options_.files.push_back(argv_[i_]);
    return {};
  }

  static std::expected<void, IoError> extra_operand(const PathChar* operand) {
    return std::unexpected(usage_error("Extra operand: " + text_of(operand) +
                                       " (file operands cannot be combined with --files0-from)"));
  }

  // --name or --name=value.
  std::expected<void, IoError> long_option(const std::string& arg) {
    const std::size_t eq = arg.find('=');
    auto found = find_long(arg.substr(0, eq), arg);
    if (!found) return std::unexpected(std::move(found.error()));
    const OptionName& option = **found;
    const std::string written(option.long_name);
    if (!option.takes_value) {
      if (eq != std::string::npos) {
        return std::unexpected(usage_error("Option " + written + " takes no value"));
      }
      return apply(option.option, written, {});
    }
    if (eq == std::string::npos) return with_next_value(option, written);
    // The value is what follows the first '=', in argv's own form too.
    const PathChar* value = argv_[i_];
    while (*value != '=') ++value;
    return apply(option.option, written, {arg.substr(eq + 1), value + 1});
  }

  // -ur, -n5, -n 5.
  std::expected<void, IoError> short_options(const std::string& arg) {
    for (std::size_t j = 1; j < arg.size(); ++j) {
      const OptionName* found = find_short(arg[j]);
      if (found == nullptr) {
        return std::unexpected(usage_error("Unknown option: -" + std::string(1, arg[j])));
      }
      const std::string written{'-', arg[j]};
      if (!found->takes_value) {
        if (auto ok = apply(found->option, written, {}); !ok) return ok;
        continue;
      }
      // The value's place in argv, for a value that is a path (-oFILE).
      if (j + 1 < arg.size()) {
        return apply(found->option, written, {arg.substr(j + 1), short_value(j + 1)});
      }
      return with_next_value(*found, written);
    }
    return {};
  }

  // Where the value of a short option that starts at byte `at` of the
  // argument's UTF-8 text begins in argv's own form (on Windows, UTF-16: the
  // option letters before it are ASCII, one unit each).
  const PathChar* short_value(std::size_t at) const { return argv_[i_] + at; }

  // The option whose value is the next argument.
  std::expected<void, IoError> with_next_value(const OptionName& found,
                                               const std::string& written) {
    if (i_ + 1 >= argc_) {
      return std::unexpected(usage_error("Option " + written + " needs a value"));
    }
    ++i_;
    return apply(found.option, written, {text_of(argv_[i_]), argv_[i_]});
  }

  // Sets `option`, written as `written` ("-n", "--count"), with `value` where
  // it takes one.
  std::expected<void, IoError> apply(Option option, const std::string& written,
                                     const Value& value) {
    switch (option) {
      case Option::kCount: {
        // More lines than any input holds are every line, as 2^64 - 1 are.
        const std::optional<std::uint64_t> n =
            decimal(value.text, std::numeric_limits<std::uint64_t>::max());
        if (!n) return bad("count", written, value);
        if (auto ok = exclude(probability_, written); !ok) return ok;
        if (auto ok = exclude(shuffle_, written); !ok) return ok;
        options_.request.count = *n;
        options_.count_given = true;
        count_ = written;
        return {};
      }
      case Option::kUniform:
        options_.request.weighting = Weighting::kUniform;
        return {};
      case Option::kReplace:
        if (auto ok = exclude(probability_, written); !ok) return ok;
        if (auto ok = exclude(shuffle_, written); !ok) return ok;
        options_.request.replace = true;
        replace_ = written;
        return {};
      case Option::kProbability: {
        const std::optional<double> p = probability_of(value.text);
        if (!p) return bad("probability", written, value);
        if (auto ok = exclude(count_, written); !ok) return ok;
        if (auto ok = exclude(replace_, written); !ok) return ok;
        if (auto ok = exclude(fastq_, written); !ok) return ok;
        if (auto ok = exclude(shuffle_, written); !ok) return ok;
        options_.probability = *p;
        probability_ = written;
        return {};
      }
      case Option::kSeed: {
        const std::optional<std::uint64_t> n = decimal(value.text, std::nullopt);
        if (!n) return bad("seed", written, value);
        options_.seed = *n;
        return {};
      }
      case Option::kWithFilename:
        options_.with_filename = true;
        return {};
      case Option::kHeader:
        if (auto ok = exclude(fastq_, written); !ok) return ok;
        options_.header = true;
        header_ = written;
        return {};
      case Option::kIndex:
        options_.index = true;
        return {};
      case Option::kInOrder:
        options_.in_order = true;
        return {};
      case Option::kZeroTerminated:
        if (auto ok = exclude(fastq_, written); !ok) return ok;
        options_.request.terminator = '\0';
        zero_ = written;
        return {};
      case Option::kFastq:
        for (const std::string* other : {&probability_, &zero_, &header_}) {
          if (auto ok = exclude(*other, written); !ok) return ok;
        }
        options_.fastq = true;
        fastq_ = written;
        return {};
      case Option::kPaired:
        options_.paired = true;
        return {};
      case Option::kShuffle:
        for (const std::string* earlier : {&count_, &replace_, &probability_}) {
          if (auto ok = exclude(*earlier, written); !ok) return ok;
        }
        options_.shuffle = true;
        shuffle_ = written;
        return {};
      case Option::kBufferSize: {
        const std::optional<std::uint64_t> size = size_of(value.text);
        if (!size) return bad("size", written, value);
        options_.buffer_size = *size;
        return {};
      }
      case Option::kTemporaryDirectory:
        options_.temporary_directory = value.in_argv;
        return {};
      case Option::kFiles0From:
        if (!options_.files.empty()) return extra_operand(options_.files.front());
        options_.files0_from = value.in_argv;
        return {};
      case Option::kAddHeader: {
        std::optional<std::string> header = request_header(value.text);
        // The value is not repeated: it may hold a credential.
        if (!header) {
          return std::unexpected(usage_error("Bad header for " + written +
                                             ": it must be NAME:VALUE, NAME letters, digits and "
                                             "any of !#$%&'*+-.^_`|~, VALUE on one line"));
        }
        options_.request_headers.push_back(std::move(*header));
        return {};
      }
      case Option::kOutput:
        options_.outputs.push_back(value.in_argv);
        return {};
      case Option::kSplit: {
        std::optional<std::vector<double>> weights = split_weights(value.text);
        if (!weights) return bad("weights", written, value);
        options_.split = std::move(*weights);
        return {};
      }
      case Option::kExactSplit:
        options_.exact_split = true;
        return {};
      case Option::kKeyField:
      case Option::kWeightField: {
        std::optional<FieldChoice> field = field_choice(value.text);
        if (!field) return bad("field", written, value);
        (option == Option::kKeyField ? options_.key_field : options_.weight_field) = *field;
        if (option == Option::kWeightField) weight_ = written;
        return {};
      }
      case Option::kDelimiter:
        if (value.text.size() != 1) return bad("delimiter (one byte)", written, value);
        options_.delimiter = value.text[0];
        return {};
      case Option::kHelp:
        options_.help = true;
        return {};
      case Option::kVersion:
        options_.version = true;
        return {};
    }
    return {};
  }

  static std::expected<void, IoError> bad(std::string_view what, const std::string& written,
                                          const Value& value) {
    return std::unexpected(
        usage_error("Bad " + std::string(what) + " for " + written + ": " + value.text));
  }

  // Fails when the option written as `earlier` was given (it is not empty):
  // it and `written` exclude each other.
  static std::expected<void, IoError> exclude(const std::string& earlier,
                                              const std::string& written) {
    if (earlier.empty()) return {};
    return std::unexpected(
        usage_error("Options " + earlier + " and " + written + " cannot be used together"));
  }

  // --paired: two inputs, two -o, and none of the options of the other jobs
  // or of weights; every pair is equally likely (-u or not).
  std::expected<void, IoError> check_paired() const {
    const Options& o = options_;
    auto usage = [](std::string text) { return std::unexpected(usage_error(std::move(text))); };
    if (!o.split.empty()) return usage("Options --paired and --split cannot be used together");
    for (const std::string* other : {&probability_, &shuffle_, &weight_, &header_}) {
      if (auto ok = exclude(*other, "--paired"); !ok) return ok;
    }
    if (o.with_filename) {
      return usage("Options --paired and --with-filename cannot be used together");
    }
    if (o.files0_from != nullptr) {
      return usage("Options --paired and --files0-from cannot be used together");
    }
    if (o.files.size() != 2) {
      return usage("Option --paired reads two inputs (R1 R2), not " +
                   std::to_string(o.files.size()));
    }
    if (text_of(o.files[0]) == "-" && text_of(o.files[1]) == "-") {
      return usage("Option --paired reads standard input (-) as one input, not both");
    }
    if (o.outputs.size() != 2) {
      return usage("Option --paired writes two outputs (-o OUT1 -o OUT2), not " +
                   std::to_string(o.outputs.size()));
    }
    return {};
  }

  // The options of the jobs that read every line, checked together once all
  // are read: --split with as many -o, and the options that go with it.
  std::expected<void, IoError> check_jobs() const {
    const Options& o = options_;
    auto usage = [](std::string text) { return std::unexpected(usage_error(std::move(text))); };
    for (std::size_t i = 0; (o.paired || !o.split.empty()) && i < o.outputs.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (text_of(o.outputs[i]) == text_of(o.outputs[j])) {
          return usage("Option --output names " + text_of(o.outputs[i]) + " twice");
        }
      }
    }
    if (o.paired) {
      if (auto ok = check_paired(); !ok) return ok;
    }
    if (o.split.empty()) {
      if (!o.outputs.empty() && !o.paired)
        return usage("Option --output needs --split or --paired");
      if (o.exact_split) return usage("Option --exact-split needs --split");
      if (o.key_field) return usage("Option --key-field needs --split");
    } else {
      if (o.outputs.size() != o.split.size()) {
        return usage("Option --split has " + std::to_string(o.split.size()) + " weights for " +
                     std::to_string(o.outputs.size()) + " outputs (-o)");
      }
      for (const std::string& other : {count_, replace_, probability_, weight_}) {
        if (auto ok = exclude(other, "--split"); !ok) return ok;
      }
      if (o.in_order || o.with_filename) {
        return usage(std::string("Options --split and ") +
                     (o.in_order ? "--inorder" : "--with-filename") + " cannot be used together");
      }
      if (o.exact_split && o.key_field) {
        return usage("Options --exact-split and --key-field cannot be used together");
      }
    }
    if (o.weight_field) {
      if (auto ok = exclude(probability_, weight_); !ok) return ok;
      if (o.request.weighting == Weighting::kUniform) {
        return usage("Options -u and " + weight_ + " cannot be used together");
      }
    }
    // One job a run: a shuffle neither splits nor weights.
    if (o.shuffle && !o.split.empty()) {
      return usage("Options " + shuffle_ + " and --split cannot be used together");
    }
    if (o.shuffle && o.weight_field) {
      return usage("Options " + shuffle_ + " and " + weight_ + " cannot be used together");
    }
    // The jobs read LF-ended lines: not NUL-ended items or FASTQ records yet.
    if (o.shuffle) {
      for (const std::string* records : {&zero_, &fastq_}) {
        if (auto ok = exclude(*records, shuffle_); !ok) return ok;
      }
    }
    for (const std::string* records : {&zero_, &fastq_}) {
      if (!o.split.empty()) {
        if (auto ok = exclude(*records, "--split"); !ok) return ok;
      }
      if (o.weight_field) {
        if (auto ok = exclude(*records, weight_); !ok) return ok;
      }
    }
    const std::optional<FieldChoice>* const fields[] = {&o.key_field, &o.weight_field};
    const auto* named =
        std::find_if(std::begin(fields), std::end(fields),
                     [&](const std::optional<FieldChoice>* f) { return *f && (*f)->number == 0; });
    if (named != std::end(fields) && !o.header) {
      return usage("Field " + (**named)->name + " is named by its name, which needs --header");
    }
    return {};
  }

  int argc_;
  const PathChar* const* argv_;
  int i_ = 1;
  bool operands_only_ = false;
  Options options_;
  // How -n, -r and -p were written where they were given, for naming them
  // when they meet.
  std::string count_;
  std::string replace_;
  std::string probability_;
  std::string weight_;
  std::string zero_;
  std::string header_;
  std::string fastq_;
  std::string shuffle_;
};

}  // namespace

std::expected<Options, IoError> parse_options(int argc, const PathChar* const* argv) {
  return Reader(argc, argv).read();
}

}  // namespace tavrel
