// Items ended by NUL rather than LF (find -print0, sort -z): the items each way
// of sampling gives from a table of record cases, their distribution over a
// file and a stream for both weightings, the count of NULs passed over in
// bulk, and each line kept with a probability.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "chi_square.h"
#include "memory_file.h"
#include "pieced_stream.h"
#include "scratch_path.h"
#include "src/sample/line_feeds.h"
#include "src/sample/samplers.h"
#include "tavrel/sample.h"
#include "tavrel/seeded.h"
#include "tavrel/tavrel.h"

namespace tavrel {
namespace {

using testing::critical_value;

using testing::MemoryFile;
using namespace std::string_literals;

// A file of the test's own, apart from those of the tests run beside it.
std::filesystem::path scratch_file() { return testing::scratch_path("tavrel-records-"); }

using testing::PiecedStream;
// The bytes a stream of the tests delivers a read, so that items span reads.
constexpr std::size_t kPiece = 3;

// Where the items come from: probing a file, a file whose probing has one
// try in all (so that its picks end in the pass), or a stream.
enum class Source { kProbe, kFallback, kStream };

std::vector<std::string> take(Source source, const std::string& bytes, const SampleRequest& request,
                              Draws& draws) {
  Lines lines;
  SampleStats stats;
  if (source == Source::kStream) {
    PiecedStream stream(bytes, kPiece);
    lines = sample_stream(stream, request, draws, stats).value();
  } else {
    Tavrel reader =
        Tavrel::from_file(std::make_unique<MemoryFile>(bytes), {}, {}, request.terminator).value();
    const ProbePolicy policy{.page_size = source == Source::kFallback ? std::uint64_t{1} << 40 : 1};
    lines = sample_file(reader, request, draws, policy, stats).value();
  }
  std::vector<std::string> items;
  for (std::string_view line : lines) items.emplace_back(line);
  return items;
}

struct RecordCase {
  std::string name;
  std::string bytes;
  std::vector<std::string> items;  // every item, in file order
};

// Names hold LFs, CRs and bytes that are not UTF-8: none is cut, mangled or refused.
const RecordCase kRecordCases[] = {
    {"embedded line feeds", "one\nline\0two\n\0\nthree\0"s, {"one\nline", "two\n", "\nthree"}},
    {"last without a NUL", "a\0b\0last"s, {"a", "b", "last"}},
    {"empty items", "\0x\0\0"s, {"", "x", ""}},
    {"CR kept", "dos\r\0\r\0crlf\r\n\0"s, {"dos\r", "\r", "crlf\r\n"}},
    {"not UTF-8", "\xff\xfe\0caf\xe9\0\xc3"s, {"\xff\xfe", "caf\xe9", "\xc3"}},
    {"only line feeds", "\n\n\n"s, {"\n\n\n"}},
};

class Records : public ::testing::TestWithParam<RecordCase> {};

// Asked for more items than there are, every way gives every item once; and
// each kept with probability 1, in file order.
TEST_P(Records, EveryWayGivesTheItemsWhole) {
  const RecordCase& c = GetParam();
  std::vector<std::string> sorted = c.items;
  std::sort(sorted.begin(), sorted.end());
  SeededGenerator generator(40);
  GeneratorDraws draws(generator);
  for (Source source : {Source::kProbe, Source::kFallback, Source::kStream}) {
    for (Weighting weighting : {Weighting::kBytes, Weighting::kUniform}) {
      SCOPED_TRACE(::testing::Message()
                   << static_cast<int>(source) << " " << static_cast<int>(weighting));
      std::vector<std::string> got =
          take(source, c.bytes, {.count = 100, .weighting = weighting, .terminator = '\0'}, draws);
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, sorted);
      // With replacement every pick is one of the items.
      for (const std::string& item : take(
               source, c.bytes,
               {.count = 20, .weighting = weighting, .replace = true, .terminator = '\0'}, draws)) {
        EXPECT_TRUE(std::binary_search(sorted.begin(), sorted.end(), item)) << item;
      }
    }
  }
  class Taken final : public LineSink {
   public:
    std::expected<void, IoError> take(std::string_view line, std::size_t) override {
      items.emplace_back(line);
      return {};
    }
    std::vector<std::string> items;
  } taken;
  const std::filesystem::path path = scratch_file();
  std::ofstream(path, std::ios::binary) << c.bytes;
  const PathChar* paths[] = {path.c_str()};
  ASSERT_TRUE(keep_each(paths, {.probability = 1, .terminator = '\0'}, generator, taken));
  std::filesystem::remove(path);
  EXPECT_EQ(taken.items, c.items);
}

INSTANTIATE_TEST_SUITE_P(Nul, Records, ::testing::ValuesIn(kRecordCases), [](const auto& info) {
  std::string name = info.param.name;
  std::replace(name.begin(), name.end(), ' ', '_');
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

// Items of skewed lengths, one with LFs, one with a CR, an empty one and a
// last one without a NUL: their weights are their bytes with the NUL.
const std::vector<std::string> kItems = {"a\nb", "cccccccc", "", "dd\r", "\neeeeeeeeeeeeeeeee",
                                         "f"};

std::string nul_file() {
  std::string bytes;
  for (std::size_t i = 0; i < kItems.size(); ++i) {
    bytes += kItems[i];
    if (i + 1 < kItems.size()) bytes += '\0';
  }
  return bytes;
}

// The exact probability of every ordered outcome of `request.count` (1 or 2) picks.
std::map<std::string, double> expected_outcomes(const SampleRequest& request) {
  auto weight = [&](std::size_t i) {
    if (request.weighting == Weighting::kUniform) return 1.0;
    return static_cast<double>(kItems[i].size() + (i + 1 < kItems.size() ? 1 : 0));
  };
  double total = 0;
  for (std::size_t i = 0; i < kItems.size(); ++i) total += weight(i);
  std::map<std::string, double> p;
  for (std::size_t i = 0; i < kItems.size(); ++i) {
    const double first = weight(i) / total;
    if (request.count == 1) {
      p[kItems[i] + "|"] = first;
      continue;
    }
    for (std::size_t j = 0; j < kItems.size(); ++j) {
      if (!request.replace && i == j) continue;
      const double second = request.replace ? weight(j) / total : weight(j) / (total - weight(i));
      p[kItems[i] + "|" + kItems[j] + "|"] = first * second;
    }
  }
  return p;
}

struct DistributionCase {
  Source source;
  SampleRequest request;
};

class NulDistribution : public ::testing::TestWithParam<DistributionCase> {};

TEST_P(NulDistribution, MatchesTheExactProbabilities) {
  const DistributionCase& c = GetParam();
  const std::string bytes = nul_file();
  const std::map<std::string, double> p = expected_outcomes(c.request);
  SeededGenerator generator(20270104);
  GeneratorDraws draws(generator);
  constexpr int kRuns = 20000;
  std::map<std::string, int> seen;
  for (int run = 0; run < kRuns; ++run) {
    std::string outcome;
    for (const std::string& item : take(c.source, bytes, c.request, draws)) outcome += item + "|";
    ++seen[outcome];
  }
  double chi_square = 0;
  for (const auto& [outcome, probability] : p) {
    const double expected = kRuns * probability;
    chi_square += (seen[outcome] - expected) * (seen[outcome] - expected) / expected;
  }
  EXPECT_EQ(seen.size(), p.size()) << "an outcome that cannot happen happened";
  EXPECT_LT(chi_square, critical_value(static_cast<double>(p.size() - 1)));
}

std::vector<DistributionCase> distribution_cases() {
  std::vector<DistributionCase> cases;
  for (Source source : {Source::kProbe, Source::kFallback, Source::kStream}) {
    for (Weighting weighting : {Weighting::kBytes, Weighting::kUniform}) {
      cases.push_back({source, {.count = 1, .weighting = weighting, .terminator = '\0'}});
      cases.push_back({source, {.count = 2, .weighting = weighting, .terminator = '\0'}});
      cases.push_back(
          {source, {.count = 2, .weighting = weighting, .replace = true, .terminator = '\0'}});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Sample, NulDistribution, ::testing::ValuesIn(distribution_cases()));

// The NULs passed over in bulk are counted as one byte at a time counts them,
// LFs among them counting for nothing, about the 64 bytes taken at once.
TEST(NulItems, PassedOverInBulkAsOneByteAtATime) {
  SeededGenerator generator(41);
  std::string bytes;
  while (bytes.size() < 20000) {
    const auto length = static_cast<std::size_t>(generator.next() % 90);
    bytes += std::string(length, generator.next() % 2 ? 'x' : '\n');
    bytes += '\0';
  }
  std::vector<std::size_t> nuls;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\0') nuls.push_back(i);
  }
  for (std::uint64_t most : {std::uint64_t{1}, std::uint64_t{5}, std::uint64_t{nuls.size() / 2},
                             std::uint64_t{nuls.size()}, ~std::uint64_t{0}}) {
    SCOPED_TRACE(most);
    const PassedLines passed =
        pass_line_feeds(bytes.data(), bytes.data() + bytes.size(), most, '\0');
    const std::uint64_t want = std::min<std::uint64_t>(most, nuls.size());
    EXPECT_EQ(passed.lines, want);
    EXPECT_EQ(passed.after - bytes.data(), static_cast<std::ptrdiff_t>(nuls[want - 1] + 1));
  }
}

// Each item kept with a probability over many 512-byte chunks of NULs and
// LFs: the kept ones are whole items in file order, as many as the binomial
// law allows.
TEST(NulItems, KeptWithAProbabilityAreWholeItemsInOrder) {
  std::string bytes;
  constexpr int kCount = 20000;
  for (int i = 0; i < kCount; ++i) bytes += "item\n" + std::to_string(i) + "\n" + '\0';
  const std::filesystem::path path = scratch_file();
  std::ofstream(path, std::ios::binary) << bytes;
  class Numbers final : public LineSink {
   public:
    std::expected<void, IoError> take(std::string_view line, std::size_t) override {
      EXPECT_TRUE(line.starts_with("item\n") && line.ends_with("\n")) << line;
      numbers.push_back(std::stoi(std::string(line.substr(5))));
      return {};
    }
    std::vector<int> numbers;
  } kept;
  SeededGenerator generator(42);
  const PathChar* paths[] = {path.c_str()};
  ASSERT_TRUE(keep_each(paths, {.probability = 0.3, .terminator = '\0'}, generator, kept));
  std::filesystem::remove(path);
  EXPECT_TRUE(std::is_sorted(kept.numbers.begin(), kept.numbers.end()));
  EXPECT_EQ(std::adjacent_find(kept.numbers.begin(), kept.numbers.end()), kept.numbers.end());
  const double sd = std::sqrt(kCount * 0.3 * 0.7);
  EXPECT_NEAR(static_cast<double>(kept.numbers.size()), kCount * 0.3, 5 * sd);
  EXPECT_LT(kept.numbers.back(), kCount);
}

// An item rewritten between its searches and its read (call 3, after the
// measure and the two searches) is no item of the file, and the error names
// the NUL that moved.
TEST(NulItems, ItemChangedBeforeItsReadNamesTheNul) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc\0d\0f\0"s, "now holds a NUL byte"},
      {"abcXdef\0"s, "the byte before the line starting at byte: 4 is no longer a NUL byte"},
  };
  for (const auto& [rewritten, error] : cases) {
    auto file = std::make_unique<MemoryFile>("abc\0def\0"s);
    file->rewrite_at(3, rewritten);
    Tavrel reader = Tavrel::from_file(std::move(file), {}, {}, '\0').value();
    auto line = reader.line_at(5);
    ASSERT_FALSE(line.has_value());
    EXPECT_NE(render(line.error()).find(error), std::string::npos) << render(line.error());
  }
}

// FASTQ records

// The opener of one input whose bytes come as a stream, 3 bytes a read, as a pipe gives them.
class PipeOpener final : public InputOpener {
 public:
  explicit PipeOpener(std::string bytes) : bytes_(std::move(bytes)) {}
  std::expected<Input, IoError> open(const PathChar*) override {
    return Input(std::make_unique<PiecedStream>(bytes_, kPiece));
  }

 private:
  std::string bytes_;
};

// The records sample_inputs() gives of `bytes` with `request.fastq`, from a
// file or from a pipe, or the rendering of its error.
std::expected<std::vector<std::string>, std::string> fastq_records(const std::string& bytes,
                                                                   bool pipe,
                                                                   const InputsRequest& request,
                                                                   SeededGenerator& generator) {
  const std::filesystem::path path = scratch_file();
  if (!pipe) std::ofstream(path, std::ios::binary) << bytes;
  const PathChar* paths[] = {path.c_str()};
  PipeOpener piped(bytes);
  auto sampled = pipe ? sample_inputs(paths, request, generator, nullptr, piped)
                      : sample_inputs(paths, request, generator);
  if (!pipe) std::filesystem::remove(path);
  if (!sampled) return std::unexpected(render(sampled.error().error));
  std::vector<std::string> records;
  for (std::string_view record : sampled->lines) records.emplace_back(record);
  return records;
}

struct FastqCase {
  std::string name;
  std::string bytes;
  // Each as its four lines joined by LFs, in file order; of a malformed
  // input, the well-formed records a pick at random may find.
  std::vector<std::string> records;
  std::string error;  // the error of a malformed input, as the pass finds it
};

const FastqCase kFastqCases[] = {
    {"at and plus opening quality lines",
     "@r1\nAC\n+\n@+\n@r2\nGGG\n+r2\n+@@\n@r3\nT\n+\n@\n",
     {"@r1\nAC\n+\n@+", "@r2\nGGG\n+r2\n+@@", "@r3\nT\n+\n@"},
     ""},
    {"CR LF",
     "@r1 x\r\nACGT\r\n+\r\nIIII\r\n@r2\r\nA\r\n+\r\n!\r\n",
     {"@r1 x\nACGT\n+\nIIII", "@r2\nA\n+\n!"},
     ""},
    {"last without a final LF",
     "@r1\nAC\n+\nII\n@r2\nG\n+\nI",
     {"@r1\nAC\n+\nII", "@r2\nG\n+\nI"},
     ""},
    {"empty sequence", "@r1\n\n+\n\n@r2\nA\n+\nI\n", {"@r1\n\n+\n", "@r2\nA\n+\nI"}, ""},
    {"quality of another length",
     "@r1\nAC\n+\nII\n@r2\nACG\n+\nII\n",
     {"@r1\nAC\n+\nII"},
     "Custom { kind: InvalidData, error: \"The FASTQ record starting at byte: 12 is malformed: "
     "its quality line at byte: 22 holds 2 bytes and its sequence 3\" }"},
    {"a missing plus line",
     "@r1\nAC\nII\n@r2\nAC\n+\nII\n",
     {"@r2\nAC\n+\nII"},
     "Custom { kind: InvalidData, error: \"The FASTQ record starting at byte: 0 is malformed: "
     "its line at byte: 7 does not start with +\" }"},
    {"a header without at",
     "@r1\nAC\n+\nII\nr2\nAC\n+\nII\n",
     {"@r1\nAC\n+\nII"},
     "Custom { kind: InvalidData, error: \"The FASTQ record starting at byte: 12 is malformed: "
     "its line at byte: 12 does not start with @\" }"},
    {"ending mid record",
     "@r1\nAC\n+\nII\n@r2\nAC\n",
     {"@r1\nAC\n+\nII"},
     "Custom { kind: InvalidData, error: \"The FASTQ record starting at byte: 12 is malformed: "
     "the input ends inside it\" }"},
    {"ending after the plus line",
     "@r1\nAC\n+\nII\n@r2\n\n+\n",
     {"@r1\nAC\n+\nII"},
     "Custom { kind: InvalidData, error: \"The FASTQ record starting at byte: 12 is malformed: "
     "the input ends inside it\" }"},
};

class Fastq : public ::testing::TestWithParam<FastqCase> {};

// Every record once when asked for more, from a file and from a pipe, in
// input order with --inorder. A malformed input fails every pass over it
// (a pipe, or more records asked of a file than it holds) at the bad
// record's offsets, whether it would be picked or not; a pick at random in a
// file gives a well-formed record or fails at the record it looked at.
TEST_P(Fastq, RecordsAreWholeOrAnErrorAtTheirOffset) {
  const FastqCase& c = GetParam();
  const std::string kMalformed =
      "Custom { kind: InvalidData, error: \"The FASTQ record starting at byte: ";
  SeededGenerator generator(43);
  for (bool pipe : {false, true}) {
    for (Weighting weighting : {Weighting::kBytes, Weighting::kUniform}) {
      for (std::uint64_t count : {std::uint64_t{1}, std::uint64_t{100}}) {
        for (int run = 0; run < (pipe ? 1 : 20); ++run) {
          SCOPED_TRACE(::testing::Message() << "pipe " << pipe << " weighting "
                                            << static_cast<int>(weighting) << " count " << count);
          auto got = fastq_records(
              c.bytes, pipe,
              {.sample = {.count = count, .weighting = weighting}, .in_order = true, .fastq = true},
              generator);
          if (!c.error.empty() && (pipe || count > 1)) {
            ASSERT_FALSE(got.has_value());
            if (pipe) {
              EXPECT_EQ(got.error(), c.error);
            }
            EXPECT_TRUE(got.error().starts_with(kMalformed)) << got.error();
            continue;
          }
          if (!got) {
            EXPECT_FALSE(c.error.empty()) << got.error();
            EXPECT_TRUE(got.error().starts_with(kMalformed)) << got.error();
            continue;
          }
          if (count == 1) {
            ASSERT_EQ(got->size(), 1u);
            EXPECT_NE(std::find(c.records.begin(), c.records.end(), got->front()), c.records.end());
          } else {
            EXPECT_EQ(*got, c.records);
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Records, Fastq, ::testing::ValuesIn(kFastqCases), [](const auto& info) {
  std::string name = info.param.name;
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
});

// Records of skewed lengths, one with CR LFs and the last without a final
// LF: their weights are their bytes, 15, 32, 9, 16 and 10.
const std::vector<std::pair<std::string, std::string>> kFastqRecords = {
    {"@a\nACGT\n+\nIIII\n", "@a\nACGT\n+\nIIII"},
    {"@b long\nACGTACGTAC\n+\nIIIIIIIIII\n", "@b long\nACGTACGTAC\n+\nIIIIIIIIII"},
    {"@c\nA\n+\n@\n", "@c\nA\n+\n@"},
    {"@d\r\nAC\r\n+d\r\n+@\r\n", "@d\nAC\n+d\n+@"},
    {"@e\nGG\n+\nII", "@e\nGG\n+\nII"},
};

struct FastqDistributionCase {
  bool pipe;
  SampleRequest request;
};

class FastqDistribution : public ::testing::TestWithParam<FastqDistributionCase> {};

TEST_P(FastqDistribution, MatchesTheExactProbabilities) {
  const FastqDistributionCase& c = GetParam();
  std::string bytes;
  for (const auto& record : kFastqRecords) bytes += record.first;
  auto weight = [&](std::size_t i) {
    return c.request.weighting == Weighting::kUniform
               ? 1.0
               : static_cast<double>(kFastqRecords[i].first.size());
  };
  double total = 0;
  for (std::size_t i = 0; i < kFastqRecords.size(); ++i) total += weight(i);
  std::map<std::string, double> p;
  for (std::size_t i = 0; i < kFastqRecords.size(); ++i) {
    const std::string first = kFastqRecords[i].second + "|";
    if (c.request.count == 1) {
      p[first] = weight(i) / total;
      continue;
    }
    for (std::size_t j = 0; j < kFastqRecords.size(); ++j) {
      if (!c.request.replace && i == j) continue;
      const double second = c.request.replace ? weight(j) / total : weight(j) / (total - weight(i));
      p[first + kFastqRecords[j].second + "|"] = weight(i) / total * second;
    }
  }
  SeededGenerator generator(20270105);
  constexpr int kRuns = 6000;
  std::map<std::string, int> seen;
  const std::filesystem::path path = scratch_file();
  std::ofstream(path, std::ios::binary) << bytes;
  const PathChar* paths[] = {path.c_str()};
  PipeOpener piped(bytes);
  for (int run = 0; run < kRuns; ++run) {
    const InputsRequest request{.sample = c.request, .fastq = true};
    auto sampled = c.pipe ? sample_inputs(paths, request, generator, nullptr, piped)
                          : sample_inputs(paths, request, generator);
    ASSERT_TRUE(sampled.has_value()) << render(sampled.error().error);
    std::string outcome;
    for (std::string_view record : sampled->lines) outcome += std::string(record) + "|";
    ++seen[outcome];
  }
  std::filesystem::remove(path);
  double chi_square = 0;
  for (const auto& [outcome, probability] : p) {
    const double expected = kRuns * probability;
    chi_square += (seen[outcome] - expected) * (seen[outcome] - expected) / expected;
  }
  EXPECT_EQ(seen.size(), p.size()) << "an outcome that cannot happen happened";
  EXPECT_LT(chi_square, critical_value(static_cast<double>(p.size() - 1)));
}

std::vector<FastqDistributionCase> fastq_distribution_cases() {
  std::vector<FastqDistributionCase> cases;
  for (bool pipe : {false, true}) {
    for (Weighting weighting : {Weighting::kBytes, Weighting::kUniform}) {
      cases.push_back({pipe, {.count = 1, .weighting = weighting}});
      cases.push_back({pipe, {.count = 2, .weighting = weighting}});
      cases.push_back({pipe, {.count = 2, .weighting = weighting, .replace = true}});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Records, FastqDistribution,
                         ::testing::ValuesIn(fastq_distribution_cases()));

}  // namespace
}  // namespace tavrel
