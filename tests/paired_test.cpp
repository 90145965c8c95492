// --paired's sampler, sample_paired(): the records of one pair number from both
// inputs for a table of record cases, from files and from pipes; the
// distribution over pairs; the errors of inputs that do not pair up; and the
// outputs of sample_paired_to(), written whole or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "chi_square.h"
#include "pieced_stream.h"
#include "scratch_path.h"
#include "src/sample/paired.h"
#include "tavrel/sample.h"
#include "tavrel/seeded.h"

namespace tavrel {
namespace {

using testing::critical_value;
using testing::PiecedStream;
namespace fs = std::filesystem;

// Feeds sample_paired() and sample_paired_to() small inputs whose right answer is known and checks
// that what comes back at one index of both results belongs to one pair number. Inputs arrive
// either as scratch files or through an opener that hands out in-memory bytes a few at a time. A
// table of record cases drives the checks on pairing and on equality with sample_inputs(), a
// second table drives a chi-square test over many runs, and a third lists failures with their
// rendered errors. Tests that write to disk share one pattern: make a fresh folder, work in it,
// remove it at the end.
const PathChar kR1[] = {'r', '1', 0};
const PathChar kR2[] = {'r', '2', 0};
const PathChar* const kPaths[] = {kR1, kR2};
const std::string kNames[] = {"r1", "r2"};

// The two inputs as pipes give them, `piece` bytes a read.
class PairOpener final : public InputOpener {
 public:
  PairOpener(std::string first, std::string second, std::size_t piece)
      : first_(std::move(first)), second_(std::move(second)), piece_(piece) {}
  std::expected<Input, IoError> open(const PathChar* path) override {
    // The path is compared by address, not by its letters, so callers must pass kPaths itself; any
    // pointer other than kR1 gets the second input. The stored strings are not moved from, so one
    // opener can serve many calls, as the distribution test needs.
    return Input(std::make_unique<PiecedStream>(path == kR1 ? first_ : second_, piece_));
  }

