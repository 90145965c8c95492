// The line index of a plain file: the uniform picks it serves are exact (a
// chi-square over lines of very different lengths), each one read of a block,
// and an index that does not fit its file is one error naming it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chi_square.h"
#include "memory_file.h"
#include "src/compress/text_index.h"
#include "tavrel/io_error.h"
#include "tavrel/sample.h"
#include "tavrel/seeded.h"

namespace tavrel {
namespace {

using testing::MemoryFile;

// Lines of 1, 40 and 3000 bytes in turn, some 200 KB: many lines span the
// 1 KiB blocks of the index, and a probing pick of a short line would be as
// likely as one of a long line only by accepting few tries.
std::string mixed_lines() {
  std::string text;
  for (int i = 0; text.size() < 200'000; ++i) {
    const std::size_t sizes[] = {1, 40, 3000};
    text += std::string(sizes[i % 3], static_cast<char>('a' + i % 26)) + std::to_string(i) + "\n";
  }
  return text;
}

// The lines of `text` as one plain file whose line index is `index`,
// counted by what the picks read of it.
class IndexedOpener final : public InputOpener {
 public:
  IndexedOpener(std::string text, std::string index)
      : text_(std::move(text)), index_(std::move(index)) {}
  std::expected<Input, IoError> open(const PathChar*) override {
    auto file = std::make_unique<MemoryFile>(text_, log_);
    return Input(std::unique_ptr<RandomAccessFile>(std::move(file)));
  }
  // None for an empty index.
  std::expected<std::unique_ptr<IndexedLines>, IoError> line_numbers(
      const PathChar*, RandomAccessFile& file, std::uint64_t length) override {
    if (index_.empty()) return nullptr;
    MemoryFile index(index_);
    return open_text_line_numbers(index, index_.size(), "t.lfi", file, length);
  }
  const testing::FileLog& log() const { return *log_; }

