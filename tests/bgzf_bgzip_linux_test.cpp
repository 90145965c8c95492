// BGZF files and indexes as bgzip writes them (Debian's package tabix), made
// here from a text of many blocks: the map from the index and from the walk,
// the text read back whole and around every block boundary, and picks as
// over the plain text.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bytes_printing.h"
#include "memory_file.h"
#include "src/compress/bgzf.h"
#include "tavrel/tavrel.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

// About 600 KB of lines of 0 to 300 bytes, some ending in CR LF, with three
// lines of 100 KB that span blocks, and no LF at the end.
std::string many_lines() {
  std::mt19937_64 random(7);
  std::string text;
  int line = 0;
  while (text.size() < 600 * 1024) {
    ++line;
    const std::size_t length = line % 997 == 0 ? 100 * 1024 : random() % 300;
    text += "line " + std::to_string(line) + " " + std::string(length, 'a' + line % 26);
    text += random() % 5 == 0 ? "\r\n" : "\n";
  }
  text += "the last line";
  return text;
}

class BgzipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/tavrel-bgzf-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
    ASSERT_EQ(std::system("command -v bgzip >/dev/null"), 0)
        << "bgzip (Debian's package tabix) makes these tests' files";
    std::ofstream(dir_ / "text", std::ios::binary) << text_;
    const std::string command = "bgzip -c -i -I '" + (dir_ / "text.gz.gzi").string() + "' '" +
                                (dir_ / "text").string() + "' > '" + (dir_ / "text.gz").string() +
                                "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The BGZF file, its map walked or read from the index.
  std::unique_ptr<BgzfFile> open(bool with_index) {
    auto file = open_file((dir_ / "text.gz").c_str());
    EXPECT_TRUE(file.has_value());
    const std::uint64_t length = (*file)->measure().value();
    std::unique_ptr<RandomAccessFile> index;
    std::uint64_t index_length = 0;
    if (with_index) {
      index = std::move(open_file((dir_ / "text.gz.gzi").c_str()).value());
      index_length = index->measure().value();
    }
    auto bgzf =
        BgzfFile::open(std::move(*file), length, std::move(index), index_length, "text.gz.gzi");
    EXPECT_TRUE(bgzf.has_value()) << render(bgzf.error());
    return bgzf ? std::move(*bgzf) : nullptr;
  }

  const std::string text_ = many_lines();
  fs::path dir_;
};

TEST_F(BgzipTest, TheIndexGivesTheMapOfTheWalk) {
  auto walked = open(false);
  auto indexed = open(true);
  ASSERT_TRUE(walked && indexed);
  const auto a = walked->blocks();
  const auto b = indexed->blocks();
  EXPECT_EQ(std::vector<BgzfBlock>(a.begin(), a.end()), std::vector<BgzfBlock>(b.begin(), b.end()));
  EXPECT_GT(a.size(), 10u);
  EXPECT_EQ(indexed->measure().value(), text_.size());
}

TEST_F(BgzipTest, ReadsGiveTheTextWholeAndAroundEveryBoundary) {
  for (const bool with_index : {false, true}) {
    SCOPED_TRACE(with_index ? "index" : "walk");
    auto file = open(with_index);
    ASSERT_TRUE(file);
    std::string whole;
    std::string buffer(100 * 1024, '\0');
    while (true) {
      const std::size_t got = file->read_at(whole.size(), buffer).value();
      if (got == 0) break;
      whole.append(buffer, 0, got);
    }
    EXPECT_TRUE(whole == text_);
    const auto blocks = file->blocks();
    for (std::size_t i = 1; i + 1 < blocks.size(); ++i) {
      const std::uint64_t from = blocks[i].uncompressed - 5;
      std::string out(10, '\0');
      out.resize(file->read_at(from, out).value());
      EXPECT_EQ(out, text_.substr(from, 10)) << "at " << from;
    }
  }
}

TEST_F(BgzipTest, PicksAreThoseOfThePlainText) {
  auto file = open(true);
  ASSERT_TRUE(file);
  // Around each block boundary, and every 1009th byte.
  std::vector<std::uint64_t> origins;
  const auto blocks = file->blocks();
  for (std::size_t i = 1; i + 1 < blocks.size(); ++i) {
    for (std::uint64_t at = blocks[i].uncompressed - 2; at <= blocks[i].uncompressed + 1; ++at) {
      if (at < text_.size()) origins.push_back(at);
    }
  }
  for (std::uint64_t at = 0; at < text_.size(); at += 1009) origins.push_back(at);

  std::uint64_t origin = 0;
  const OriginDraw draw = [&origin](std::uint64_t) {
    return std::expected<std::uint64_t, IoError>(origin);
  };
  auto compressed = Tavrel::from_file(std::move(file), draw);
  auto plain = Tavrel::from_file(std::make_unique<testing::MemoryFile>(text_), draw);
  ASSERT_TRUE(compressed.has_value() && plain.has_value());
  for (const std::uint64_t at : origins) {
    origin = at;
    auto got = compressed->read_line();
    auto want = plain->read_line();
    ASSERT_TRUE(got.has_value()) << render(got.error());
    ASSERT_TRUE(want.has_value());
    EXPECT_TRUE(got->view() == want->view()) << "origin " << at;
    EXPECT_EQ(compressed->line_start(), plain->line_start()) << "origin " << at;
    EXPECT_EQ(compressed->line_end(), plain->line_end()) << "origin " << at;
  }
}

}  // namespace
}  // namespace tavrel
