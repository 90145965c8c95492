// Samples of several files as one population: exact distributions over file
// sets chosen to show where files meet, headers cut and held to the first,
// the few files kept open, and files that changed since they were measured.
#include "src/sample/population.h"
#include "chi_square.h"
#include "scratch_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "memory_file.h"
#include "src/errors/os.h"
#include "src/sample/draws.h"
#include "src/sample/samplers.h"
#include "tavrel/seeded.h"

namespace tavrel {
namespace {

using testing::critical_value;

using testing::MemoryFile;

// A file that tells `open` how many are open.
class CountedFile final : public RandomAccessFile {
 public:
  CountedFile(std::string bytes, int& open) : file_(std::move(bytes)), open_(open) { ++open_; }
  ~CountedFile() override { --open_; }
  std::expected<std::uint64_t, IoError> measure() override { return file_.measure(); }
  std::expected<std::size_t, IoError> read_at(std::uint64_t offset, std::span<char> out) override {
    return file_.read_at(offset, out);
  }

 private:
  MemoryFile file_;
  int& open_;
};

// Files in memory, measured when made, each opened afresh when asked for.
// With `descriptors`, an open beyond that many open files fails as the
// system's does.
class MemoryFiles final : public FileSource {
 public:
  explicit MemoryFiles(std::vector<std::string> files, int descriptors = 1 << 30)
      : files_(std::move(files)), descriptors_(descriptors) {
    for (const std::string& file : files_) measured.push_back(file.size());
  }
  std::size_t size() const override { return files_.size(); }
  std::uint64_t length(std::size_t file) const override { return measured[file]; }
  std::string name(std::size_t file) const override { return "f" + std::to_string(file); }
  std::expected<std::unique_ptr<RandomAccessFile>, IoError> open(std::size_t file) override {
    if (open_ >= descriptors_) return std::unexpected(IoError::os(too_many_open_code()));
    ++opens;
    most_open = std::max(most_open, open_ + 1);
    return std::make_unique<CountedFile>(files_[file], open_);
  }

  int opens = 0;
  int most_open = 0;
  std::vector<std::uint64_t> measured;  // the lengths looked up, before any open

 private:
  static std::int32_t too_many_open_code() {
#if defined(_WIN32)
    return 4;  // ERROR_TOO_MANY_OPEN_FILES
#else
    return EMFILE;
#endif
  }

  std::vector<std::string> files_;
  int descriptors_;
  int open_ = 0;
};

// Where files meet: a file without a final LF before another, an empty file
// between two, a one-line file beside a larger one, and a CR LF at a file's
// end. Each line is "file.line" with its weight in bytes, terminator included.
const std::vector<std::string> kFiles = {"0a\n0bbbbbbb", "", "2c\n", "3ddddddddddddd\r\n3e\n3f",
                                         "4"};
struct Weighted {
  std::string line;
  double weight;
};
const std::vector<Weighted> kLines = {{"0a", 3}, {"0bbbbbbb", 8}, {"2c", 3}, {"3ddddddddddddd", 16},
                                      {"3e", 3}, {"3f", 2},       {"4", 1}};

// The exact probability of every ordered outcome of `count` (1 or 2) picks.
std::map<std::string, double> expected_outcomes(const SampleRequest& request,
                                                const std::vector<Weighted>& lines) {
  auto weight = [&](std::size_t i) {
    return request.weighting == Weighting::kUniform ? 1.0 : lines[i].weight;
  };
  double total = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) total += weight(i);
  std::map<std::string, double> p;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (request.count == 1) {
      p[lines[i].line + "|"] = weight(i) / total;
      continue;
    }
    for (std::size_t j = 0; j < lines.size(); ++j) {
      if (!request.replace && i == j) continue;
      const double second = request.replace ? weight(j) / total : weight(j) / (total - weight(i));
      p[lines[i].line + "|" + lines[j].line + "|"] = weight(i) / total * second;
    }
  }
  return p;
}

struct PopulationCase {
  SampleRequest request;
  bool fallback;  // one try in all, so that most picks come from the pass
};

class PopulationDistribution : public ::testing::TestWithParam<PopulationCase> {};

