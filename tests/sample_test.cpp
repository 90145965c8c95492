// Sampling lines: the distributions of single picks, ordered pairs and picks
// with replacement from a file and from a stream, the sequential pass, the
// reads a pick makes, and seeds that give the same lines everywhere.
#include "tavrel/sample.h"
#include "chi_square.h"
#include "pieced_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "memory_file.h"
#include "src/sample/samplers.h"
#include "src/tavrel/sampling_hints.h"
#include "tavrel/seeded.h"

namespace tavrel {
namespace {

using testing::critical_value;

using testing::MemoryFile;

// Skewed lengths, an empty line, a CR LF and no final LF: the lines' weights
// are 2, 9, 1, 5, 21 and 1 of 39 bytes.
const std::string kFile = "a\nbbbbbbbb\n\nccc\r\nddddddddddddddddddddd\ne";
const std::vector<std::pair<std::string, double>> kLines = {
    {"a", 2}, {"bbbbbbbb", 9}, {"", 1}, {"ccc", 5}, {"ddddddddddddddddddddd", 21}, {"e", 1}};

// Where the lines come from: probing the file (pages of one byte, so the picks
// may make as many tries together as the file has bytes), probing with one try
// in all (so most picks end in the sequential pass), probing with pages of
// one byte that judges after every try whether the tries will last (so some
// requests switch to the pass early, at a point the picks' luck decides), or
// a stream.
enum class Source { kProbe, kFallback, kJudged, kStream };

using testing::PiecedStream;
// The bytes a stream of the tests delivers a read, so that lines span reads.
constexpr std::size_t kPiece = 4;

// Samples `request` from `bytes` as `source` says.
class Sampler {
 public:
  Sampler(Source source, const std::string& bytes, std::uint64_t seed)
      : source_(source), bytes_(bytes), generator_(seed), draws_(generator_) {
    if (source != Source::kStream) {
      reader_.emplace(Tavrel::from_file(std::make_unique<MemoryFile>(bytes)).value());
    }
  }

  std::vector<std::string> take(const SampleRequest& request) {
    Lines lines;
    SampleStats stats;
    if (source_ == Source::kStream) {
      PiecedStream stream(bytes_, kPiece);
      lines = sample_stream(stream, request, draws_, stats).value();
    } else {
      const ProbePolicy policy{
          .page_size = source_ == Source::kFallback ? std::uint64_t{1} << 40 : 1,
          .judge_every = source_ == Source::kJudged ? std::uint64_t{1} : 4096};
      lines = sample_file(*reader_, request, draws_, policy, stats).value();
      passes += stats.sequential_pass;
    }
    std::vector<std::string> texts;
    for (std::string_view line : lines) texts.emplace_back(line);
    return texts;
  }

  int passes = 0;