 private:
  std::string text_;
  std::string index_;
  std::shared_ptr<testing::FileLog> log_ = std::make_shared<testing::FileLog>();
};

std::expected<InputsSample, InputsFailure> sample_of(IndexedOpener& opener,
                                                     const InputsRequest& request,
                                                     std::uint64_t seed,
                                                     SampleStats* stats = nullptr) {
  static const std::filesystem::path path = "t";  // in the platform's form
  const PathChar* const paths[] = {path.c_str()};
  SeededGenerator generator(seed);
  return sample_inputs(paths, request, generator, stats, opener);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Each line as likely as another, whatever its length, with and without
// replacement, with and without a header: a chi-square over the lines picked
// in many runs, each pick a line of the file.
TEST(TextIndexTest, UniformPicksAreExact) {
  const std::string text = mixed_lines();
  const std::vector<std::string> lines = lines_of(text);
  struct Case {
    bool replace;
    bool header;
  };
  for (const Case c : {Case{true, false}, Case{false, false}, Case{false, true}}) {
    SCOPED_TRACE(std::string(c.replace ? "-r" : "") + (c.header ? " --header" : ""));
    IndexedOpener opener(text, text_line_index_bytes(text, 1024));
    std::map<std::string, std::uint64_t> seen;
    std::uint64_t picks = 0;
    const InputsRequest request{
        .sample = {.count = 40, .weighting = Weighting::kUniform, .replace = c.replace},
        .header = c.header};
    for (std::uint64_t seed = 1; seed <= 400; ++seed) {
      SampleStats stats;
      auto got = sample_of(opener, request, seed, &stats);
      ASSERT_TRUE(got.has_value()) << render(got.error().error);
      ASSERT_EQ(got->lines.size(), 40u);
      EXPECT_FALSE(stats.sequential_pass);
      for (std::size_t i = 0; i < got->lines.size(); ++i) {
        ++seen[std::string(got->lines[i])];
        ++picks;
      }
    }
    const std::size_t first = c.header ? 1 : 0;
    const double expected = static_cast<double>(picks) / static_cast<double>(lines.size() - first);
    double chi = 0;
    for (std::size_t i = first; i < lines.size(); ++i) {
      const double d = static_cast<double>(seen[lines[i]]) - expected;
      chi += d * d / expected;
      seen.erase(lines[i]);
    }
    EXPECT_TRUE(seen.empty()) << "a pick that is no line of the file: " << seen.begin()->first;
    EXPECT_LT(chi, testing::critical_value(static_cast<double>(lines.size() - first - 1)));
  }
}

// The start of each line number, from an index of 1 KiB blocks: empty lines,
// no final LF, line feeds at the ends and starts of blocks, a line over
// several blocks, an empty file. Where the header says the file does not end
// with an LF and it does, the last number finds the end of the file, and the
// read of its block says the index disagrees.
TEST(TextIndexTest, EachLineNumberIsItsLinesStart) {
  const std::string texts[] = {
      "",
      "a",
      "a\n",
      "\n\n\n",
      std::string(1023, 'x') + "\n\n" + std::string(1022, 'y') + "\n" + "z",
      "a\n" + std::string(5000, 'b') + "\n" + "c",
      mixed_lines(),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 20));
    std::vector<std::uint64_t> starts;
    for (std::uint64_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
      starts.push_back(at);
      if (text.find('\n', at) == std::string::npos) break;
    }
    const std::string index = text_line_index_bytes(text, 1024);
    MemoryFile index_file(index);
    MemoryFile file(text);
    auto numbers = open_text_line_numbers(index_file, index.size(), "t.lfi", file, text.size());
    ASSERT_TRUE(numbers.has_value()) << render(numbers.error());
    ASSERT_EQ((*numbers)->lines(), starts.size());
    EXPECT_EQ((*numbers)->block(), 1024u);
    for (std::uint64_t n = 0; n < starts.size(); ++n) {
      auto start = (*numbers)->start_of(n);
      ASSERT_TRUE(start.has_value()) << n << ": " << render(start.error());
      EXPECT_EQ(*start, starts[n]) << n;
    }
  }
  std::string index = text_line_index_bytes("ab\ncd\n", 1024);
  index[13] = 0;  // "no LF at the end"
  MemoryFile index_file(index);
  MemoryFile file("ab\ncd\n");
  auto numbers = open_text_line_numbers(index_file, index.size(), "t.lfi", file, 6);
  ASSERT_TRUE(numbers.has_value()) << render(numbers.error());
  ASSERT_EQ((*numbers)->lines(), 3u);
  auto start = (*numbers)->start_of(2);
  ASSERT_FALSE(start.has_value());
  EXPECT_EQ(render(start.error()),
            "Custom { kind: InvalidData, error: \"The line index t.lfi disagrees with the block at "
            "byte: 0; remove it and run tavrel-sample --index to make it again\" }");
}

// A pick reads its block and its line, not the tries of the probing: ten
// picks of lines of 1 to 3000 bytes read about ten blocks of 1 KiB and ten lines.
TEST(TextIndexTest, APickReadsItsBlockAndItsLine) {
  const std::string text = mixed_lines();
  IndexedOpener opener(text, text_line_index_bytes(text, 1024));
  SampleStats stats;
  auto got =
      sample_of(opener, {.sample = {.count = 10, .weighting = Weighting::kUniform}}, 3, &stats);
  ASSERT_TRUE(got.has_value()) << render(got.error().error);
  EXPECT_EQ(got->lines.size(), 10u);
  EXPECT_LE(stats.tries, 11u);
  std::uint64_t bytes = 0;
  for (const auto& read : opener.log().reads) bytes += read.size;
  EXPECT_LE(bytes, 10u * (1024 + 3000 + 4096 + 512));
}

// An index that is not the file's: made for another length, counts that
// fall, or a block whose line feeds are not those counted (the file changed
// with its length kept), each one error naming the index.
TEST(TextIndexTest, AnIndexThatDoesNotFitIsOneErrorNamingIt) {
  const std::string text = mixed_lines();
  const std::string index = text_line_index_bytes(text, 1024);
  std::string falling = index;
  std::memset(falling.data() + 40 + 8 * 3, 0, 8);  // the count of block 3 below block 2's
  std::string moved = text;                        // one line of the same length
  std::replace(moved.begin(), moved.end() - 1, '\n', 'x');
  std::string bgzf = index;
  bgzf[10] = 2;
  // Blocks of 1 GiB for a file of 200 KB, whose writer counts by 16 KiB: each
  // pick would hold and read a block as large as the index asks.
  const std::string vast = text_line_index_bytes(text, std::uint64_t{1} << 30);
  const std::string made_for = std::to_string(text.size());
  struct Case {
    std::string what;
    std::string text;
    std::string index;
    std::string error;
  };
  const std::string tail = "; run tavrel-sample --index to make it again\" }";
  const Case cases[] = {
      {"another length", text + "more\n", index,
       "Custom { kind: InvalidData, error: \"The line index t.lfi does not fit the file: it was "
       "made for a plain file of " +
           made_for + " bytes, not one of " + std::to_string(text.size() + 5) + tail},
      {"a BGZF file's", text, bgzf,
       "Custom { kind: InvalidData, error: \"The line index t.lfi does not fit the file: it was "
       "made for a BGZF file, not a plain file of " +
           made_for + " bytes" + tail},
      {"blocks larger than its writer makes", text, vast,
       "Custom { kind: InvalidData, error: \"The line index t.lfi is not a line index of version "
       "1"},
      {"cut short", text, index.substr(0, index.size() - 8),
       "Custom { kind: InvalidData, error: \"The line index t.lfi of " +
           std::to_string(index.size() - 8) + " bytes is not as long as its counts make it" + tail},
      {"falling counts", text, falling,
       "Custom { kind: InvalidData, error: \"The line index t.lfi holds no list of line feeds for "
       "block 3; remove it and run tavrel-sample --index to make it again\" }"},
      {"not the file's", moved, index,
       "Custom { kind: InvalidData, error: \"The line index t.lfi disagrees with the block at "
       "byte: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IndexedOpener opener(c.text, c.index);
    auto got = sample_of(opener, {.sample = {.count = 5, .weighting = Weighting::kUniform}}, 1);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(render(got.error().error).starts_with(c.error)) << render(got.error().error);
  }
}

// A seed gives the same lines by the line index on every platform and with
// either standard library (the Windows build runs this too): the numbers
// that end the lines picked, from seed 17.
TEST(TextIndexTest, ASeedGivesTheSameLinesEverywhere) {
  const std::string text = mixed_lines();
  struct Case {
    InputsRequest request;
    std::string numbers;
  };
  const Case cases[] = {
      {{.sample = {.count = 4, .weighting = Weighting::kUniform}}, "130|136|185|191|"},
      {{.sample = {.count = 4, .weighting = Weighting::kUniform, .replace = true}},
       "130|136|185|191|"},
      {{.sample = {.count = 4, .weighting = Weighting::kUniform}, .header = true},
       "130|137|185|191|"},
  };
  for (const Case& c : cases) {
    IndexedOpener opener(text, text_line_index_bytes(text, 1024));
    auto got = sample_of(opener, c.request, 17);
    ASSERT_TRUE(got.has_value()) << render(got.error().error);
    std::string numbers;
    for (std::size_t i = 0; i < got->lines.size(); ++i) {
      const std::string_view line = got->lines[i];
      numbers += std::string(line.substr(line.find_first_of("0123456789"))) + "|";
    }
    EXPECT_EQ(numbers, c.numbers);
  }
}

// Weighted picks, NUL-ended items and picks whose blocks would be more than
// a quarter of the file do not use the index: the probing's lines, as
// without it.
TEST(TextIndexTest, OtherPicksAreTheProbingsOwn) {
  const std::string text = mixed_lines();
  const std::vector<InputsRequest> requests = {
      {.sample = {.count = 5}},
      {.sample = {.count = 5, .weighting = Weighting::kUniform, .terminator = '\0'}},
      {.sample = {.count = 60, .weighting = Weighting::kUniform}},
  };
  for (const InputsRequest& request : requests) {
    IndexedOpener indexed(text, text_line_index_bytes(text, 1024));
    IndexedOpener none(text, "");
    auto with = sample_of(indexed, request, 2);
    ASSERT_TRUE(with.has_value()) << render(with.error().error);
    auto without = sample_of(none, request, 2);
    ASSERT_TRUE(without.has_value()) << render(without.error().error);
    ASSERT_EQ(with->lines.size(), without->lines.size());
    for (std::size_t i = 0; i < with->lines.size(); ++i) {
      EXPECT_EQ(with->lines[i], without->lines[i]);
    }
  }
}

}  // namespace
}  // namespace tavrel
