// tavrel-sample's command line, read by parse_options(): one table of argument
// lists and what each gives, the options read or the usage error of the first
// argument that cannot be taken.
#include "src/sample-cmd/options.h"

#include <gtest/gtest.h>

#include <charconv>
#include <string>
#include <vector>

#include "src/text/utf16.h"

namespace tavrel {
namespace {

// One row of the table. The row does not say whether `result` is a description or an error
// message: the test compares it with whichever parse_options() gives, so a row that expects an
// error also fails when its arguments are accepted. The words stand in the order in which
// describe() adds them, not in that of the command line: --seed=5 --count 2 reads "count=2 bytes
// seed=5 stdin".
struct OptionsCase {
  // Written as UTF-8 and turned into the platform's form by platform_args(). The first one here is
  // argument 1 in `result`, because an empty command name takes place 0.
  std::vector<std::string> args;  // after the command's name
  // The options read, as "count=K|count=1 (default) bytes|uniform [replace]
  // [p=P] [seed=N] [files=#I...] [files0-from=#I[+K]] [stdin] [with-filename]
  // [header] [help] [version]" (#I: argument I itself, +K: K characters into
  // it), or the error's message.
  std::string result;
};

// GoogleTest finds this overload by its name and the namespace of OptionsCase, and uses it to show
// the row of a failed test. Without it the report would fall back on a dump of the struct's bytes.
void PrintTo(const OptionsCase& c, std::ostream* os) {
  // The brackets keep the edges of each argument visible: {"-p", " 0.5"} prints [-p][ 0.5], where
  // the leading blank would otherwise be lost. An empty list prints nothing.
  for (const std::string& arg : c.args) *os << "[" << arg << "]";
}

// The arguments in the platform's form, as main() gets them.
std::vector<std::basic_string<PathChar>> platform_args(const std::vector<std::string>& args) {
  // These strings own the characters that argv, and later the parsed options, point into. Pointers
  // may be taken only once the vector is complete: as it grows it can move its strings, and a
  // short string may keep its characters inside the object itself.
  std::vector<std::basic_string<PathChar>> out;
  // Stands for the command's name, argv[0]. It keeps the places in the table equal to the indexes
  // in argv, so that {"fruit.txt"} is expected as files=#1.
  out.emplace_back();
  for (const std::string& arg : args) {
    // The width of PathChar tells a byte platform from a wide one at compile time. This function
    // is not a template, so the branch not taken is still checked as code, and the names in both
    // must be valid on each platform.
    if constexpr (sizeof(PathChar) == 1) {
      // The bytes go over unchanged, so a UTF-8 argument such as "café" reaches the parser just as
      // the row spells it.
      out.emplace_back(arg);
    } else {
      // Wide platforms take UTF-16, so the conversion comes first. Widening the UTF-8 bytes one by
      // one would turn the é of "café" into two wrong characters.
      const std::u16string wide = text::utf8_to_utf16(arg);
      // A u16string is a type of its own even where PathChar has the same width, so the units are
      // copied through iterators, one unit to one element. The offsets in the table count these
      // elements, and as the option names before attached values are ASCII, "--files0-from=" is 14
      // long on every platform.
      out.emplace_back(wide.begin(), wide.end());
    }
  }
  return out;
}

// Where `p` points in `argv`: "#I" for argument I itself, "#I+K" for K
// characters into it; "?" outside every argument.
std::string place(const PathChar* p, const std::vector<std::basic_string<PathChar>>& args) {
  // Each string has a buffer of its own, so at most one argument can hold `p`, and the search may
  // stop at the first match.
  for (std::size_t i = 0; i < args.size(); ++i) {
    // `args` has to be the very vector from which argv was built: an equal copy has other
    // addresses, and nothing would match.
    const PathChar* arg = args[i].c_str();
    // The upper bound includes the terminating NUL, so a pointer to an empty value attached at the
    // end of an argument still belongs to that argument. With "<" it would come out as "?".
    if (p >= arg && p <= arg + args[i].size()) {
      // In --split=8,1,1 -o a -ob the value a is argument 3 itself and gives "#3", while b starts
      // two characters into argument 4 and gives "#4+2".
      return "#" + std::to_string(i) + (p == arg ? "" : "+" + std::to_string(p - arg));
    }
  }
  // A path that the parser had copied elsewhere would end up here. No row expects a "?", so such a
  // change makes the rows with paths fail, which guards the rule that paths stay in argv.
  return "?";
}

// `o` in the form of OptionsCase::result; operands and the list's path are
// named by their place in `args`, which they point into.
std::string describe(const Options& o, const std::vector<std::basic_string<PathChar>>& args) {
  // The words are added in a fixed order, and the whole string is compared, so an extra or missing
  // word fails the row. "(default)" comes from count_given and not from the number: it separates
  // no -n at all from an explicit -n 1, which both hold a count of 1. An option that adds no word
  // here, such as --inorder, is only tested for being accepted or refused.
  std::string s = "count=" + std::to_string(o.request.count) + (o.count_given ? "" : " (default)");
  // Everything but kUniform prints as "bytes". That is why rows with --weight-field also say
  // "bytes" and show the field in a word of its own further on.
  s += o.request.weighting == Weighting::kUniform ? " uniform" : " bytes";
  if (o.request.replace) s += " replace";
  // Tests whether a value is present, not whether it is nonzero: -p 0 has to print "p=0", while no
  // -p prints nothing.
  if (o.probability) {
    char p[32];
    // to_chars writes the shortest digits that read back as the same double, so the rows can hold
    // exact text: 000.250 gives 0.25 and 1e-6 gives 1e-06. It writes no terminating NUL, hence the
    // string is built from the start and the returned end. The longest such form of a double has
    // 24 characters, so 32 are enough.
    s += " p=" + std::string(p, std::to_chars(p, p + sizeof p, *o.probability).ptr);
  }
  // Here too presence is what counts, so a seed of 0 would still be shown. The number is printed
  // in full, up to 18446744073709551615.
  if (o.seed) s += " seed=" + std::to_string(*o.seed);
  if (!o.files.empty()) {
    s += " files=";
    // No separator is needed, since each place begins with "#": the operands of a - b -u c give
    // "#1#2#3#5", with the gap where the option stood.
    for (const PathChar* file : o.files) s += place(file, args);
  }
  // The null check must come before place(), which would answer "?" for a null pointer and so add
  // a word to every row without a list.
  if (o.files0_from != nullptr) s += " files0-from=" + place(o.files0_from, args);
  // Standard input is read when input_path() gives no path and no list was named. The rows fix
  // when that is: with no operand, with a lone "-", and with "-" as the first of two paired
  // inputs, but not for a "-" among several plain operands. The second test keeps a run with
  // --files0-from from being shown as reading standard input.
  if (input_path(o) == nullptr && o.files0_from == nullptr) s += " stdin";
  if (o.with_filename) s += " with-filename";
  if (o.header) s += " header";
  if (o.index) s += " index";
  // The terminator is a character in the request and not a flag, so -z and --zero-terminated are
  // recognised by the NUL that they store.
  if (o.request.terminator == '\0') s += " zero-terminated";
  if (o.fastq) s += " fastq";
  if (o.paired) s += " paired";
  if (o.shuffle) s += " shuffle";
  // The size is shown in bytes, after the suffix has been applied: -S10 gives 10 * 1024 = 10240,
  // 5b stays 5, and 256M is 256 * 1048576 = 268435456.
  if (o.buffer_size) s += " buffer=" + std::to_string(*o.buffer_size);
  if (o.temporary_directory != nullptr) s += " tmpdir=" + place(o.temporary_directory, args);
  // The brackets make the trimming visible: "Accept:  text/plain " must come out as [Accept:
  // text/plain], and the empty value of "E:" as [E: ], with the one blank after the colon.
  for (const std::string& header : o.request_headers) s += " add-header=[" + header + "]";
  if (o.help) s += " help";
  if (o.version) s += " version";
  // Outputs are listed in the order given, which matters because --split has one weight for each
  // -o and --paired has two outputs.
  for (const PathChar* output : o.outputs) s += " output=" + place(output, args);
  // The first weight brings the word and the others a comma, so three weights print as
  // "split=8,1,1" and an empty list prints nothing. Each number is in shortest form, as for p.
  for (std::size_t i = 0; i < o.split.size(); ++i) {
    char w[32];
    s +=
        (i == 0 ? " split=" : ",") + std::string(w, std::to_chars(w, w + sizeof w, o.split[i]).ptr);
  }
  if (o.exact_split) s += " exact-split";
  // A field by number as #N, by name as itself.
  auto field = [](const FieldChoice& f) { return f.number != 0 ? "#" + f.shown() : f.name; };
  // A number of 0 marks a field chosen by name. It cannot clash with a real field, since the
  // parser refuses 0 ("Bad field for -w: 0"). The "#" counts fields here, not arguments: -w 2
  // gives "#2" for the second field.
  if (o.key_field) s += " key-field=" + field(*o.key_field);
  if (o.weight_field) s += " weight-field=" + field(*o.weight_field);
  // Tab is the default and is left out, so giving a tab explicitly would look the same as giving
  // no delimiter.
  if (o.delimiter != '\t') s += " delimiter=" + std::string(1, o.delimiter);
  return s;
}

// The fixture holds no state: it only ties the suite to its parameter type, and each row runs as a
// test of its own.
class OptionsTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(OptionsTest, ReadsTheArgumentsOrNamesTheFirstItCannotTake) {
  const OptionsCase& c = GetParam();
  // Must outlive `options`, whose paths point into these strings, and is handed to describe()
  // again so that the places can be found.
  const auto args = platform_args(c.args);
  // Unlike the argv of main(), this list ends without a null pointer, so the parser has to keep to
  // the count it is given, the command's name included.
  std::vector<const PathChar*> argv;
  // The reference is needed: c_str() of a copy made for the loop would dangle as soon as that turn
  // ends.
  for (const auto& arg : args) argv.push_back(arg.c_str());
  auto options = parse_options(static_cast<int>(argv.size()), argv.data());
  if (!options) {
    // Every usage error has this one kind. Both checks go on after a failure, so a report shows a
    // wrong kind and a wrong message together.
    EXPECT_EQ(options.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(options.error().message(), c.result);
  } else {
    EXPECT_EQ(describe(*options, args), c.result);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OptionsTest,
    ::testing::Values(
        OptionsCase{{}, "count=1 (default) bytes stdin"},
        OptionsCase{{"fruit.txt"}, "count=1 (default) bytes files=#1"},
        OptionsCase{{"-"}, "count=1 (default) bytes files=#1 stdin"},
        // Any number of operands, options among them; after --, every
        // argument is an operand.
        OptionsCase{{"a", "-", "b", "-u", "c"}, "count=1 (default) uniform files=#1#2#3#5"},
        OptionsCase{{"a", "--", "-n", "-"}, "count=1 (default) bytes files=#1#3#4"},
        OptionsCase{{"--", "-"}, "count=1 (default) bytes files=#2 stdin"},
        // Values attached or in the next argument, short and long.
        OptionsCase{{"-n", "5"}, "count=5 bytes stdin"},
        OptionsCase{{"-n5"}, "count=5 bytes stdin"},
        OptionsCase{{"--count=5"}, "count=5 bytes stdin"},
        OptionsCase{{"--count", "5"}, "count=5 bytes stdin"},
        OptionsCase{{"--seed=5", "--count", "2"}, "count=2 bytes seed=5 stdin"},
        OptionsCase{{"-s", "18446744073709551615"},
                    "count=1 (default) bytes seed=18446744073709551615 stdin"},
        OptionsCase{{"-n", "1"}, "count=1 bytes stdin"},
        OptionsCase{{"-n", "0"}, "count=0 bytes stdin"},
        // A count past 2^64 - 1 is every line, however many digits it has.
        OptionsCase{{"-n", "18446744073709551616"}, "count=18446744073709551615 bytes stdin"},
        OptionsCase{{"--count=" + std::string(300, '9')}, "count=18446744073709551615 bytes stdin"},
        OptionsCase{{"-n", std::string(300, '0') + "7"}, "count=7 bytes stdin"},
        // Clusters: flags, then at most one option with its value.
        OptionsCase{{"-ur"}, "count=1 (default) uniform replace stdin"},
        OptionsCase{{"-s5", "-un3", "f"}, "count=3 uniform seed=5 files=#3"},
        OptionsCase{{"-un", "3"}, "count=3 uniform stdin"},
        OptionsCase{{"-Hun3", "a", "b"}, "count=3 uniform files=#2#3 with-filename"},
        OptionsCase{{"-Hp.5"}, "count=1 (default) bytes p=0.5 stdin with-filename"},
        OptionsCase{{"-nu"}, "Bad count for -n: u"},
        // --shuffle, its buffer (K when no suffix is given, as sort reads it)
        // and its directory, attached or not, in argv's own form.
        OptionsCase{{"--shuffle", "-S", "256M", "-T", "/t"},
                    "count=1 (default) bytes stdin shuffle buffer=268435456 tmpdir=#5"},
        OptionsCase{{"--shuffle", "-S10", "-T/t", "f"},
                    "count=1 (default) bytes files=#4 shuffle buffer=10240 tmpdir=#3+2"},
        OptionsCase{{"--shuf", "--buffer-size=5b", "--temporary-directory=d"},
                    "count=1 (default) bytes stdin shuffle buffer=5 tmpdir=#3+22"},
        OptionsCase{{"-S", "1g"}, "count=1 (default) bytes stdin buffer=1073741824"},
        OptionsCase{{"-S", "2T"}, "count=1 (default) bytes stdin buffer=2199023255552"},
        OptionsCase{{"-S", "5X"}, "Bad size for -S: 5X"},
        OptionsCase{{"-S", "0"}, "Bad size for -S: 0"},
        OptionsCase{{"-S", "M"}, "Bad size for -S: M"},
        OptionsCase{{"-S", "16777216T"}, "Bad size for -S: 16777216T"},
        OptionsCase{{"--shuffle", "-n", "3"}, "Options --shuffle and -n cannot be used together"},
        OptionsCase{{"-r", "--shuffle"}, "Options -r and --shuffle cannot be used together"},
        OptionsCase{{"-p", "1", "--shuffle"}, "Options -p and --shuffle cannot be used together"},
        OptionsCase{{"--uniform", "--replace", "--help", "--version"},
                    "count=1 (default) uniform replace stdin help version"},
        OptionsCase{{"--with-filename", "--header", "a"},
                    "count=1 (default) bytes files=#3 with-filename header"},
        OptionsCase{{"--ind", "a"}, "count=1 (default) bytes files=#2 index"},
        OptionsCase{{"-zun3", "--zero", "a"}, "count=3 uniform files=#3 zero-terminated"},
        OptionsCase{{"--zero-terminated=1"}, "Option --zero-terminated takes no value"},
        OptionsCase{{"--fastq", "-urn3", "--inorder", "a"},
                    "count=3 uniform replace files=#4 fastq"},
        OptionsCase{{"--f"}, "Ambiguous option: --f (--fastq, --files0-from)"},
        OptionsCase{{"--fastq", "-z"}, "Options --fastq and -z cannot be used together"},
        OptionsCase{{"--header", "--fa"}, "Options --header and --fastq cannot be used together"},
        OptionsCase{{"-p", "1", "--fastq"}, "Options -p and --fastq cannot be used together"},
        // Request headers, in order, as NAME: VALUE without the blanks around VALUE.
        OptionsCase{{"--add-header=X-A:1", "--add", "Accept:  text/plain ", "--add-header=E:"},
                    "count=1 (default) bytes stdin add-header=[X-A: 1] add-header=[Accept: "
                    "text/plain] add-header=[E: ]"},
        OptionsCase{{"--add-header=X-Key"},
                    "Bad header for --add-header: it must be NAME:VALUE, NAME letters, digits "
                    "and any of !#$%&'*+-.^_`|~, VALUE on one line"},
        OptionsCase{{"--add-header=:v"},
                    "Bad header for --add-header: it must be NAME:VALUE, NAME letters, digits "
                    "and any of !#$%&'*+-.^_`|~, VALUE on one line"},
        OptionsCase{{"--add-header=A B:v"},
                    "Bad header for --add-header: it must be NAME:VALUE, NAME letters, digits "
                    "and any of !#$%&'*+-.^_`|~, VALUE on one line"},
        OptionsCase{{"--add-header=A:v\r\nB: w"},
                    "Bad header for --add-header: it must be NAME:VALUE, NAME letters, digits "
                    "and any of !#$%&'*+-.^_`|~, VALUE on one line"},
        // The last of a repeated option wins.
        OptionsCase{{"-n", "2", "-n", "7"}, "count=7 bytes stdin"},
        OptionsCase{{"f", "-u"}, "count=1 (default) uniform files=#1"},
        OptionsCase{{"-n", "-u"}, "Bad count for -n: -u"},
        // A long option by any prefix that begins it alone, named in full.
        OptionsCase{{"--coun=3"}, "count=3 bytes stdin"},
        OptionsCase{{"--c", "3"}, "count=3 bytes stdin"},
        OptionsCase{{"--uni", "--r", "--se=4"}, "count=1 (default) uniform replace seed=4 stdin"},
        OptionsCase{{"--with", "--hea", "--hel", "--v"},
                    "count=1 (default) bytes stdin with-filename header help version"},
        OptionsCase{{"--prob", "1"}, "count=1 (default) bytes p=1 stdin"},
        OptionsCase{{"--coun"}, "Option --count needs a value"},
        OptionsCase{{"--coun=x"}, "Bad count for --count: x"},
        OptionsCase{{"--uni=1"}, "Option --uniform takes no value"},
        OptionsCase{{"--h"}, "Ambiguous option: --h (--header, --help)"},
        OptionsCase{{"--he=1", "a"}, "Ambiguous option: --he (--header, --help)"},
        OptionsCase{{"--uniformly"}, "Unknown option: --uniformly"},
        // -p: digits with an optional fraction and an optional exponent, from
        // 0 to 1.
        OptionsCase{{"-p", "0"}, "count=1 (default) bytes p=0 stdin"},
        OptionsCase{{"-p1"}, "count=1 (default) bytes p=1 stdin"},
        OptionsCase{{"--probability=0.001", "-u"}, "count=1 (default) uniform p=0.001 stdin"},
        OptionsCase{{"-p", ".5"}, "count=1 (default) bytes p=0.5 stdin"},
        OptionsCase{{"-p", "1.0"}, "count=1 (default) bytes p=1 stdin"},
        OptionsCase{{"-p", "1."}, "count=1 (default) bytes p=1 stdin"},
        OptionsCase{{"-p", "000.250"}, "count=1 (default) bytes p=0.25 stdin"},
        OptionsCase{{"-p", "1." + std::string(300, '0')}, "count=1 (default) bytes p=1 stdin"},
        // Below the smallest double: it rounds to 0.
        OptionsCase{{"-p", "0." + std::string(400, '0') + "1"},
                    "count=1 (default) bytes p=0 stdin"},
        // An exponent, e or E with an optional sign and digits; the bound is
        // on the exact value, whatever the exponent.
        OptionsCase{{"-p", "1e-6"}, "count=1 (default) bytes p=1e-06 stdin"},
        OptionsCase{{"--probability=1e-6"}, "count=1 (default) bytes p=1e-06 stdin"},
        OptionsCase{{"-p", "2.5E-3"}, "count=1 (default) bytes p=0.0025 stdin"},
        OptionsCase{{"-p", "1E0"}, "count=1 (default) bytes p=1 stdin"},
        OptionsCase{{"-p", "0.5e+0"}, "count=1 (default) bytes p=0.5 stdin"},
        OptionsCase{{"-p5e-1"}, "count=1 (default) bytes p=0.5 stdin"},
        OptionsCase{{"-p", "10e-1"}, "count=1 (default) bytes p=1 stdin"},
        OptionsCase{{"-p", "0.01e2"}, "count=1 (default) bytes p=1 stdin"},
        OptionsCase{{"-p", "00.0100e+002"}, "count=1 (default) bytes p=1 stdin"},
        OptionsCase{{"-p", ".25e-1"}, "count=1 (default) bytes p=0.025 stdin"},
        OptionsCase{{"-p", "1.e-1"}, "count=1 (default) bytes p=0.1 stdin"},
        OptionsCase{{"-p", "0e999999999999999999999"}, "count=1 (default) bytes p=0 stdin"},
        // Below the normal doubles, the nearest subnormal; below half the
        // least of them, 0, as far below as the exponent goes.
        OptionsCase{{"-p", "1e-310"}, "count=1 (default) bytes p=1e-310 stdin"},
        OptionsCase{{"-p", "1e-400"}, "count=1 (default) bytes p=0 stdin"},
        OptionsCase{{"-p", "1e-99999999999999999999"}, "count=1 (default) bytes p=0 stdin"},
        // Below 1, though the nearest double is 1.
        OptionsCase{{"-p", "0.99999999999999999999"}, "count=1 (default) bytes p=1 stdin"},
        OptionsCase{{"-p", "2"}, "Bad probability for -p: 2"},
        OptionsCase{{"-p", "10"}, "Bad probability for -p: 10"},
        OptionsCase{{"-p", "1.5"}, "Bad probability for -p: 1.5"},
        OptionsCase{{"-p", "01.5"}, "Bad probability for -p: 01.5"},
        // More than 1, though the nearest double is 1.
        OptionsCase{{"-p", "1.0000000000000000001"},
                    "Bad probability for -p: 1.0000000000000000001"},
        OptionsCase{{"-p", "-0.5"}, "Bad probability for -p: -0.5"},
        OptionsCase{{"-p", "+0.5"}, "Bad probability for -p: +0.5"},
        OptionsCase{{"-p", "1.0000000000000001"}, "Bad probability for -p: 1.0000000000000001"},
        OptionsCase{{"-p", "1.0000000000000001e0"}, "Bad probability for -p: 1.0000000000000001e0"},
        OptionsCase{{"-p", "1e1"}, "Bad probability for -p: 1e1"},
        OptionsCase{{"-p", "0.11e1"}, "Bad probability for -p: 0.11e1"},
        OptionsCase{{"-p", ".25e1"}, "Bad probability for -p: .25e1"},
        OptionsCase{{"-p", "1e999999999999999999999"},
                    "Bad probability for -p: 1e999999999999999999999"},
        OptionsCase{{"-p", "-0"}, "Bad probability for -p: -0"},
        OptionsCase{{"-p", "-1e-3"}, "Bad probability for -p: -1e-3"},
        OptionsCase{{"-p", "1e"}, "Bad probability for -p: 1e"},
        OptionsCase{{"-p", "1e+"}, "Bad probability for -p: 1e+"},
        OptionsCase{{"-p", "1E-"}, "Bad probability for -p: 1E-"},
        OptionsCase{{"-p", "e-3"}, "Bad probability for -p: e-3"},
        OptionsCase{{"-p", ".e-3"}, "Bad probability for -p: .e-3"},
        OptionsCase{{"-p", "1e+-3"}, "Bad probability for -p: 1e+-3"},
        OptionsCase{{"-p", "1e-3e1"}, "Bad probability for -p: 1e-3e1"},
        OptionsCase{{"-p", "1e-0.5"}, "Bad probability for -p: 1e-0.5"},
        OptionsCase{{"-p", "1e 3"}, "Bad probability for -p: 1e 3"},
        OptionsCase{{"-p", "1d-3"}, "Bad probability for -p: 1d-3"},
        OptionsCase{{"-p", "0x0.8"}, "Bad probability for -p: 0x0.8"},
        OptionsCase{{"-p", "0x1p-3"}, "Bad probability for -p: 0x1p-3"},
        OptionsCase{{"-p", "inf"}, "Bad probability for -p: inf"},
        OptionsCase{{"-p", "nan"}, "Bad probability for -p: nan"},
        OptionsCase{{"-p", "infinity"}, "Bad probability for -p: infinity"},
        OptionsCase{{"-p", "."}, "Bad probability for -p: ."},
        OptionsCase{{"-p", "0.5.1"}, "Bad probability for -p: 0.5.1"},
        OptionsCase{{"-p", "0,5"}, "Bad probability for -p: 0,5"},
        OptionsCase{{"-p", " 0.5"}, "Bad probability for -p:  0.5"},
        OptionsCase{{"--probability="}, "Bad probability for --probability: "},
        OptionsCase{{"-p"}, "Option -p needs a value"},
        // -p excludes -n and -r, in either order; a bad value is named first.
        OptionsCase{{"-p", "0.5", "-n", "3"}, "Options -p and -n cannot be used together"},
        OptionsCase{{"-n", "1", "--probability=.5"},
                    "Options -n and --probability cannot be used together"},
        OptionsCase{{"-rp1"}, "Options -r and -p cannot be used together"},
        OptionsCase{{"--prob=1", "--rep"},
                    "Options --probability and --replace cannot be used together"},
        OptionsCase{{"-p", "2", "-n", "3"}, "Bad probability for -p: 2"},
        OptionsCase{{"-p", "0.5", "-n", "x"}, "Bad count for -n: x"},
        OptionsCase{{"-p", "0.5", "-n", "3", "--bogus"},
                    "Options -p and -n cannot be used together"},
        // --files0-from: its value where it is in argv, and no operand beside it.
        OptionsCase{{"--files0-from=list"}, "count=1 (default) bytes files0-from=#1+14"},
        OptionsCase{{"--files0-from", "list"}, "count=1 (default) bytes files0-from=#2"},
        OptionsCase{{"--files0-from=-", "--header"},
                    "count=1 (default) bytes files0-from=#1+14 header"},
        OptionsCase{{"--files0=a=b"}, "count=1 (default) bytes files0-from=#1+9"},
        OptionsCase{{"--fi=x", "--files0-from=y"}, "count=1 (default) bytes files0-from=#2+14"},
        OptionsCase{{"--files0-from"}, "Option --files0-from needs a value"},
        OptionsCase{{"--files0-from=list", "café"},
                    "Extra operand: café (file operands cannot be combined with --files0-from)"},
        OptionsCase{{"a", "b", "--files0-from=list"},
                    "Extra operand: a (file operands cannot be combined with --files0-from)"},
        OptionsCase{{"--files0-from=list", "--", "-"},
                    "Extra operand: - (file operands cannot be combined with --files0-from)"},
        // Usage errors: the first argument that cannot be taken.
        OptionsCase{{"--bogus", "fruit.txt"}, "Unknown option: --bogus"},
        OptionsCase{{"--bogus=3"}, "Unknown option: --bogus"},
        OptionsCase{{"--=3"}, "Unknown option: --=3"}, OptionsCase{{"-x"}, "Unknown option: -x"},
        OptionsCase{{"-ux"}, "Unknown option: -x"},
        OptionsCase{{"--uniform=1"}, "Option --uniform takes no value"},
        OptionsCase{{"-n", "ten", "fruit.txt"}, "Bad count for -n: ten"},
        OptionsCase{{"--count="}, "Bad count for --count: "},
        OptionsCase{{"--count=+5"}, "Bad count for --count: +5"},
        OptionsCase{{"--count=-5"}, "Bad count for --count: -5"},
        OptionsCase{{"fruit.txt", "-n"}, "Option -n needs a value"},
        OptionsCase{{"--seed"}, "Option --seed needs a value"},
        OptionsCase{{"--seed=-1"}, "Bad seed for --seed: -1"},
        OptionsCase{{"-s", "18446744073709551616"}, "Bad seed for -s: 18446744073709551616"},
        OptionsCase{{"a", "-x", "b"}, "Unknown option: -x"},
        // The jobs that read every line: --split with one -o per weight.
        OptionsCase{
            {"--split=8,1,1", "-o", "a", "-ob", "--output=c", "f"},
            "count=1 (default) bytes files=#6 output=#3 output=#4+2 output=#5+9 split=8,1,1"},
        OptionsCase{{"--split=0.5,0", "-o", "a", "-o", "b", "--exact-split"},
                    "count=1 (default) bytes stdin output=#3 output=#5 split=0.5,0 exact-split"},
        OptionsCase{{"--split=1,1", "-o", "a", "-o", "b", "--key-field=3", "-d,"},
                    "count=1 (default) bytes stdin output=#3 output=#5 split=1,1 key-field=#3 "
                    "delimiter=,"},
        OptionsCase{{"--split=1", "-oa", "--header", "--key-field", "user"},
                    "count=1 (default) bytes stdin header output=#2+2 split=1 key-field=user"},
        OptionsCase{{"-w", "2", "-n", "3", "-r"}, "count=3 bytes replace stdin weight-field=#2"},
        OptionsCase{{"-w", "price", "--header", "-d", ";"},
                    "count=1 (default) bytes stdin header weight-field=price delimiter=;"},
        OptionsCase{{"-o", "a"}, "Option --output needs --split or --paired"},
        // --paired: two inputs, two -o, uniform over pairs whatever -u says.
        OptionsCase{{"--paired", "--fastq", "-n", "5", "r1", "r2", "-o", "a", "-ob"},
                    "count=5 bytes files=#5#6 fastq paired output=#8 output=#9+2"},
        OptionsCase{{"--pai", "-urz", "r1", "r2", "--output=a", "-o", "b", "--inorder"},
                    "count=1 (default) uniform replace files=#3#4 zero-terminated paired "
                    "output=#5+9 output=#7"},
        OptionsCase{{"--p=1"}, "Ambiguous option: --p (--probability, --paired)"},
        OptionsCase{{"--paired", "r1", "-o", "a", "-o", "b"},
                    "Option --paired reads two inputs (R1 R2), not 1"},
        OptionsCase{{"--paired", "r1", "r2", "r3", "-o", "a", "-o", "b"},
                    "Option --paired reads two inputs (R1 R2), not 3"},
        OptionsCase{{"--paired", "-o", "a", "-o", "b", "-", "-"},
                    "Option --paired reads standard input (-) as one input, not both"},
        OptionsCase{{"--paired", "-", "r2", "-oa", "-ob"},
                    "count=1 (default) bytes files=#2#3 stdin paired output=#4+2 output=#5+2"},
        OptionsCase{{"--paired", "r1", "r2"},
                    "Option --paired writes two outputs (-o OUT1 -o OUT2), not 0"},
        OptionsCase{{"--paired", "r1", "r2", "-o", "a", "-o", "b", "-o", "c"},
                    "Option --paired writes two outputs (-o OUT1 -o OUT2), not 3"},
        OptionsCase{{"--paired", "r1", "r2", "-o", "a", "-o", "a"},
                    "Option --output names a twice"},
        OptionsCase{{"--paired", "--files0-from=list", "-o", "a", "-o", "b"},
                    "Options --paired and --files0-from cannot be used together"},
        OptionsCase{{"--paired", "-p", "0.5", "r1", "r2", "-o", "a", "-o", "b"},
                    "Options -p and --paired cannot be used together"},
        OptionsCase{{"--paired", "--shuffle", "r1", "r2", "-o", "a", "-o", "b"},
                    "Options --shuffle and --paired cannot be used together"},
        OptionsCase{{"--paired", "--split=1,1", "r1", "r2", "-o", "a", "-o", "b"},
                    "Options --paired and --split cannot be used together"},
        OptionsCase{{"--paired", "-w", "2", "r1", "r2", "-o", "a", "-o", "b"},
                    "Options -w and --paired cannot be used together"},
        OptionsCase{{"--paired", "--header", "r1", "r2", "-o", "a", "-o", "b"},
                    "Options --header and --paired cannot be used together"},
        OptionsCase{{"--paired", "-H", "r1", "r2", "-o", "a", "-o", "b"},
                    "Options --paired and --with-filename cannot be used together"},
        OptionsCase{{"--exact-split"}, "Option --exact-split needs --split"},
        OptionsCase{{"--key-field=1"}, "Option --key-field needs --split"},
        OptionsCase{{"--split=1,1", "-o", "a"}, "Option --split has 2 weights for 1 outputs (-o)"},
        OptionsCase{{"--split=1,1", "-o", "a", "-oa"}, "Option --output names a twice"},
        OptionsCase{{"--split=1,-1"}, "Bad weights for --split: 1,-1"},
        OptionsCase{{"--split=0,0"}, "Bad weights for --split: 0,0"},
        OptionsCase{{"--split=1,,1"}, "Bad weights for --split: 1,,1"},
        OptionsCase{{"--split=1,nan"}, "Bad weights for --split: 1,nan"},
        OptionsCase{{"--split=1,inf"}, "Bad weights for --split: 1,inf"},
        OptionsCase{{"--split=1", "-oa", "-n", "2"},
                    "Options -n and --split cannot be used together"},
        OptionsCase{{"--split=1", "-oa", "-w", "2"},
                    "Options -w and --split cannot be used together"},
        OptionsCase{{"--split=1", "-oa", "--inorder"},
                    "Options --split and --inorder cannot be used together"},
        OptionsCase{{"--split=1", "-oa", "--exact-split", "--key-field=1"},
                    "Options --exact-split and --key-field cannot be used together"},
        OptionsCase{{"--split=1", "-oa", "--key-field=user"},
                    "Field user is named by its name, which needs --header"},
        OptionsCase{{"-w", "price"}, "Field price is named by its name, which needs --header"},
        OptionsCase{{"-w", "0"}, "Bad field for -w: 0"},
        OptionsCase{{"--weight-field="}, "Bad field for --weight-field: "},
        OptionsCase{{"-w", "2", "-p", "0.5"}, "Options -p and -w cannot be used together"},
        OptionsCase{{"-u", "-w", "2"}, "Options -u and -w cannot be used together"},
        OptionsCase{{"-w", "2", "-d", "ab"}, "Bad delimiter (one byte) for -d: ab"}));

// The help is read on a terminal of 80 columns: no line reaches the last
// column, and print_line() adds the last LF.
TEST(UsageTest, EveryLineFitsInEightyColumns) {
  // Where the line being measured begins. After the loop it stands just past the last LF, or still
  // at 0 if the text has none.
  std::size_t start = 0;
  // Each turn measures the text up to the next LF, without the LF itself. For "ab\ncd" the first
  // turn finds end = 2 and a length of 2, then start becomes 3 and the search ends the loop.
  for (std::size_t end; (end = kUsage.find('\n', start)) != std::string_view::npos;
       start = end + 1) {
    // The limit is 79, counted in bytes, so a character of several bytes would count more than
    // once. The check goes on after a failure and prints the line, so that one run names all those
    // that are too long.
    EXPECT_LT(end - start, 80u) << kUsage.substr(start, end - start);
  }
  // The last line has no LF after it, so the loop does not reach it and it is measured here. In
  // "ab\ncd" that is 5 - 3 = 2.
  EXPECT_LT(kUsage.size() - start, 80u);
  // The check above would not notice a final LF, because the rest after it is an empty line of
  // length 0. With print_line() adding its own, the help would then end in a blank line.
  EXPECT_FALSE(kUsage.ends_with('\n'));
}

}  // namespace
}  // namespace tavrel