 private:
  Source source_;
  std::string bytes_;
  SeededGenerator generator_;
  GeneratorDraws draws_;
  std::optional<Tavrel> reader_;
};

std::string joined_bytes(const Lines& lines) {
  std::string out;
  for (std::string_view line : lines) out += std::string(line) + "|";
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "|";
  return out;
}

// The exact probability of every ordered outcome of `count` picks of kLines.
std::map<std::string, double> expected_outcomes(const SampleRequest& request) {
  std::map<std::string, double> p;
  auto weight = [&](std::size_t i) {
    return request.weighting == Weighting::kUniform ? 1.0 : kLines[i].second;
  };
  double total = 0;
  for (std::size_t i = 0; i < kLines.size(); ++i) total += weight(i);
  for (std::size_t i = 0; i < kLines.size(); ++i) {
    const double first = weight(i) / total;
    if (request.count == 1) {
      p[kLines[i].first + "|"] = first;
      continue;
    }
    for (std::size_t j = 0; j < kLines.size(); ++j) {
      if (!request.replace && i == j) continue;
      // Successive sampling: the second from the lines the first left.
      const double second = request.replace ? weight(j) / total : weight(j) / (total - weight(i));
      p[kLines[i].first + "|" + kLines[j].first + "|"] = first * second;
    }
  }
  return p;
}

struct DistributionCase {
  Source source;
  SampleRequest request;
};

class Distribution : public ::testing::TestWithParam<DistributionCase> {};

TEST_P(Distribution, MatchesTheExactProbabilities) {
  const DistributionCase& c = GetParam();
  Sampler sampler(c.source, kFile, 20261220);
  const std::map<std::string, double> p = expected_outcomes(c.request);
  constexpr int kRuns = 30000;
  std::map<std::string, int> seen;
  for (int run = 0; run < kRuns; ++run) ++seen[joined(sampler.take(c.request))];
  double chi_square = 0;
  for (const auto& [outcome, probability] : p) {
    const double expected = kRuns * probability;
    chi_square += (seen[outcome] - expected) * (seen[outcome] - expected) / expected;
  }
  EXPECT_EQ(seen.size(), p.size()) << "an outcome that cannot happen happened";
  EXPECT_LT(chi_square, critical_value(static_cast<double>(p.size() - 1)));
  // One try in all sends most uniform picks and every second pick to the pass.
  if (c.source == Source::kFallback &&
      (c.request.weighting == Weighting::kUniform || (c.request.count > 1 && !c.request.replace))) {
    EXPECT_GT(sampler.passes, kRuns / 10);
  }
  // Judged after every try, uniform requests for two lines switch early in
  // many runs that probing to the cap would have finished (here about 5 % of
  // the runs against 2 %).
  if (c.source == Source::kJudged && c.request.weighting == Weighting::kUniform &&
      c.request.count > 1) {
    Sampler probing(Source::kProbe, kFile, 20261220);
    for (int run = 0; run < kRuns; ++run) (void)probing.take(c.request);
    EXPECT_GT(sampler.passes, 2 * probing.passes);
    EXPECT_GT(sampler.passes, kRuns / 100);
  }
}

std::vector<DistributionCase> distribution_cases() {
  std::vector<DistributionCase> cases;
  for (Source source : {Source::kProbe, Source::kFallback, Source::kJudged, Source::kStream}) {
    for (Weighting weighting : {Weighting::kBytes, Weighting::kUniform}) {
      cases.push_back({source, {.count = 1, .weighting = weighting}});
      cases.push_back({source, {.count = 2, .weighting = weighting, .replace = false}});
      cases.push_back({source, {.count = 2, .weighting = weighting, .replace = true}});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Sample, Distribution, ::testing::ValuesIn(distribution_cases()));

// More distinct lines than the file holds: every line once, in an order that varies.
TEST(Sample, GivesEveryLineOnceWhenAskedForMore) {
  std::vector<std::string> all;
  for (const auto& line : kLines) all.push_back(line.first);
  std::sort(all.begin(), all.end());
  for (Source source : {Source::kProbe, Source::kFallback, Source::kJudged, Source::kStream}) {
    for (Weighting weighting : {Weighting::kBytes, Weighting::kUniform}) {
      Sampler sampler(source, kFile, 7);
      std::map<std::string, int> orders;
      for (int run = 0; run < 50; ++run) {
        std::vector<std::string> lines = sampler.take({.count = 10, .weighting = weighting});
        ++orders[joined(lines)];
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines, all);
      }
      EXPECT_GT(orders.size(), 10u);
    }
  }
}

// A uniform try is one read of 1 byte, and the picks make at most one try per
// page of the file: on one line of 100000 bytes among ten short ones a pick
// needs about 10^4 tries, so it ends in the pass after 25 of them.
TEST(Sample, ATryIsOneByteAndAPickStopsTryingAtThePageCount) {
  std::string file(100000, 'x');
  file += '\n';
  for (int i = 0; i < 10; ++i) file += "short " + std::to_string(i) + "\n";
  const std::uint64_t pages = (file.size() + 4095) / 4096;
  SeededGenerator generator(3);
  int passes = 0;
  for (int run = 0; run < 20; ++run) {
    auto memory = std::make_unique<MemoryFile>(file);
    auto log = memory->log();
    SampleStats sample;
    const Lines lines =
        tavrel::sample(std::move(memory), {.count = 1, .weighting = Weighting::kUniform}, generator,
                       &sample)
            .value();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_LE(sample.tries, pages);
    // The tries come first; the line's search and read follow.
    const auto one_byte = std::find_if(log->reads.begin(), log->reads.end(),
                                       [](const auto& r) { return r.size != 1; }) -
                          log->reads.begin();
    EXPECT_GE(static_cast<std::uint64_t>(one_byte), sample.tries - 1);  // offset 0 needs no read
    EXPECT_LE(static_cast<std::uint64_t>(one_byte), sample.tries);
    passes += sample.sequential_pass;
  }
  EXPECT_GT(passes, 15);
}

// Where the rate of the tries so far says the picks left would need far more
// than the cap, the probing gives way to the pass at once: 50 uniform picks
// with replacement, each about 10^4 tries on one line of 100000 bytes among
// ten short ones, make about as many tries as the first judgement (4096) and
// the few after, not the cap (one try per byte here).
TEST(Sample, PicksThatWouldRunPastTheCapGoToThePassEarly) {
  std::string file(100000, 'x');
  file += '\n';
  for (int i = 0; i < 10; ++i) file += "short " + std::to_string(i) + "\n";
  SeededGenerator generator(5);
  GeneratorDraws draws(generator);
  for (int run = 0; run < 10; ++run) {
    Tavrel reader = Tavrel::from_file(std::make_unique<MemoryFile>(file)).value();
    SampleStats stats;
    const Lines lines =
        sample_file(reader, {.count = 50, .weighting = Weighting::kUniform, .replace = true}, draws,
                    ProbePolicy{.page_size = 1}, stats)
            .value();
    EXPECT_EQ(lines.size(), 50u);
    EXPECT_TRUE(stats.sequential_pass);
    EXPECT_LE(stats.tries, 4u * 4096);
  }
}

// A file that answers up to `together` tries in one starts_lines() call,
// from the bytes of the memory file it reads through, and records how many
// it was asked at once.
class TogetherFile final : public RandomAccessFile, public SamplingHints {
 public:
  TogetherFile(const std::string& bytes, std::size_t together, std::vector<std::size_t>& asked)
      : file_(bytes), together_(together), asked_(asked) {}
  std::expected<std::uint64_t, IoError> measure() override { return file_.measure(); }
  std::expected<std::size_t, IoError> read_at(std::uint64_t offset, std::span<char> out) override {
    return file_.read_at(offset, out);
  }
  std::expected<std::size_t, IoError> starts_lines(std::span<const std::uint64_t> offsets,
                                                   std::span<bool> starts) override {
    asked_.push_back(offsets.size());
    const std::size_t answered = std::min(offsets.size(), together_);
    for (std::size_t i = 0; i < answered; ++i) {
      char before = 0;
      if (offsets[i] != 0 && !file_.read_at(offsets[i] - 1, {&before, 1})) return 0;
      starts[i] = offsets[i] == 0 || before == '\n';
    }
    return answered;
  }

 private:
  MemoryFile file_;
  std::size_t together_;
  std::vector<std::size_t>& asked_;
};

// The draws of a generator that cannot be peeked at.
class UnpeekedDraws final : public Draws {
 public:
  explicit UnpeekedDraws(SeededGenerator& generator) : generator_(generator) {}
  std::uint64_t below(std::uint64_t n) override { return generator_.below(n); }

 private:
  SeededGenerator& generator_;
};

// Tries drawn ahead and answered several at a time pick what tries made one
// at a time pick, for every seed, with the same count of tries, through the
// picks that run out of tries and end in the pass (whose draws come after
// theirs): whether the file answers one, three or all of them at once, and
// whether the draws can be peeked at.
TEST(Sample, TriesAnsweredTogetherPickAsTriesOneAtATime) {
  std::string file;
  for (int i = 0; i < 300; ++i)
    file += std::string(static_cast<std::size_t>(i * 7 % 23), 'x') + std::to_string(i) + "\n";
  struct Case {
    SampleRequest request;
    std::uint64_t page_size;
  };
  const std::vector<Case> cases = {
      {{.count = 1, .weighting = Weighting::kUniform}, 1},
      {{.count = 40, .weighting = Weighting::kUniform}, 1},
      {{.count = 40, .weighting = Weighting::kUniform, .replace = true}, 1},
      {{.count = 200, .weighting = Weighting::kUniform}, 4},  // the tries run out
  };
  std::size_t most_asked = 0;
  for (const Case& c : cases) {
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
      auto run = [&](std::unique_ptr<RandomAccessFile> read, bool peek) {
        Tavrel reader = Tavrel::from_file(std::move(read)).value();
        SeededGenerator generator(seed);
        GeneratorDraws draws(generator);
        UnpeekedDraws unpeeked(generator);
        SampleStats stats;
        std::vector<std::string> lines;
        Draws& used = peek ? static_cast<Draws&>(draws) : unpeeked;
        const Lines picked =
            sample_file(reader, c.request, used, {.page_size = c.page_size}, stats).value();
        for (const std::string_view line : picked) lines.emplace_back(line);
        return std::pair(lines, stats.tries);
      };
      const auto alone = run(std::make_unique<MemoryFile>(file), true);
      for (const std::size_t together : {1, 3, 64}) {
        for (const bool peek : {true, false}) {
          std::vector<std::size_t> asked;
          EXPECT_EQ(run(std::make_unique<TogetherFile>(file, together, asked), peek), alone)
              << "seed " << seed << ", " << together << " together, peeked " << peek;
          for (const std::size_t n : asked) most_asked = std::max(most_asked, n);
          if (!peek) {
            EXPECT_TRUE(std::all_of(asked.begin(), asked.end(), [](auto n) { return n == 1; }));
          }
        }
      }
    }
  }
  EXPECT_GT(most_asked, 10u);  // the tries ahead were asked together
}

// The pass over a file tells it where it goes: of the first 8 MiB as it
// begins, then of the bytes beyond as it reads on, up to the file's end and
// each byte once.
TEST(Sample, ThePassTellsTheFileOfTheBytesAhead) {
  const std::string line(1023, 'x');
  std::string file;
  for (int i = 0; i < 9 * 1024; ++i) file += line + "\n";
  auto memory = std::make_unique<MemoryFile>(file);
  auto log = memory->log();
  Tavrel reader = Tavrel::from_file(std::move(memory)).value();
  // One try at most, which misses: the pick comes from the pass.
  SeededGenerator generator(1);
  GeneratorDraws draws(generator);
  SampleStats sample;
  ASSERT_TRUE(sample_file(reader, {.count = 1, .weighting = Weighting::kUniform}, draws,
                          {.page_size = file.size()}, sample)
                  .has_value());
  ASSERT_TRUE(sample.sequential_pass);
  ASSERT_GE(log->advice.size(), 2u);
  EXPECT_EQ(log->advice.front(), (testing::FileLog::Read{0, 8 << 20}));
  std::uint64_t told = 0;
  for (const auto& advice : log->advice) {
    EXPECT_EQ(advice.offset, told);
    EXPECT_LE(advice.size, 8u << 20);
    told = advice.offset + advice.size;
  }
  EXPECT_EQ(told, file.size());
}

// sample_file() of `file` (whose reads `log` records, when given) for
// `request` with the draws of `seed`, one try in all, so that the picks end in
// the pass, whose one read is of the whole file.
std::expected<Lines, IoError> one_try_sample(std::unique_ptr<MemoryFile> file,
                                             const SampleRequest& request, std::uint64_t seed) {
  const ProbePolicy policy{.page_size = file->size()};
  Tavrel reader = Tavrel::from_file(std::move(file)).value();
  SeededGenerator generator(seed);
  GeneratorDraws draws(generator);
  SampleStats stats;
  return sample_file(reader, request, draws, policy, stats);
}

// The file's call (0 the measure, then each read) just after the pass's read
// in one_try_sample() of `file`, or -1 when it makes no such read.
int call_after_the_pass(const std::string& file, const SampleRequest& request, std::uint64_t seed) {
  auto plan = std::make_shared<testing::FileLog>();
  if (!one_try_sample(std::make_unique<MemoryFile>(file, plan), request, seed)) return -1;
  const auto pass =
      std::find(plan->reads.begin(), plan->reads.end(), testing::FileLog::Read{0, file.size()});
  return pass == plan->reads.end() ? -1 : static_cast<int>(pass - plan->reads.begin()) + 2;
}

// Two picks of "a\nbbbbbbbb\n", one probed and one from the pass, after the
// LF at byte 1 has become an "x" for the pass's read: the line the pass finds
// from byte 0 would share bytes with "bbbbbbbb" had the probing picked it, so
// the two picks would be one line of the file as it is now. That is an
// error; so is a change right after the pass's read, which the reads that
// confirm the pass's picks see.
TEST(Sample, PicksAcrossAChangeAreNeverOneLine) {
  const std::string file = "a\nbbbbbbbb\n";
  const std::string changed = "axbbbbbbbb\n";
  for (Weighting weighting : {Weighting::kUniform, Weighting::kBytes}) {
    int errors = 0;
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      const SampleRequest request{.count = 2, .weighting = weighting};
      const Lines unchanged =
          one_try_sample(std::make_unique<MemoryFile>(file), request, seed).value();
      ASSERT_EQ(unchanged.size(), 2u);
      const int after_pass = call_after_the_pass(file, request, seed);
      ASSERT_GE(after_pass, 1);
      auto later = std::make_unique<MemoryFile>(file);
      later->rewrite_at(after_pass, changed);
      auto confirmed = one_try_sample(std::move(later), request, seed);
      ASSERT_FALSE(confirmed.has_value()) << joined_bytes(*confirmed);
      EXPECT_TRUE(render(confirmed.error())
                      .starts_with("Custom { kind: UnexpectedEof, error: \"The file changed while "
                                   "it was read: the line picked at byte: "))
          << render(confirmed.error());
      auto memory = std::make_unique<MemoryFile>(file);
      memory->rewrite_at(after_pass - 1, changed);
      auto lines = one_try_sample(std::move(memory), request, seed);
      if (lines) {
        // The pass alone, of the changed file; or the probed "a", and the pass
        // skipped the line starting where it starts.
        const std::string got = joined_bytes(*lines);
        EXPECT_TRUE(got == "axbbbbbbbb|" || got == "a|") << got;
        continue;
      }
      ++errors;
      EXPECT_TRUE(render(lines.error())
                      .starts_with("Custom { kind: UnexpectedEof, error: \"The file changed while "
                                   "it was read: the line "))
          << render(lines.error());
    }
    EXPECT_GT(errors, 0);
  }
}

// The pass's one read of "aa\ncc\n" sees "ab\ncd\n", as a read that a writer
// changes in the middle of can: lines that no version of the file holds. The
// pass's picks are read again where it found them, so the sample is the
// "file changed" error of the first, never "ab" or "cd".
TEST(Sample, ThePassReadsItsPicksAgain) {
  const std::string file = "aa\ncc\n";
  const std::string torn = "ab\ncd\n";
  const SampleRequest requests[] = {
      {.count = 2, .weighting = Weighting::kUniform},
      {.count = 2, .weighting = Weighting::kBytes},
      {.count = 2, .weighting = Weighting::kBytes, .replace = true},
  };
  for (const SampleRequest& request : requests) {
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
      SCOPED_TRACE(std::to_string(static_cast<int>(request.weighting)) + " " +
                   std::to_string(request.replace) + ", seed " + std::to_string(seed));
      EXPECT_TRUE(one_try_sample(std::make_unique<MemoryFile>(file), request, seed).has_value());
      const int after_pass = call_after_the_pass(file, request, seed);
      ASSERT_GE(after_pass, 1);
      auto memory = std::make_unique<MemoryFile>(file);
      memory->rewrite_at(after_pass - 1, torn).rewrite_at(after_pass, file);
      auto lines = one_try_sample(std::move(memory), request, seed);
      ASSERT_FALSE(lines.has_value()) << joined_bytes(*lines);
      const std::string error = render(lines.error());
      EXPECT_TRUE(error.ends_with("the line picked at byte: 0 now holds other bytes than the pass "
                                  "read\" }") ||
                  error.ends_with("the line picked at byte: 3 now holds other bytes than the pass "
                                  "read\" }"))
          << error;
    }
  }
}

