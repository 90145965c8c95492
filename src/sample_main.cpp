// The entry of `tavrel-sample [OPTION]... [FILE]`: reads the options, picks the
// lines from a file that seeks or from a stream read once, and prints them all
// or one "Error: " line, with tavrel's conventions for streams and status.
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/console.h"
#include "src/sample_input.h"
#include "src/tavrel/random.h"
#include "src/text/utf16.h"
#include "tavrel/io_error.h"
#include "tavrel/sample.h"
#include "tavrel/seeded.h"
#include "tavrel/tavrel.h"

namespace {

using tavrel::ErrorKind;
using tavrel::IoError;
using tavrel::PathChar;
using tavrel::Stream;

constexpr std::string_view kUsage =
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

struct Options {
  tavrel::SampleRequest request;
  std::optional<std::uint64_t> seed;
  const PathChar* path = nullptr;  // null: standard input
  bool operand = false;            // FILE (or -) was given
  bool help = false;
  bool version = false;
};

IoError invalid(std::string message) {
  return IoError::custom(ErrorKind::InvalidInput, std::move(message));
}

// An argument as UTF-8 text, for options and for naming it in an error.
std::string text_of(const PathChar* arg) {
  if constexpr (sizeof(PathChar) == 1) {
    return std::string(reinterpret_cast<const char*>(arg));
  } else {
    std::u16string_view wide(reinterpret_cast<const char16_t*>(arg));
    return tavrel::text::utf16_to_utf8(wide).value_or("(not UTF-16)");
  }
}

std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t value = 0;
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Sets the option `name` (as written: "-n", "--count") from `attached`, the
// text joined to it (after = or the letter), or else from the next argument.
std::expected<void, IoError> set_value(Options& options, const std::string& name,
                                       std::optional<std::string> attached, int argc,
                                       PathChar** argv, int& i) {
  if (!attached) {
    if (i + 1 >= argc) return std::unexpected(invalid("Option " + name + " needs a value"));
    attached = text_of(argv[++i]);
  }
  const bool count = name == "-n" || name == "--count";
  std::optional<std::uint64_t> n = number(*attached);
  if (!n) {
    return std::unexpected(
        invalid(std::string(count ? "Bad count" : "Bad seed") + " for " + name + ": " + *attached));
  }
  if (count) {
    options.request.count = *n;
  } else {
    options.seed = *n;
  }
  return {};
}

// Reads the command line into `options`. (An out-parameter, not the value of
// the result: libc++ 16 keeps std::expected's flag in the tail padding of a
// trivially copyable value such as Options, where copying the value
// overwrites it.)
std::expected<void, IoError> parse(int argc, PathChar** argv, Options& options) {
  bool operands_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = text_of(argv[i]);
    if (operands_only || arg == "-" || !arg.starts_with("-")) {
      if (options.operand) {
        return std::unexpected(invalid("Extra operand: " + arg + " (one FILE at most)"));
      }
      options.operand = true;
      if (arg != "-") options.path = argv[i];
      continue;
    }
    if (arg == "--") {
      operands_only = true;
    } else if (arg.starts_with("--")) {
      const std::size_t eq = arg.find('=');
      const std::string name = arg.substr(0, eq);
      const bool takes_value = name == "--count" || name == "--seed";
      if (eq != std::string::npos && !takes_value) {
        return std::unexpected(invalid("Option " + name + " takes no value"));
      }
      if (takes_value) {
        std::optional<std::string> attached;
        if (eq != std::string::npos) attached = arg.substr(eq + 1);
        if (auto ok = set_value(options, name, attached, argc, argv, i); !ok) {
          return std::unexpected(std::move(ok.error()));
        }
      } else if (name == "--uniform") {
        options.request.weighting = tavrel::Weighting::kUniform;
      } else if (name == "--replace") {
        options.request.replace = true;
      } else if (name == "--help") {
        options.help = true;
      } else if (name == "--version") {
        options.version = true;
      } else {
        return std::unexpected(invalid("Unknown option: " + arg));
      }
    } else {
      // Short options, clustered as in -ur or -n5.
      for (std::size_t j = 1; j < arg.size(); ++j) {
        const char c = arg[j];
        if (c == 'u') {
          options.request.weighting = tavrel::Weighting::kUniform;
        } else if (c == 'r') {
          options.request.replace = true;
        } else if (c == 'n' || c == 's') {
          std::optional<std::string> attached;
          if (j + 1 < arg.size()) attached = arg.substr(j + 1);
          if (auto ok = set_value(options, {'-', c}, attached, argc, argv, i); !ok) {
            return std::unexpected(std::move(ok.error()));
          }
          break;
        } else {
          return std::unexpected(invalid("Unknown option: -" + std::string(1, c)));
        }
      }
    }
  }
  return {};
}

