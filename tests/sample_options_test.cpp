// tavrel-sample's command line, read by parse_options(): one table of argument
// lists and what each gives, the options read or the usage error of the first
// argument that cannot be taken.
#include "src/sample-cmd/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/text/utf16.h"

namespace tavrel {
namespace {

struct OptionsCase {
  std::vector<std::string> args;  // after the command's name
  // The options read, as "count=K bytes|uniform [replace] [seed=N] [files=#I...]
  // [stdin] [help] [version]" (#I: argument I itself), or the error's message.
  std::string result;
};

void PrintTo(const OptionsCase& c, std::ostream* os) {
  for (const std::string& arg : c.args) *os << "[" << arg << "]";
}

// The arguments in the platform's form, as main() gets them.
std::vector<std::basic_string<PathChar>> platform_args(const std::vector<std::string>& args) {
  std::vector<std::basic_string<PathChar>> out;
  out.emplace_back();
  for (const std::string& arg : args) {
    if constexpr (sizeof(PathChar) == 1) {
      out.emplace_back(arg);
    } else {
      const std::u16string wide = text::utf8_to_utf16(arg);
      out.emplace_back(wide.begin(), wide.end());
    }
  }
  return out;
}

// `o` in the form of OptionsCase::result; an operand is named by its index in `argv`.
std::string describe(const Options& o, const std::vector<const PathChar*>& argv) {
  std::string s = "count=" + std::to_string(o.request.count);
  s += o.request.weighting == Weighting::kUniform ? " uniform" : " bytes";
  if (o.request.replace) s += " replace";
  if (o.seed) s += " seed=" + std::to_string(*o.seed);
  if (!o.files.empty()) {
    s += " files=";
    for (const PathChar* file : o.files) {
      // Each operand is the argument itself, not a copy.
      std::size_t i = 0;
      while (i < argv.size() && argv[i] != file) ++i;
      s += i < argv.size() ? "#" + std::to_string(i) : "?";
    }
  }
  if (input_path(o) == nullptr) s += " stdin";
  if (o.help) s += " help";
  if (o.version) s += " version";
  return s;
}

class OptionsTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(OptionsTest, ReadsTheArgumentsOrNamesTheFirstItCannotTake) {
  const OptionsCase& c = GetParam();
  const auto args = platform_args(c.args);
  std::vector<const PathChar*> argv;
  for (const auto& arg : args) argv.push_back(arg.c_str());
  auto options = parse_options(static_cast<int>(argv.size()), argv.data());
  if (!options) {
    EXPECT_EQ(options.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(options.error().message(), c.result);
  } else {
    EXPECT_EQ(describe(*options, argv), c.result);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OptionsTest,
    ::testing::Values(
        OptionsCase{{}, "count=1 bytes stdin"},
        OptionsCase{{"fruit.txt"}, "count=1 bytes files=#1"},
        OptionsCase{{"-"}, "count=1 bytes files=#1 stdin"},
        // Values attached or in the next argument, short and long.
        OptionsCase{{"-n", "5"}, "count=5 bytes stdin"},
        OptionsCase{{"-n5"}, "count=5 bytes stdin"},
        OptionsCase{{"--count=5"}, "count=5 bytes stdin"},
        OptionsCase{{"--count", "5"}, "count=5 bytes stdin"},
        OptionsCase{{"--seed=5", "--count", "2"}, "count=2 bytes seed=5 stdin"},
        OptionsCase{{"-s", "18446744073709551615"},
                    "count=1 bytes seed=18446744073709551615 stdin"},
        OptionsCase{{"-n", "0"}, "count=0 bytes stdin"},
        // Clusters: flags, then at most one option with its value.
        OptionsCase{{"-ur"}, "count=1 uniform replace stdin"},
        OptionsCase{{"-s5", "-un3", "f"}, "count=3 uniform seed=5 files=#3"},
        OptionsCase{{"-un", "3"}, "count=3 uniform stdin"},
        OptionsCase{{"-nu"}, "Bad count for -n: u"},
        OptionsCase{{"--uniform", "--replace", "--help", "--version"},
                    "count=1 uniform replace stdin help version"},
        // The last of a repeated option wins.
        OptionsCase{{"-n", "2", "-n", "7"}, "count=7 bytes stdin"},
        // Options after the operand; after --, every argument is an operand.
        OptionsCase{{"f", "-u"}, "count=1 uniform files=#1"},
        OptionsCase{{"--", "-n"}, "count=1 bytes files=#2"},
        OptionsCase{{"--", "-"}, "count=1 bytes files=#2 stdin"},
        OptionsCase{{"-n", "-u"}, "Bad count for -n: -u"},
        // Usage errors: the first argument that cannot be taken.
        OptionsCase{{"--bogus", "fruit.txt"}, "Unknown option: --bogus"},
        OptionsCase{{"-x"}, "Unknown option: -x"}, OptionsCase{{"-ux"}, "Unknown option: -x"},
        OptionsCase{{"--uniform=1"}, "Option --uniform takes no value"},
        OptionsCase{{"--bogus=3"}, "Option --bogus takes no value"},
        OptionsCase{{"-n", "ten", "fruit.txt"}, "Bad count for -n: ten"},
        OptionsCase{{"--count="}, "Bad count for --count: "},
        OptionsCase{{"--count=+5"}, "Bad count for --count: +5"},
        OptionsCase{{"-n", "18446744073709551616"}, "Bad count for -n: 18446744073709551616"},
        OptionsCase{{"fruit.txt", "-n"}, "Option -n needs a value"},
        OptionsCase{{"--seed"}, "Option --seed needs a value"},
        OptionsCase{{"--seed=-1"}, "Bad seed for --seed: -1"},
        OptionsCase{{"-s", "18446744073709551616"}, "Bad seed for -s: 18446744073709551616"},
        OptionsCase{{"a", "b"}, "Extra operand: b (one FILE at most)"},
        OptionsCase{{"a", "-x", "b"}, "Unknown option: -x"},
        OptionsCase{{"a", "b", "-x"}, "Extra operand: b (one FILE at most)"}));

}  // namespace
}  // namespace tavrel