// The pass's picks are read again only where they are few: up to 4096.
TEST(Sample, ThePassReadsAgainOnlyAFewPicks) {
  std::string file;
  for (int i = 0; i < 5000; ++i) file += "line " + std::to_string(i) + "\n";
  for (const auto& [count, again] :
       {std::pair<std::uint64_t, bool>{4096, true}, std::pair<std::uint64_t, bool>{4097, false}}) {
    SCOPED_TRACE(count);
    auto plan = std::make_shared<testing::FileLog>();
    const SampleRequest request{.count = count, .weighting = Weighting::kUniform};
    auto lines = one_try_sample(std::make_unique<MemoryFile>(file, plan), request, 1);
    ASSERT_TRUE(lines.has_value()) << render(lines.error());
    EXPECT_EQ(lines->size(), count);
    const auto pass =
        std::find(plan->reads.begin(), plan->reads.end(), testing::FileLog::Read{0, file.size()});
    ASSERT_NE(pass, plan->reads.end());
    EXPECT_EQ(pass + 1 != plan->reads.end(), again);
  }
}

// Two versions of 2000 lines of 49 bytes, "x%06d-" then 40 "a"s in one and
// 40 "b"s in the other: 98,000 bytes, which the pass reads in two reads. The
// line across the first one's end (bytes 65513 to 65562) is the only line two
// reads join, and the only one read again when there are more picks than are
// all read again: with one read of its bytes and the LF before them. When the
// file becomes the second version between the pass's two reads, that line
// would be "x001337-", 15 "a"s and 25 "b"s, and the sample is the "file
// changed" error of it instead.
TEST(Sample, ALineThatTwoReadsOfThePassJoinedIsReadAgain) {
  std::string versions[2];
  for (int v = 0; v < 2; ++v) {
    for (int i = 0; i < 2000; ++i) {
      char head[16];
      std::snprintf(head, sizeof head, "x%06d-", i);
      versions[v] += head + std::string(40, v == 0 ? 'a' : 'b') + "\n";
    }
  }
  const SampleRequest requests[] = {
      {.count = 5000, .weighting = Weighting::kUniform},
      {.count = 5000, .weighting = Weighting::kBytes},
      {.count = 100000, .weighting = Weighting::kUniform, .replace = true},
      {.count = 100000, .weighting = Weighting::kBytes, .replace = true},
  };
  for (const SampleRequest& request : requests) {
    SCOPED_TRACE(std::to_string(static_cast<int>(request.weighting)) + " " +
                 std::to_string(request.replace));
    auto plan = std::make_shared<testing::FileLog>();
    auto lines = one_try_sample(std::make_unique<MemoryFile>(versions[0], plan), request, 1);
    ASSERT_TRUE(lines.has_value()) << render(lines.error());
    EXPECT_EQ(lines->size(), request.replace ? request.count : 2000u);
    // The pass's first read is its last read from byte 0 (a count of the
    // lines may come before it); calls are the measure, then the reads.
    const auto first =
        std::find(plan->reads.rbegin(), plan->reads.rend(), testing::FileLog::Read{0, 65536});
    ASSERT_NE(first, plan->reads.rend());
    const auto second = first.base();
    ASSERT_NE(second, plan->reads.end());
    EXPECT_EQ(*second, (testing::FileLog::Read{65536, 98000 - 65536}));
    const std::vector<testing::FileLog::Read> again(second + 1, plan->reads.end());
    const std::vector<testing::FileLog::Read> line_across{{65512, 50}};
    EXPECT_EQ(again, line_across);
    const int call = static_cast<int>(second - plan->reads.begin()) + 1;
    auto torn = std::make_unique<MemoryFile>(versions[0]);
    torn->rewrite_at(call, versions[1]);
    auto changed = one_try_sample(std::move(torn), request, 1);
    ASSERT_FALSE(changed.has_value()) << joined_bytes(*changed).substr(0, 200);
    EXPECT_TRUE(render(changed.error())
                    .ends_with("the line picked at byte: 65513 now holds other bytes than the "
                               "pass read\" }"))
        << render(changed.error());
  }
}

