// The reading of tavrel-sample's command line: one table of the options, each
// argument matched against it, and a value read for the options that take one.
#include "src/sample-cmd/options.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string>

#include "src/errors/messages.h"
#include "src/text/utf16.h"

namespace tavrel {

const std::string_view kUsage =
    "Usage: tavrel-sample [OPTION]... [FILE]\n"
    "Print random lines of FILE, or of standard input when FILE is absent or -.\n"
    "Lines are weighted by their length in bytes unless --uniform is given.\n"
    "\n"
    "  -n, --count=K    print K lines (default 1): distinct ones, or every line\n"
    "                   once in random order when there are fewer than K\n"
    "  -u, --uniform    make every line equally likely\n"
    "  -r, --replace    pick independently, so that a line may repeat\n"
    "  -s, --seed=N     draw from the seed N (0 to 18446744073709551615), so that\n"
    "                   the same seed and input give the same lines\n"
    "      --help       print this help and exit\n"
    "      --version    print the version and exit\n"
    "\n"
    "A regular file is read only around the lines picked; a pipe or FIFO is read once.\n"
    "On failure one line, Error: ..., goes to standard error and the status is 1.";

namespace {

enum class Option { kCount, kSeed, kUniform, kReplace, kHelp, kVersion };

struct OptionName {
  char short_name;  // 0: none
  std::string_view long_name;
  Option option;
  bool takes_value;
};

constexpr OptionName kOptions[] = {
    {'n', "--count", Option::kCount, true},      {'s', "--seed", Option::kSeed, true},
    {'u', "--uniform", Option::kUniform, false}, {'r', "--replace", Option::kReplace, false},
    {0, "--help", Option::kHelp, false},         {0, "--version", Option::kVersion, false},
};

// The option of kOptions that `matches`, or null.
template <typename Matches>
const OptionName* find_option(Matches matches) {
  const OptionName* found = std::find_if(std::begin(kOptions), std::end(kOptions), matches);
  return found == std::end(kOptions) ? nullptr : found;
}

const OptionName* find_long(std::string_view name) {
  return find_option([name](const OptionName& o) { return o.long_name == name; });
}

const OptionName* find_short(char c) {
  return find_option([c](const OptionName& o) { return o.short_name == c; });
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

std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t value = 0;
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Sets `option`, written as `written` ("-n", "--count"), with `value` where it
// takes one.
std::expected<void, IoError> apply(Options& options, Option option, const std::string& written,
                                   const std::string& value) {
  switch (option) {
    case Option::kCount:
    case Option::kSeed: {
      const std::optional<std::uint64_t> n = number(value);
      const bool count = option == Option::kCount;
      if (!n) {
        return std::unexpected(usage_error(std::string(count ? "Bad count" : "Bad seed") + " for " +
                                           written + ": " + value));
      }
      if (count) {
        options.request.count = *n;
      } else {
        options.seed = *n;
      }
      return {};
    }
    case Option::kUniform:
      options.request.weighting = Weighting::kUniform;
      return {};
    case Option::kReplace:
      options.request.replace = true;
      return {};
    case Option::kHelp:
      options.help = true;
      return {};
    case Option::kVersion:
      options.version = true;
      return {};
  }
  return {};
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
        ok = operand(arg);
      } else if (arg == "--") {
        operands_only_ = true;
      } else if (arg.starts_with("--")) {
        ok = long_option(arg);
      } else {
        ok = short_options(arg);
      }
      if (!ok) return std::unexpected(std::move(ok.error()));
    }
    return std::move(options_);
  }

 private:
  std::expected<void, IoError> operand(const std::string& arg) {
    if (!options_.files.empty()) {
      return std::unexpected(usage_error("Extra operand: " + arg + " (one FILE at most)"));
    }
    options_.files.push_back(argv_[i_]);
    return {};
  }

  // --name or --name=value.
  std::expected<void, IoError> long_option(const std::string& arg) {
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const OptionName* found = find_long(name);
    const bool takes_value = found != nullptr && found->takes_value;
    if (eq != std::string::npos && !takes_value) {
      return std::unexpected(usage_error("Option " + name + " takes no value"));
    }
    if (found == nullptr) return std::unexpected(usage_error("Unknown option: " + arg));
    if (!takes_value) return apply(options_, found->option, name, {});
    if (eq != std::string::npos) return apply(options_, found->option, name, arg.substr(eq + 1));
    return with_next_value(*found, name);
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
        if (auto ok = apply(options_, found->option, written, {}); !ok) return ok;
        continue;
      }
      if (j + 1 < arg.size()) return apply(options_, found->option, written, arg.substr(j + 1));
      return with_next_value(*found, written);
    }
    return {};
  }

  // The option whose value is the next argument.
  std::expected<void, IoError> with_next_value(const OptionName& found,
                                               const std::string& written) {
    if (i_ + 1 >= argc_) {
      return std::unexpected(usage_error("Option " + written + " needs a value"));
    }
    return apply(options_, found.option, written, text_of(argv_[++i_]));
  }

  int argc_;
  const PathChar* const* argv_;
  int i_ = 1;
  bool operands_only_ = false;
  Options options_;
};

}  // namespace

std::expected<Options, IoError> parse_options(int argc, const PathChar* const* argv) {
  return Reader(argc, argv).read();
}

}  // namespace tavrel