 private:
  std::string first_;
  std::string second_;
  std::size_t piece_;
};

// A folder of the test's own, made afresh.
fs::path scratch_dir() {
  // A test that stops at an ASSERT returns before its own closing remove_all(), so whatever is at
  // the path is cleared before the folder is made.
  const fs::path dir = testing::scratch_path("tavrel-paired-");
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Binary mode keeps CR LF bytes as they are on every platform. A file that cannot be opened reads
// as an empty string, so a test that cares whether a file exists must ask that separately.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Copies each line into a string of its own, so that a whole result can be compared with a vector
// of expected strings.
std::vector<std::string> strings(const Lines& lines) {
  std::vector<std::string> out;
  for (std::string_view line : lines) out.emplace_back(line);
  return out;
}

// One row of the pairing table. Entry i of both record lists is pair i, so the lists must be
// equally long: the tests take the number of pairs from the first and index the second with a
// position found in the first. Records within first_records must also differ from one another,
// since a pick is traced to its number by its text.
struct PairedCase {
  std::string name;
  std::string first;
  std::string second;
  bool fastq = false;
  char terminator = '\n';
  // The records of each input as the sampler gives them, in input order.
  std::vector<std::string> first_records;
  std::vector<std::string> second_records;
};

// Items holding NULs need the explicit lengths, as a plain literal would end at its first NUL. The
// length 11 stops after the 3 of "x3", so that the last item has no terminator, like the last one
// of the second input. An empty line counts as a record, and the expected FASTQ records have LF
// between their lines even where the input has CR LF.
const PairedCase kPairedCases[] = {
    {"lines, CR LF and a last line without LF",
     "a1\na2\na3\na4\n",
     "b1\r\nb2\r\n\r\nb4",
     false,
     '\n',
     {"a1", "a2", "a3", "a4"},
     {"b1", "b2", "", "b4"}},
    {"NUL items holding LFs and CRs",
     std::string("x\n1\0x\r\n2\0x3\0", 11),
     std::string("y1\0\ny2\0y3", 9),
     false,
     '\0',
     {"x\n1", "x\r\n2", "x3"},
     {"y1", "\ny2", "y3"}},
    {"FASTQ with @ and + opening quality lines",
     "@r1/1\nAC\n+\n@+\n@r2/1\nGGG\n+r2\n+@@\n@r3/1\nT\n+\n@\n",
     "@r1/2\nTTA\n+\n+@I\n@r2/2\nC\n+\n@\n@r3/2\nGA\n+r3\n@@",
     true,
     '\n',
     {"@r1/1\nAC\n+\n@+", "@r2/1\nGGG\n+r2\n+@@", "@r3/1\nT\n+\n@"},
     {"@r1/2\nTTA\n+\n+@I", "@r2/2\nC\n+\n@", "@r3/2\nGA\n+r3\n@@"}},
    {"FASTQ in CR LF",
     "@p1\r\nACG\r\n+\r\nIII\r\n@p2\r\nA\r\n+\r\nI\r\n",
     "@q1\r\nTT\r\n+\r\nJJ\r\n@q2\r\nCCCC\r\n+\r\nJJJJ\r\n",
     true,
     '\n',
     {"@p1\nACG\n+\nIII", "@p2\nA\n+\nI"},
     {"@q1\nTT\n+\nJJ", "@q2\nCCCC\n+\nJJJJ"}},
};

class Paired : public ::testing::TestWithParam<PairedCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, Paired, ::testing::ValuesIn(kPairedCases), [](const auto& info) {
  std::string name = info.param.name;
  // GoogleTest does not take spaces or punctuation in a parameter's name, so "FASTQ in CR LF"
  // becomes "FASTQ_in_CR_LF". Two cases must still differ after this, or their tests would share a
  // name. The cast is needed because std::isalnum is undefined for negative char values.
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

// Every pick is a record of both inputs of one number, as many as asked (or
// every pair once), from files and from pipes of any piece size.
TEST_P(Paired, BothInputsGiveTheRecordsOfOneNumber) {
  const PairedCase& c = GetParam();
  const std::size_t n = c.first_records.size();
  const fs::path dir = scratch_dir();
  // Each temporary stream is closed at the end of its statement, so the bytes are on disk before
  // the sampler opens the file.
  std::ofstream(dir / "r1", std::ios::binary) << c.first;
  std::ofstream(dir / "r2", std::ios::binary) << c.second;
  // The paths are kept in named variables because the array below holds only pointers into them.
  const fs::path r1 = dir / "r1";
  const fs::path r2 = dir / "r2";
  const PathChar* const files[] = {r1.c_str(), r2.c_str()};
  for (const std::size_t piece :
       {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
    // The last count asks for more than there is: with 3 pairs it is 6, which gives 6 picks with
    // replacement and 3 without.
    for (const std::uint64_t count : {std::uint64_t{1}, std::uint64_t{2}, n, n + 3}) {
      for (const bool replace : {false, true}) {
        for (std::uint64_t seed = 1; seed <= 20; ++seed) {
          SCOPED_TRACE("piece " + std::to_string(piece) + " count " + std::to_string(count) +
                       (replace ? " -r" : "") + " seed " + std::to_string(seed));
          // A fresh generator for each combination makes a failure repeatable from the seed in the
          // trace alone.
          SeededGenerator generator(seed);
          PairOpener pipes(c.first, c.second, piece);
          const PairedRequest request{
              .count = count, .replace = replace, .fastq = c.fastq, .terminator = c.terminator};
          // Piece 0: the files themselves, through the plain opener.
          auto sampled = piece == 0 ? sample_paired(files, kNames, request, generator)
                                    : sample_paired(kPaths, kNames, request, generator, pipes);
          ASSERT_TRUE(sampled.has_value()) << render(sampled.error().error);
          EXPECT_EQ(sampled->pairs, n);
          const std::vector<std::string> first = strings(sampled->first);
          const std::vector<std::string> second = strings(sampled->second);
          ASSERT_EQ(first.size(), replace ? count : std::min<std::uint64_t>(count, n));
          ASSERT_EQ(second.size(), first.size());
          std::set<std::size_t> numbers;
          for (std::size_t i = 0; i < first.size(); ++i) {
            // The position of the text in the expected list is the pair's number, and the second
            // record must then be the one at that same position.
            const auto at = std::find(c.first_records.begin(), c.first_records.end(), first[i]);
            ASSERT_NE(at, c.first_records.end()) << first[i];
            const auto number = static_cast<std::size_t>(at - c.first_records.begin());
            EXPECT_EQ(second[i], c.second_records[number]);
            numbers.insert(number);
          }
          // As many different numbers as picks means that no pair came twice. Where the count
          // reaches n, it also means that every pair came.
          if (!replace) {
            EXPECT_EQ(numbers.size(), first.size());
          }
        }
      }
    }
  }
  fs::remove_all(dir);
}

// One opener of a single input as a pipe gives it, for sample_inputs().
class OnePipe final : public InputOpener {
 public:
  OnePipe(std::string bytes, std::size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  // The path is ignored: whatever is asked for, the one input is given from its start.
  std::expected<Input, IoError> open(const PathChar*) override {
    return Input(std::make_unique<PiecedStream>(bytes_, piece_));
  }

 private:
  std::string bytes_;
  std::size_t piece_;
};

// The pairs' draws are those of -u over R1 read as a pipe: for a seed, the
// first records are the ones sample_inputs() picks uniformly from R1's
// stream, so that a seed gives the same pairs wherever it gives those lines.
TEST_P(Paired, FirstRecordsAreTheUniformPicksOfR1AsAStream) {
  const PairedCase& c = GetParam();
  const std::size_t n = c.first_records.size();
  // n + 1 covers a request larger than the input, where both samplers must still agree.
  for (const std::uint64_t count : {std::uint64_t{1}, std::uint64_t{2}, n + 1}) {
    for (const bool replace : {false, true}) {
      for (const bool in_order : {false, true}) {
        for (std::uint64_t seed = 1; seed <= 10; ++seed) {
          SCOPED_TRACE("count " + std::to_string(count) + (replace ? " -r" : "") +
                       (in_order ? " --inorder" : "") + " seed " + std::to_string(seed));
          // Each sampler gets its own generator of the same seed. With one shared between them,
          // the second call would go on from where the first stopped drawing and the picks could
          // not be compared.
          SeededGenerator paired_generator(seed);
          PairOpener pipes(c.first, c.second, 2);
          auto paired = sample_paired(kPaths, kNames,
                                      {.count = count,
                                       .replace = replace,
                                       .fastq = c.fastq,
                                       .terminator = c.terminator,
                                       .in_order = in_order},
                                      paired_generator, pipes);
          ASSERT_TRUE(paired.has_value()) << render(paired.error().error);
          SeededGenerator one_generator(seed);
          // The pieces are 5 bytes here and 2 for the pairs, so the agreement cannot come from the
          // two streams being split alike.
          OnePipe one(c.first, 5);
          const PathChar* const path[] = {kR1};
          auto alone = sample_inputs(path,
                                     {.sample = {.count = count,
                                                 .weighting = Weighting::kUniform,
                                                 .replace = replace,
                                                 .terminator = c.terminator},
                                      .in_order = in_order,
                                      .fastq = c.fastq},
                                     one_generator, nullptr, one);
          ASSERT_TRUE(alone.has_value()) << render(alone.error().error);
          // The vectors are compared in order, so the sequence of the picks has to match as well
          // as the set of them.
          EXPECT_EQ(strings(paired->first), strings(alone->lines));
        }
      }
    }
  }
}

// One request whose outcomes are counted. Pair numbers are written as single digits in the
// outcome's key, so the population must stay at ten pairs or fewer.
struct DistributionCase {
  std::uint64_t count;
  bool replace;
  bool pipe;
};

class PairedDistribution : public ::testing::TestWithParam<DistributionCase> {};

// The possible outcomes are 5, 20, 25, 20 and 125 in turn. The last case has the fewest draws for
// each: 8000 runs over 125 outcomes expect 64 apiece.
INSTANTIATE_TEST_SUITE_P(Cases, PairedDistribution,
                         ::testing::Values(DistributionCase{1, false, true},
                                           DistributionCase{2, false, true},
                                           DistributionCase{2, true, true},
                                           DistributionCase{2, false, false},
                                           DistributionCase{3, true, false}));

// Each ordered draw of pair numbers is as likely as any other: 1/5 for one
// pick of 5 pairs, 1/20 for two distinct ones, 1/25 for two with replacement,
// whatever the records' lengths (every pair counts alike).
TEST_P(PairedDistribution, EveryOrderedDrawOfPairsIsAsLikely) {
  const DistributionCase& c = GetParam();
  // The lengths run from 1 to 24 bytes here and to 30 in the second input, so a draw that favoured
  // long or short records would show as a skew. The lines differ from one another, which lets a
  // pick be traced to its number.
  const std::vector<std::string> first = {"a", "bbbbbbbbbbbbbbbbbbbbbbbb", "c", "dddddddddd", "e"};
  const std::vector<std::string> second = {"1", "2", "333333333333333333333333333333", "4", "5"};
  std::string r1;
  std::string r2;
  for (const std::string& line : first) r1 += line + "\n";
  for (const std::string& line : second) r2 += line + "\n";
  const fs::path dir = scratch_dir();
  std::ofstream(dir / "r1", std::ios::binary) << r1;
  std::ofstream(dir / "r2", std::ios::binary) << r2;
  const fs::path p1 = dir / "r1";
  const fs::path p2 = dir / "r2";
  const PathChar* const files[] = {p1.c_str(), p2.c_str()};
  PairOpener pipes(r1, r2, 2);
  // One generator serves all the runs. Made anew from the seed inside the loop, it would give the
  // same outcome every time.
  SeededGenerator generator(20270104);
  const int runs = c.pipe ? 40000 : 8000;
  std::map<std::string, int> seen;
  for (int run = 0; run < runs; ++run) {
    const PairedRequest request{.count = c.count, .replace = c.replace};
    auto sampled = c.pipe ? sample_paired(kPaths, kNames, request, generator, pipes)
                          : sample_paired(files, kNames, request, generator);
    ASSERT_TRUE(sampled.has_value()) << render(sampled.error().error);
    std::string outcome;
    for (std::size_t i = 0; i < sampled->first.size(); ++i) {
      // A record that is not found gives 5, the size of the list, and the check below stops the
      // test before that is used as an index.
      const auto number = static_cast<std::size_t>(
          std::find(first.begin(), first.end(), sampled->first[i]) - first.begin());
      ASSERT_LT(number, first.size());
      ASSERT_EQ(sampled->second[i], second[number]);
      // The digits are joined in the order of the picks, so pair 3 then pair 0 is "30" and counts
      // apart from "03".
      outcome += std::to_string(number);
    }
    ++seen[outcome];
  }
  fs::remove_all(dir);
  std::size_t outcomes = 1;
  // Two picks without replacement give 5 * 4 = 20 ordered outcomes, and three with replacement
  // give 5 * 5 * 5 = 125.
  for (std::uint64_t i = 0; i < c.count; ++i) outcomes *= c.replace ? 5 : 5 - i;
  // The sum below runs only over outcomes that were seen, so one that never came would add nothing
  // to it. This check is what catches such an outcome.
  EXPECT_EQ(seen.size(), outcomes);
  const double expected = static_cast<double>(runs) / static_cast<double>(outcomes);
  double chi_square = 0;
  for (const auto& [outcome, times] : seen) {
    chi_square += (times - expected) * (times - expected) / expected;
  }
  // The counts must add up to the number of runs, which leaves one degree of freedom fewer than
  // there are outcomes.
  EXPECT_LT(chi_square, critical_value(static_cast<double>(outcomes - 1)));
}

TEST(PairedOrder, InOrderGivesThePairsByNumber) {
  std::string r1;
  std::string r2;
  // Starting at 100 gives every number three digits, so sorting the lines as text is the same as
  // sorting them by number: "a100" to "a149".
  for (int i = 0; i < 50; ++i) {
    r1 += "a" + std::to_string(100 + i) + "\n";
    r2 += "b" + std::to_string(100 + i) + "\n";
  }
  for (std::uint64_t seed = 1; seed <= 10; ++seed) {
    SeededGenerator generator(seed);
    PairOpener pipes(r1, r2, 7);
    auto sampled = sample_paired(kPaths, kNames, {.count = 12, .in_order = true}, generator, pipes);
    ASSERT_TRUE(sampled.has_value()) << render(sampled.error().error);
    const std::vector<std::string> first = strings(sampled->first);
    ASSERT_EQ(first.size(), 12u);
    EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
    for (std::size_t i = 0; i < first.size(); ++i) {
      // Dropping the leading letter leaves the number, so "a107" must stand beside "b107".
      EXPECT_EQ(sampled->second[i], "b" + first[i].substr(1));
    }
  }
}

// Past the 16 MiB of records after which the arenas are made compact again,
// every pair picked is still the records of one number, each whole.
TEST(PairedOrder, RecordsMovedByCompactionsStayPaired) {
  std::string r1;
  std::string r2;
  // The fill alone comes to 60000 * 600 = 36,000,000 bytes in the first input and 30,000,000 in
  // the second, each well beyond 16 MiB.
  constexpr int kPairs = 60000;
  for (int i = 0; i < kPairs; ++i) {
    const std::string n = std::to_string(i);
    // The number stands at both ends and the fill letter follows from it, so record 27 is
    // "27bb...b27". A record cut short, shifted or joined from two others no longer fits that
    // form.
    r1 += n + std::string(600, static_cast<char>('a' + i % 26)) + n + "\n";
    r2 += n + std::string(500, static_cast<char>('A' + i % 26)) + n + "\n";
  }
  for (const bool replace : {false, true}) {
    SeededGenerator generator(11);
    PairOpener pipes(r1, r2, 1 << 20);
    auto sampled =
        sample_paired(kPaths, kNames, {.count = 10000, .replace = replace}, generator, pipes);
    ASSERT_TRUE(sampled.has_value()) << render(sampled.error().error);
    ASSERT_EQ(sampled->first.size(), 10000u);
    std::set<std::string> distinct;
    for (std::size_t i = 0; i < sampled->first.size(); ++i) {
      const std::string first(sampled->first[i]);
      const std::string second(sampled->second[i]);
      // std::stoi stops at the first letter, so this reads just the leading number.
      const int number = std::stoi(first);
      ASSERT_EQ(first, std::to_string(number) +
                           std::string(600, static_cast<char>('a' + number % 26)) +
                           std::to_string(number));
      // The number comes from the first record, so a second record that is whole but belongs to
      // another pair fails here too.
      ASSERT_EQ(second, std::to_string(number) +
                            std::string(500, static_cast<char>('A' + number % 26)) +
                            std::to_string(number));
      distinct.insert(first);
    }
    // Each record holds its own number, so equal text would mean the same pair picked twice. With
    // replacement that is allowed.
    if (!replace) {
      EXPECT_EQ(distinct.size(), 10000u);
    }
  }
}

// A record longer than the reader's buffer (1 MiB) grows it, whole, in
// either input, a FASTQ record too.
TEST(PairedOrder, RecordsLongerThanTheBufferAreWhole) {
  // 3 MiB is three times the buffer, so growing it once by a little is not enough.
  const std::string long_line(3 << 20, 'x');
  const std::string long_sequence((2 << 20) + 7, 'A');
  // The quality has to be as long as the sequence, or the record would be refused as malformed.
  const std::string long_quality(long_sequence.size(), 'I');
  struct Long {
    std::string first;
    std::string second;
    bool fastq;
    std::vector<std::string> first_records;
    std::vector<std::string> second_records;
  };
  // The long record falls in a different pair in each input: pairs 1 and 2 for the lines, counted
  // from 0, and pairs 1 and 0 for FASTQ. One input's long record is thus matched with a short one
  // of the other. The long last line of the second input also ends without LF.
  const Long cases[] = {
      {"a\n" + long_line + "\nc\n",
       "1\n2\n" + long_line + "3",
       false,
       {"a", long_line, "c"},
       {"1", "2", long_line + "3"}},
      {"@r1\nAC\n+\nII\n@r2\n" + long_sequence + "\n+\n" + long_quality + "\n",
       "@s1\n" + long_sequence + "\n+\n" + long_quality + "\n@s2\nG\n+\nI\n",
       true,
       {"@r1\nAC\n+\nII", "@r2\n" + long_sequence + "\n+\n" + long_quality},
       {"@s1\n" + long_sequence + "\n+\n" + long_quality, "@s2\nG\n+\nI"}},
  };
  for (const Long& c : cases) {
    SeededGenerator generator(5);
    PairOpener pipes(c.first, c.second, 65536);
    // Asking for 9 of 2 or 3 pairs without replacement takes every one, and in input order the
    // result can be compared with the full lists.
    auto sampled = sample_paired(kPaths, kNames, {.count = 9, .fastq = c.fastq, .in_order = true},
                                 generator, pipes);
    ASSERT_TRUE(sampled.has_value()) << render(sampled.error().error);
    EXPECT_EQ(strings(sampled->first), c.first_records);
    EXPECT_EQ(strings(sampled->second), c.second_records);
  }
}

// One failing request and the exact error it must give. The input is 0 for r1 and 1 for r2, and is
// empty where the failure belongs to neither alone, as with unequal counts.
struct FailureCase {
  std::string name;
  std::string first;
  std::string second;
  bool fastq;
  char terminator;
  std::uint64_t count;
  std::optional<std::size_t> input;  // the input the failure is about
  std::string error;                 // as rendered
};

// The byte offsets in the messages follow from the records: "@a\nAC\n+\nII\n" is 3 + 3 + 2 + 3 =
// 11 bytes, so the second record starts at 11. With the sequence "ACG" its quality line starts at
// 11 + 3 + 4 + 2 = 20. The line that is not UTF-8 is an error of a picked line, so that case asks
// for 5 of 2 pairs to be sure of picking it. The noun in a count message follows the request:
// lines, items for a NUL terminator, or records for FASTQ.
const FailureCase kFailureCases[] = {
    {"R1 longer, read to its end", "1\n2\n3\n4\n5\n", "1\n2\n", false, '\n', 1, std::nullopt,
     "Custom { kind: InvalidData, error: \"The paired inputs hold different numbers of lines: r1 "
     "holds 5 and r2 holds 2\" }"},
    {"R2 longer", "1\n", "1\n2\n3", false, '\n', 9, std::nullopt,
     "Custom { kind: InvalidData, error: \"The paired inputs hold different numbers of lines: r1 "
     "holds 1 and r2 holds 3\" }"},
    {"one input empty", "", std::string("a\0b\0", 4), false, '\0', 1, std::nullopt,
     "Custom { kind: InvalidData, error: \"The paired inputs hold different numbers of items: r1 "
     "holds 0 and r2 holds 2\" }"},
    {"FASTQ records", "@a\nAC\n+\nII\n@b\nAC\n+\nII\n", "@a\nAC\n+\nII\n", true, '\n', 1,
     std::nullopt,
     "Custom { kind: InvalidData, error: \"The paired inputs hold different numbers of records: "
     "r1 holds 2 and r2 holds 1\" }"},
    {"a malformed record in R2", "@a\nAC\n+\nII\n@b\nACG\n+\nIII\n",
     "@a\nAC\n+\nII\n@b\nACG\n+\nII\n", true, '\n', 1, 1,
     "Custom { kind: InvalidData, error: \"The FASTQ record starting at byte: 11 is malformed: its "
     "quality line at byte: 20 holds 2 bytes and its sequence 3\" }"},
    {"R2 ends inside a record", "@a\nAC\n+\nII\n@b\nAC\n+\nII\n", "@a\nAC\n+\nII\n@b\nAC\n", true,
     '\n', 1, 1,
     "Custom { kind: InvalidData, error: \"The FASTQ record starting at byte: 11 is malformed: the "
     "input ends inside it\" }"},
    {"a malformed record in the longer input's rest", "@a\nAC\n+\nII\n@b\nAC\nII\nII\n",
     "@a\nAC\n+\nII\n", true, '\n', 1, 0,
     "Custom { kind: InvalidData, error: \"The FASTQ record starting at byte: 11 is malformed: its "
     "line at byte: 17 does not start with +\" }"},
    {"a line picked in R2 that is not UTF-8", "a\nb\n", "a\n\xff\n", false, '\n', 5, 1,
     "Custom { kind: Other, error: \"The line starting at byte: 2 and ending at byte: 3 is not "
     "valid UTF-8. Conversion error: invalid utf-8 sequence of 1 bytes from index 0\" }"},
    {"picks with replacement of no pairs", "", "", false, '\n', 3, std::nullopt,
     "Custom { kind: UnexpectedEof, error: \"No lines to pick from\" }"},
};

class PairedFailure : public ::testing::TestWithParam<FailureCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, PairedFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) {
                           // This changes a copy; the case keeps its name as written, which the
                           // test body reads.
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// The failure, and outputs left as they were: one that was there keeps its
// bytes, one that was not is not made.
TEST_P(PairedFailure, IsOneErrorAndLeavesTheOutputsAsTheyWere) {
  const FailureCase& c = GetParam();
  const fs::path dir = scratch_dir();
  // Only the first output exists beforehand, so one folder shows both sides: a file to be kept and
  // a file not to be made.
  std::ofstream(dir / "out1", std::ios::binary) << "before\n";
  const fs::path out1 = dir / "out1";
  const fs::path out2 = dir / "out2";
  const PathChar* const outputs[] = {out1.c_str(), out2.c_str()};
  // One byte a read splits every record, while 1000 is more than any of these inputs holds. The
  // folder is not reset in between, so the second round also starts from what the first left
  // behind.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{1000}}) {
    SeededGenerator generator(7);
    PairOpener pipes(c.first, c.second, piece);
    // Replacement is switched on by the start of the case's name, so renaming that case would
    // change what it asks for.
    const PairedRequest request{.count = c.count,
                                .replace = c.name.starts_with("picks with replacement"),
                                .fastq = c.fastq,
                                .terminator = c.terminator};
    auto written = sample_paired_to(kPaths, kNames, outputs, request, generator, pipes);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(render(written.error().error), c.error);
    EXPECT_EQ(written.error().input, c.input);
    EXPECT_EQ(slurp(out1), "before\n");
    EXPECT_FALSE(fs::exists(out2));
    // The one entry is out1. A count of the folder also catches a temporary file left beside the
    // outputs, which the two checks above would miss.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  }
  fs::remove_all(dir);
}

// The outputs hold the records of the pairs, in the same order, each ended
// as the input's records are; an output that was there is replaced.
TEST(PairedOutputs, HoldThePairsInTheSameOrder) {
  const fs::path dir = scratch_dir();
  std::ofstream(dir / "out1", std::ios::binary) << "before\n";
  const fs::path out1 = dir / "out1";
  const fs::path out2 = dir / "out2";
  const PathChar* const outputs[] = {out1.c_str(), out2.c_str()};
  std::string r1;
  std::string r2;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    // The first input ends its lines with LF and the second with CR LF, yet both outputs are
    // expected with LF alone.
    r1 += "@read" + n + "/1\nACGT\n+\nIIII\n";
    r2 += "@read" + n + "/2\r\nTT\r\n+\r\nJJ\r\n";
  }
  // 1000 is more than the 300 pairs, so the second round writes all of them, over the 40 records
  // that the first round left in the same files.
  for (const std::uint64_t count : {std::uint64_t{40}, std::uint64_t{1000}}) {
    SeededGenerator generator(count);
    PairOpener pipes(r1, r2, 5);
    auto written = sample_paired_to(kPaths, kNames, outputs, {.count = count, .fastq = true},
                                    generator, pipes);
    ASSERT_TRUE(written.has_value()) << render(written.error().error);
    const std::string got1 = slurp(out1);
    const std::string got2 = slurp(out2);
    std::string expected1;
    std::string expected2;
    // The expected bytes are built from the records the call returned, which ties the files to the
    // result. The header check further down ties both to the inputs.
    for (std::size_t i = 0; i < written->first.size(); ++i) {
      expected1 += std::string(written->first[i]) + "\n";
      expected2 += std::string(written->second[i]) + "\n";
    }
    EXPECT_EQ(got1, expected1);
    EXPECT_EQ(got2, expected2);
    // The headers, line by line, name the same reads.
    std::istringstream lines1(got1);
    std::istringstream lines2(got2);
    std::string a;
    std::string b;
    std::size_t records = 0;
    for (std::size_t line = 0; std::getline(lines1, a) && std::getline(lines2, b); ++line) {
      if (line % 4 != 0) continue;
      ++records;
      // Without the last two characters "@read17/1" and "@read17/2" are both "@read17", which is
      // what makes them one pair.
      EXPECT_EQ(a.substr(0, a.size() - 2), b.substr(0, b.size() - 2));
      EXPECT_EQ(a.substr(a.size() - 2), "/1");
      EXPECT_EQ(b.substr(b.size() - 2), "/2");
    }
    // The loop above checks nothing if the outputs are empty, so the number of headers is checked
    // too: 40 in the first round and 300 in the second.
    EXPECT_EQ(records, std::min<std::uint64_t>(count, 300));
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tavrel