// The probing finds "aa" or "bb" in "aa\nbb\n"; the file then becomes "aaXbb\n"
// for a few calls from the pass's read on and goes back: the pass's "aaXbb"
// and the probed "bb" would share bytes. Every sample is the two lines of one
// version, the probed "aa" alone (the pass's line starts where it starts), or
// the "file changed" error.
TEST(Sample, PicksOfThePassNeverShareBytes) {
  const std::string file = "aa\nbb\n";
  const std::string changed = "aaXbb\n";
  int errors = 0;
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    for (int calls = 1; calls <= 5; ++calls) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", changed for " + std::to_string(calls));
      const SampleRequest request{.count = 2, .weighting = Weighting::kUniform};
      const int after_pass = call_after_the_pass(file, request, seed);
      ASSERT_GE(after_pass, 1);
      auto memory = std::make_unique<MemoryFile>(file);
      memory->rewrite_at(after_pass - 1, changed).rewrite_at(after_pass - 1 + calls, file);
      auto lines = one_try_sample(std::move(memory), request, seed);
      if (!lines) {
        ++errors;
        continue;
      }
      const std::string got = joined_bytes(*lines);
      EXPECT_TRUE(got == "aa|bb|" || got == "bb|aa|" || got == "aaXbb|" || got == "aa|") << got;
    }
  }
  EXPECT_GT(errors, 0);
}