TEST_P(PopulationDistribution, MatchesTheExactProbabilities) {
  const PopulationCase& c = GetParam();
  MemoryFiles files(kFiles);
  Population lines(files);
  SeededGenerator generator(20261220);
  GeneratorDraws draws(generator);
  const ProbePolicy policy{.page_size = c.fallback ? std::uint64_t{1} << 40 : 1};
  const std::map<std::string, double> p = expected_outcomes(c.request, kLines);
  constexpr int kRuns = 20000;
  std::map<std::string, int> seen;
  int passes = 0;
  for (int run = 0; run < kRuns; ++run) {
    Picks picks;
    picks.keep_starts = true;
    SampleStats stats;
    ASSERT_TRUE(sample_population(lines, c.request, draws, policy, picks, stats).has_value());
    std::string outcome;
    for (std::size_t i = 0; i < picks.lines.size(); ++i) {
      const std::string line(picks.lines[i]);
      outcome += line + "|";
      // Each line is told of the file it is from.
      EXPECT_EQ(std::to_string(lines.file_of(picks.starts[i])), line.substr(0, 1));
    }
    ++seen[outcome];
    passes += stats.sequential_pass;
  }
  double chi_square = 0;
  for (const auto& [outcome, probability] : p) {
    const double expected = kRuns * probability;
    chi_square += (seen[outcome] - expected) * (seen[outcome] - expected) / expected;
  }
  EXPECT_EQ(seen.size(), p.size()) << "an outcome that cannot happen happened";
  EXPECT_LT(chi_square, critical_value(static_cast<double>(p.size() - 1)));
  if (c.fallback && c.request.weighting == Weighting::kUniform) {
    EXPECT_GT(passes, kRuns / 2);
  }
  // Five files with bytes, never more than kOpenFiles open.
  EXPECT_LE(files.most_open, 5);
}

std::vector<PopulationCase> population_cases() {
  std::vector<PopulationCase> cases;
  for (bool fallback : {false, true}) {
    for (Weighting weighting : {Weighting::kBytes, Weighting::kUniform}) {
      cases.push_back({{.count = 1, .weighting = weighting}, fallback});
      cases.push_back({{.count = 2, .weighting = weighting, .replace = false}, fallback});
      cases.push_back({{.count = 2, .weighting = weighting, .replace = true}, fallback});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Population, PopulationDistribution,
                         ::testing::ValuesIn(population_cases()));

// Every line once, of every file, however the picks are made; none of files
// without bytes, and nothing to repeat.
TEST(Population, GivesEveryLineOfEveryFileOnce) {
  std::vector<std::string> all;
  for (const Weighted& line : kLines) all.push_back(line.line);
  std::sort(all.begin(), all.end());
  SeededGenerator generator(5);
  GeneratorDraws draws(generator);
  for (std::uint64_t page : {std::uint64_t{1}, std::uint64_t{1} << 40}) {
    for (Weighting weighting : {Weighting::kBytes, Weighting::kUniform}) {
      MemoryFiles files(kFiles);
      Population lines(files);
      Picks picks;
      SampleStats stats;
      ASSERT_TRUE(sample_population(lines, {.count = 100, .weighting = weighting}, draws,
                                    {.page_size = page}, picks, stats)
                      .has_value());
      std::vector<std::string> got;
      for (std::string_view line : picks.lines) got.emplace_back(line);
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, all);
    }
  }
  MemoryFiles empty({"", ""});
  Population none(empty);
  Picks picks;
  SampleStats stats;
  EXPECT_TRUE(sample_population(none, {.count = 3}, draws, {}, picks, stats).has_value());
  EXPECT_TRUE(picks.lines.empty());
  auto repeated = sample_population(none, {.count = 3, .replace = true}, draws, {}, picks, stats);
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error().message(), "No lines to pick from");
  EXPECT_EQ(empty.opens, 0);
}

// Headers: each file's first line, left out of the lines, which must be the
// first file's; the offsets of a file's lines then begin after it.
TEST(Population, CutsEachFilesHeaderAndHoldsItToTheFirst) {
  MemoryFiles files({"h\r\n1\n", "", "h", "h\n2\n3"});
  Population lines(files);
  auto header = lines.cut_headers();
  ASSERT_TRUE(header.has_value());
  ASSERT_TRUE(header->has_value());
  EXPECT_EQ((*header)->view(), "h");
  EXPECT_EQ(lines.length(), 2u + 3u);  // "1\n" and "2\n3"
  SeededGenerator generator(9);
  GeneratorDraws draws(generator);
  Picks picks;
  SampleStats stats;
  ASSERT_TRUE(sample_population(lines, {.count = 10, .weighting = Weighting::kUniform}, draws, {},
                                picks, stats)
                  .has_value());
  std::vector<std::string> got;
  for (std::string_view line : picks.lines) got.emplace_back(line);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "3"}));

  MemoryFiles mixed({"id,name\nx\n", "id,size\ny\n"});
  Population other(mixed);
  auto differs = other.cut_headers();
  ASSERT_FALSE(differs.has_value());
  EXPECT_EQ(differs.error().message(),
            "The first line differs from the header, the first line of f0");
  EXPECT_EQ(other.failed_file(), std::optional<std::size_t>(1));
}