int report_failure(const IoError& error) {
  (void)tavrel::write_line(Stream::kError, "Error: " + tavrel::render(error));
  return 1;
}

// The lines, picked and checked: none for a count of 0.
std::expected<std::vector<tavrel::Bytes>, IoError> pick(const Options& options) {
  const tavrel::OriginDraw draw =
      options.seed ? tavrel::seeded_draw(*options.seed) : tavrel::OriginDraw(tavrel::random_below);
  auto input = tavrel::open_sample_input(options.path);
  if (!input) return std::unexpected(std::move(input.error()));
  if (!input->file) return tavrel::sample_stream(*input->stream, options.request, draw);
  auto reader = tavrel::Tavrel::from_file(std::move(input->file), draw);
  if (!reader) return std::unexpected(std::move(reader.error()));
  auto sample = tavrel::sample_lines(*reader, options.request, draw);
  if (!sample) return std::unexpected(std::move(sample.error()));
  return std::move(sample->lines);
}

// Writes `lines` to standard output, each with its LF: short ones joined in a
// buffer of kJoin bytes, so that many lines leave in few writes, and long
// ones as they are, so that no line is held twice. A missing standard output
// drops them all, as tavrel drops its line.
std::expected<void, IoError> print(const std::vector<tavrel::Bytes>& lines) {
  constexpr std::size_t kJoin = 64 * 1024;
  std::optional<tavrel::Bytes> buffer = tavrel::Bytes::zeroed(kJoin);
  if (!buffer) {
    return std::unexpected(
        IoError::custom(ErrorKind::Other,
                        "Cannot allocate " + std::to_string(kJoin) + " bytes to write the lines"));
  }
  std::size_t used = 0;  // the lines joined, with an LF between two, none after the last
  bool joined = false;
  bool missing = false;  // standard output is not there
  auto write = [&missing](std::string_view text) -> std::expected<void, IoError> {
    auto written = tavrel::write_line(Stream::kOutput, text);
    if (!written) return std::unexpected(std::move(written.error()));
    missing = *written == tavrel::Written::kNoSuchStream;
    return {};
  };
  for (const tavrel::Bytes& line : lines) {
    if (joined && line.size() >= kJoin - used) {
      if (auto ok = write({buffer->data(), used}); !ok || missing) return ok;
      used = 0;
      joined = false;
    }
    if (line.size() >= kJoin) {
      if (auto ok = write(line.view()); !ok || missing) return ok;
      continue;
    }
    if (joined) buffer->data()[used++] = '\n';
    if (!line.empty()) std::memcpy(buffer->data() + used, line.data(), line.size());
    used += line.size();
    joined = true;
  }
  if (joined) return write({buffer->data(), used});
  return {};
}

int entry(int argc, PathChar** argv) {
  Options options;
  if (auto parsed = parse(argc, argv, options); !parsed) return report_failure(parsed.error());
  if (options.help || options.version) {
    const std::string_view text = options.help ? kUsage : "tavrel-sample " TAVREL_VERSION;
    auto written = tavrel::write_line(Stream::kOutput, text);
    return written ? 0 : report_failure(written.error());
  }
  auto lines = pick(options);
  if (!lines) return report_failure(lines.error());
  if (auto printed = print(*lines); !printed) return report_failure(printed.error());
  return 0;
}

}  // namespace

// The arguments as the platform gives them: bytes on Linux, UTF-16 on Windows.
#if defined(_WIN32)
int wmain(int argc, wchar_t** argv)
#else
int main(int argc, char** argv)
#endif
{
  return entry(argc, argv);
}