// Forty lines of one weight whose keys all tie (every draw is 0): they come
// in the order they were read, whatever the library's sort does with ties.
TEST(Sample, TiedKeysKeepTheOrderOfTheLines) {
  struct : Draws {
    std::uint64_t below(std::uint64_t) override { return 0; }
  } zero;
  std::string bytes;
  std::vector<std::string> expected;
  for (int i = 10; i < 50; ++i) {
    expected.push_back(std::to_string(i));
    bytes += expected.back() + "\n";
  }
  PiecedStream stream(bytes, kPiece);
  SampleStats stats;
  const Lines lines = sample_stream(stream, {.count = 40}, zero, stats).value();
  std::vector<std::string> got;
  for (std::string_view line : lines) got.emplace_back(line);
  EXPECT_EQ(got, expected);
}

// A stream's line is checked as the reader checks the same line of a file.
TEST(Sample, ChecksAStreamLineAsTheReaderDoes) {
  const std::string bytes = "fine\r\nbad \xFF here\nend";
  Tavrel reader = Tavrel::from_file(std::make_unique<MemoryFile>(bytes)).value();
  const std::string expected = render(reader.line_at(8).error());
  SeededGenerator generator(1);
  auto lines =
      tavrel::sample(std::make_unique<PiecedStream>(bytes, kPiece), {.count = 3}, generator);
  ASSERT_FALSE(lines.has_value());
  EXPECT_EQ(render(lines.error()), expected);
}