// More files than may be open: the least recently read are closed, and a
// process out of descriptors closes one of its own and opens again.
TEST(Population, KeepsFewFilesOpen) {
  std::vector<std::string> many;
  for (int i = 0; i < 200; ++i) many.push_back("line " + std::to_string(i) + "\n");
  for (int descriptors : {1 << 30, 3}) {
    SCOPED_TRACE(descriptors);
    MemoryFiles files(many, descriptors);
    Population lines(files);
    SeededGenerator generator(11);
    GeneratorDraws draws(generator);
    Picks picks;
    SampleStats stats;
    ASSERT_TRUE(sample_population(lines, {.count = 200, .weighting = Weighting::kUniform}, draws,
                                  {}, picks, stats)
                    .has_value());
    EXPECT_EQ(picks.lines.size(), 200u);
    EXPECT_LE(files.most_open, std::min<int>(descriptors, Population::kOpenFiles));
  }
}

// A file is opened only when a try lands in it: one pick of a thousand files
// opens a few, not all.
TEST(Population, OpensOnlyTheFilesATryLandsIn) {
  std::vector<std::string> many(1000, "one line\n");
  MemoryFiles files(many);
  Population lines(files);
  SeededGenerator generator(13);
  GeneratorDraws draws(generator);
  Picks picks;
  SampleStats stats;
  ASSERT_TRUE(sample_population(lines, {.count = 3}, draws, {}, picks, stats).has_value());
  EXPECT_EQ(picks.lines.size(), 3u);
  EXPECT_LE(files.opens, 3);
}

// A failure in a file says which file, in that file's own offsets.
TEST(Population, NamesTheFileOfAFailureInItsOwnOffsets) {
  MemoryFiles files({"fine\n", "ok\nbad \xFF\n"});
  Population lines(files);
  SeededGenerator generator(1);
  GeneratorDraws draws(generator);
  Picks picks;
  SampleStats stats;
  auto failed = sample_population(lines, {.count = 3}, draws, {}, picks, stats);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(lines.failed_file(), std::optional<std::size_t>(1));
  EXPECT_EQ(failed.error().message(),
            "The line starting at byte: 3 and ending at byte: 8 is not valid UTF-8. Conversion "
            "error: invalid utf-8 sequence of 1 bytes from index 4");
}

// A file opened after it was looked up must still be the file seen: one put in
// its place is an error, never another file's lines.
TEST(Population, AFileOpenedAfterItsLookUpIsTheFileSeen) {
  namespace fs = std::filesystem;
  const fs::path dir = testing::scratch_path("tavrel-population-");
  fs::create_directories(dir);
  const fs::path file = dir / "shard.txt";
  auto write = [](const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  };
  write(file, "one\ntwo\n");
  auto seen = look_up_input(file.c_str());
  ASSERT_TRUE(seen.has_value()) << render(seen.error());
  EXPECT_FALSE(seen->stream);
  EXPECT_EQ(seen->length, 8u);
  EXPECT_TRUE(open_looked_up(file.c_str(), *seen).has_value());

  write(dir / "other.txt", "uno\ndos\n");
  fs::rename(dir / "other.txt", file);
  auto other = open_looked_up(file.c_str(), *seen);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().message(),
            "The file changed while it was read: it is no longer the file measured at the start");
  fs::remove_all(dir);
}

// A file whose length is not the one looked up, grown or emptied since, fails
// when it is opened, named, before any of its bytes is taken for a line.
TEST(Population, AFileThatChangedLengthSinceItsLookUpFails) {
  for (const std::string now : {"one\ntwo\nthree\n", ""}) {
    MemoryFiles files({"fine\n", now});
    files.measured[1] = 8;
    Population lines(files);
    SeededGenerator generator(1);
    GeneratorDraws draws(generator);
    Picks picks;
    SampleStats stats;
    auto failed = sample_population(lines, {.count = 2}, draws, {}, picks, stats);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(lines.failed_file(), std::optional<std::size_t>(1));
    EXPECT_EQ(failed.error().message(), "The file changed while it was read: its length is now " +
                                            std::to_string(now.size()) +
                                            " bytes, not the 8 bytes measured at the start");
  }
}

}  // namespace
}  // namespace tavrel