// An input of no bytes holds no line: every line once is none of them, and
// picks with replacement have nothing to repeat.
TEST(Sample, AnInputWithoutLinesGivesNoLineOrNothingToRepeat) {
  SeededGenerator generator(1);
  auto input = [](bool stream) -> Input {
    if (stream) return std::make_unique<PiecedStream>("", kPiece);
    return std::make_unique<MemoryFile>("");
  };
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "stream" : "file");
    for (Weighting weighting : {Weighting::kBytes, Weighting::kUniform}) {
      auto none = tavrel::sample(input(stream), {.count = 5, .weighting = weighting}, generator);
      ASSERT_TRUE(none.has_value()) << render(none.error());
      EXPECT_TRUE(none->empty());
      auto repeated = tavrel::sample(
          input(stream), {.count = 5, .weighting = weighting, .replace = true}, generator);
      ASSERT_FALSE(repeated.has_value());
      EXPECT_EQ(render(repeated.error()),
                "Custom { kind: UnexpectedEof, error: \"No lines to pick from\" }");
    }
  }
}

// The generator's first outputs, and a seed's lines from each source: the
// same on every platform and compiler, so this table holds on Linux and Windows.
// `size` bytes of `fill`.
Bytes filled(std::size_t size, char fill) {
  Bytes bytes = Bytes::zeroed(size).value();
  if (size != 0) std::memset(bytes.data(), fill, size);
  return bytes;
}

// A probed line added to the picks: one of Lines::kKeepBufferFrom bytes or
// more moves its buffer in, so the bytes the sample gives are those the reader
// filled, not a copy; a shorter one is copied into the records (its buffer
// goes). All read back in the order added, with their starts.
TEST(Picks, LongLinesMoveInWithoutACopy) {
  struct Added {
    std::uint64_t start;
    std::size_t size;
    bool kept;  // whether the sample's bytes are the buffer handed over
  };
  const Added table[] = {
      {10, 5, false},
      {20, Lines::kKeepBufferFrom - 1, false},
      {30, Lines::kKeepBufferFrom, true},
      {40, 0, false},
      {50, 3 * 1024 * 1024, true},
      {60, 200, false},
  };
  Picks picks;
  picks.keep_starts = true;
  std::vector<const char*> buffers;
  for (std::size_t i = 0; i < std::size(table); ++i) {
    Bytes line = filled(table[i].size, static_cast<char>('a' + i));
    buffers.push_back(line.data());
    ASSERT_TRUE(picks.add(table[i].start, std::move(line)));
  }
  ASSERT_EQ(picks.lines.size(), std::size(table));
  for (std::size_t i = 0; i < std::size(table); ++i) {
    SCOPED_TRACE(i);
    const std::string_view line = picks.lines[i];
    EXPECT_EQ(line, std::string(table[i].size, static_cast<char>('a' + i)));
    EXPECT_EQ(picks.starts[i], table[i].start);
    if (table[i].size != 0) {
      EXPECT_EQ(line.data() == buffers[i], table[i].kept);
    }
  }
  // A line added by reference is copied, however long.
  const Bytes kept = filled(Lines::kKeepBufferFrom, 'k');
  ASSERT_TRUE(picks.add(70, kept));
  EXPECT_NE(picks.lines[std::size(table)].data(), kept.data());
  EXPECT_EQ(picks.lines[std::size(table)], kept.view());
}

TEST(Seeded, GivesTheSameNumbersAndLinesEverywhere) {
  SeededGenerator g(0);
  EXPECT_EQ(g.next(), 0x99ec5f36cb75f2b4u);
  EXPECT_EQ(g.next(), 0xbf6e1f784956452au);
  SeededGenerator h(42);
  EXPECT_EQ(h.below(1000), 83u);
  struct Case {
    Source source;
    SampleRequest request;
    std::string lines;
  };
  const Case cases[] = {
      {Source::kProbe, {.count = 3}, "ddddddddddddddddddddd|a|ccc|"},
      {Source::kProbe,
       {.count = 3, .weighting = Weighting::kUniform},
       "a|ddddddddddddddddddddd|bbbbbbbb|"},
      {Source::kProbe,
       {.count = 3, .replace = true},
       "ddddddddddddddddddddd|ddddddddddddddddddddd|ddddddddddddddddddddd|"},
      // The pass over a file draws a key for every line (KeyReservoir).
      {Source::kFallback, {.count = 3}, "ddddddddddddddddddddd|bbbbbbbb||"},
      // A stream's weighted picks jump over the lines that take no slot
      // (JumpKeyReservoir): other draws, so other lines, than the keys of
      // every line gave before the jumps...
      {Source::kStream, {.count = 3}, "bbbbbbbb||ddddddddddddddddddddd|"},
      {Source::kStream, {.count = 1}, "ddddddddddddddddddddd|"},
      // ...save where every line is kept, which takes no jump.
      {Source::kStream, {.count = 6}, "ccc|ddddddddddddddddddddd|bbbbbbbb|e||a|"},
      {Source::kStream,
       {.count = 3, .weighting = Weighting::kUniform},
       "e|a|ddddddddddddddddddddd|"},
      {Source::kStream,
       {.count = 3, .weighting = Weighting::kUniform, .replace = true},
       "ccc|ccc|ccc|"},
  };
  for (const Case& c : cases) {
    for (int twice = 0; twice < 2; ++twice) {
      Sampler sampler(c.source, kFile, 17);
      EXPECT_EQ(joined(sampler.take(c.request)), c.lines);
    }
  }
}

}  // namespace
}  // namespace tavrel
