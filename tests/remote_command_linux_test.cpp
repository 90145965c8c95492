// End to end: tavrel-sample reading http:// operands from real servers on
// loopback (nginx, python3's http.server behind it, the fault server), against
// the same bytes read from disk, with the errors of each failure and the
// requests each pick costs counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "run_tool.h"
#include "support/remote_servers_linux.h"
#include "support/server_required.h"

namespace tavrel {
namespace {

using testing::RunResult;

class RemoteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char name[] = "/tmp/tavrel-remote-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = new std::string(name);
    std::filesystem::create_directories(*dir_ + "/www");
    std::filesystem::create_directories(*dir_ + "/nginx");
    // 8 MB of lines of 1 to 40 bytes and two lines of 200 KB: a uniform pick
    // takes some 22 tries, and a remote file of this size falls back on its
    // pass after 244 (8 MB / 32 KiB); a weighted pick may land on a long line.
    std::mt19937_64 random(5);
    std::string text;
    while (text.size() < 8'000'000) {
      if (text.size() > 3'000'000 && text.size() < 3'000'100) text += std::string(200'000, 'L');
      if (text.size() > 6'000'000 && text.size() < 6'000'100) text += std::string(200'000, 'M');
      const std::size_t length = 1 + random() % 40;
      for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + random() % 26);
      text += random() % 10 == 0 ? "\r\n" : "\n";
    }
    write("big.txt", text);
    write("small.txt", "alpha\nbeta\ngamma\n");
    write("header.csv", "id,name\n" + text);
    std::string weighted;  // lines of 1 to 10 bytes: chances 2/65 to 11/65
    for (int i = 1; i <= 10; ++i) weighted += std::string(i, static_cast<char>('a' + i - 1)) + "\n";
    write("weighted.txt", weighted);
    write("empty.txt", "");
    nginx_ = new testing::Nginx(*dir_ + "/www", *dir_ + "/nginx");
    faults_ = new testing::FaultServer(*dir_ + "/www");
  }
  static void TearDownTestSuite() {
    delete nginx_;
    delete faults_;
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }
  void SetUp() override {
    if (!nginx_->started()) TAVREL_SKIP_WITHOUT_SERVER(nginx_->failure());
    if (!faults_->started()) {
      TAVREL_SKIP_WITHOUT_SERVER("the fault server did not start: " + faults_->failure());
    }
  }

  static void write(const std::string& name, const std::string& bytes) {
    std::ofstream(*dir_ + "/www/" + name, std::ios::binary) << bytes;
  }
  static std::string local(const std::string& name) { return *dir_ + "/www/" + name; }

  // tavrel-sample with `args`, the words of `options` first.
  static RunResult sample(const std::string& options, std::vector<std::string> operands,
                          std::vector<std::string> env = {}) {
    std::vector<std::string> args;
    std::istringstream words(options);
    for (std::string word; words >> word;) args.push_back(word);
    args.insert(args.end(), operands.begin(), operands.end());
    return testing::run_tool(TAVREL_SAMPLE_TOOL,
                             {.args = args, .timeout_seconds = 60, .env = std::move(env)});
  }

  static std::string* dir_;
  static testing::Nginx* nginx_;
  static testing::FaultServer* faults_;
};

std::string* RemoteTest::dir_ = nullptr;
testing::Nginx* RemoteTest::nginx_ = nullptr;
testing::FaultServer* RemoteTest::faults_ = nullptr;

// A seed gives the lines from a URL that it gives from the file the URL
// serves, with every weighting, with and without replacement, with a header
// cut, and with a URL and a path as one population; none reads the file whole.
TEST_F(RemoteTest, SameLinesAsTheLocalFile) {
  const std::string cases[] = {"-n 5", "-n 5 -u", "-n 4 -r", "-n 3 -u -r", "-n 12"};
  for (const std::string& options : cases) {
    for (int seed = 1; seed <= 3; ++seed) {
      const std::string with_seed = options + " -s " + std::to_string(seed);
      SCOPED_TRACE(with_seed);
      const std::uint64_t bytes_before = nginx_->body_bytes();
      const RunResult remote = sample(with_seed, {nginx_->url("/big.txt")});
      const RunResult disk = sample(with_seed, {local("big.txt")});
      EXPECT_EQ(remote.err, "");
      EXPECT_EQ(remote.exit_code, 0);
      EXPECT_NE(remote.out, "");
      EXPECT_EQ(remote.out, disk.out);
      EXPECT_LT(nginx_->body_bytes() - bytes_before, 2'000'000u) << "the file was read whole";
    }
  }
  for (const std::string& options : {std::string("-n 6 -s 4"), std::string("-n 6 -u -s 4")}) {
    SCOPED_TRACE(options);
    const RunResult mixed = sample(options, {local("big.txt"), nginx_->url("/header.csv")});
    const RunResult disk = sample(options, {local("big.txt"), local("header.csv")});
    EXPECT_EQ(mixed.err, "");
    EXPECT_EQ(mixed.out, disk.out);
  }
  const RunResult header = sample("--header -n 3 -u -s 2", {nginx_->url("/header.csv")});
  EXPECT_EQ(header.out, sample("--header -n 3 -u -s 2", {local("header.csv")}).out);
  EXPECT_TRUE(header.out.starts_with("id,name\n"));
}

// --paired over URLs: the pairs of the files they serve, for a seed, a URL
// and a path paired too, plain and gzip, each output naming the same reads.
TEST_F(RemoteTest, PairedUrlsGiveThePairsOfTheLocalFiles) {
  std::string r1;
  std::string r2;
  for (int i = 1; i <= 4000; ++i) {
    const std::string sequence(1 + i % 23, "ACGT"[i % 4]);
    r1 += "@p" + std::to_string(i) + "/1\n" + sequence + "\n+\n" +
          std::string(sequence.size(), 'I') + "\n";
    r2 += "@p" + std::to_string(i) + "/2\n" + sequence + "\n+\n" +
          std::string(sequence.size(), 'J') + "\n";
  }
  write("p1.fq", r1);
  write("p2.fq", r2);
  ASSERT_EQ(std::system(("gzip -c '" + local("p2.fq") + "' >'" + local("p2.fq.gz") + "'").c_str()),
            0);
  const std::string out1 = *dir_ + "/paired.1";
  const std::string out2 = *dir_ + "/paired.2";
  auto pairs = [&](const std::string& options, const std::string& first,
                   const std::string& second) {
    const RunResult r =
        sample(options + " --fastq --paired -o " + out1 + " -o " + out2, {first, second});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    std::ifstream a(out1, std::ios::binary);
    std::ifstream b(out2, std::ios::binary);
    std::ostringstream both;
    both << a.rdbuf() << "=\n" << b.rdbuf();
    return both.str();
  };
  for (const std::string options : {"-n 30 -s 1", "-n 10 -r -s 2", "-n 5000 -s 3"}) {
    SCOPED_TRACE(options);
    const std::string disk = pairs(options, local("p1.fq"), local("p2.fq"));
    EXPECT_EQ(std::count(disk.begin(), disk.end(), '@'),
              2 * std::min(std::stoi(options.substr(3)), 4000));
    EXPECT_EQ(pairs(options, nginx_->url("/p1.fq"), nginx_->url("/p2.fq.gz")), disk);
    EXPECT_EQ(pairs(options, local("p1.fq"), nginx_->url("/p2.fq")), disk);
  }
}

// --shuffle over a URL, alone and with a path, spilled past its buffer and
// not: every line of the file once, the header first, the same order again
// from a seed.
TEST_F(RemoteTest, AShuffleOfAUrlHasEveryLineOnce) {
  auto sorted_lines = [](const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  const std::string url = nginx_->url("/header.csv");
  const std::string lines = sample("-n 100000000000 -u", {local("big.txt")}).out;
  ASSERT_NE(lines, "");
  struct Case {
    std::string options;
    std::vector<std::string> operands;
    std::string expected;  // its lines in any order
  };
  const Case cases[] = {
      {"--shuffle -s 3 -S 1M -T " + *dir_, {url, local("big.txt")}, "id,name\n" + lines + lines},
      {"--shuffle -s 3", {url}, "id,name\n" + lines},
      {"--shuffle -s 3 -S 1M -T " + *dir_ + " --header",
       {url, local("header.csv")},
       "id,name\n" + lines + lines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const RunResult remote = sample(c.options, c.operands);
    EXPECT_EQ(remote.err, "");
    EXPECT_EQ(remote.exit_code, 0);
    EXPECT_EQ(sorted_lines(remote.out), sorted_lines(c.expected));
    if (c.options.ends_with("--header")) {
      EXPECT_TRUE(remote.out.starts_with("id,name\n"));
    }
    EXPECT_EQ(sample(c.options, c.operands).out, remote.out);
  }
}

// The byte-weighted choice over a remote file of ten lines: 6500 picks with
// replacement, against chances of (bytes + 1) / 65; chi-square with 9 degrees
// of freedom below 27.88 (p = 0.001).
TEST_F(RemoteTest, WeightedPicksFollowTheLineLengths) {
  const RunResult r = sample("-r -n 6500 -s 11", {nginx_->url("/weighted.txt")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::map<std::string, int> seen;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) ++seen[line];
  double chi2 = 0;
  for (int i = 1; i <= 10; ++i) {
    const double expected = 6500.0 * (i + 1) / 65.0;
    const double got = seen[std::string(i, static_cast<char>('a' + i - 1))];
    chi2 += (got - expected) * (got - expected) / expected;
  }
  EXPECT_EQ(seen.size(), 10u);
  EXPECT_LT(chi2, 27.88);
}

// A weighted pick of a short line is the first request and at most one more:
// the block around the origin holds both searches and the line.
TEST_F(RemoteTest, AWeightedPickOfAShortLineIsAtMostTwoRequests) {
  std::uint64_t two = 0;
  for (int seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    const std::uint64_t before = nginx_->requests();
    const RunResult r = sample("-s " + std::to_string(seed), {nginx_->url("/big.txt")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    if (r.out.size() > 100) continue;  // one of the two long lines
    const std::uint64_t made = nginx_->requests() - before;
    EXPECT_LE(made, 2u);
    two += made == 2;
  }
  EXPECT_GT(two, 10u) << "the picks never left the first block";
}

// Uniform tries go to the server many at once: the ten picks' some 400 tries
// take far fewer requests than tries, each of a few hundred bytes.
TEST_F(RemoteTest, UniformTriesAreFetchedSmall) {
  const std::uint64_t requests = nginx_->requests();
  const std::uint64_t bytes = nginx_->body_bytes();
  const RunResult r = sample("-n 10 -u -s 3", {nginx_->url("/big.txt")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::uint64_t made = nginx_->requests() - requests;
  EXPECT_LT(nginx_->body_bytes() - bytes, 65536 + made * 1024);
}

// The blocks of the next weighted picks, and the tries of uniform ones, are
// asked for together: a server that holds each request 100 ms holds many at
// once. The same lines as from disk all the same.
TEST_F(RemoteTest, PicksAreFetchedTogether) {
  testing::FaultServer slow(*dir_ + "/www", 100);
  ASSERT_TRUE(slow.started()) << slow.failure();
  const std::pair<std::string, std::uint64_t> cases[] = {{"-n 10 -s 2", 8}, {"-n 3 -u -s 2", 16}};
  for (const auto& [options, together] : cases) {
    SCOPED_TRACE(options);
    (void)slow.peak();
    const RunResult r = sample(options, {slow.url("/big.txt")});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, sample(options, {local("big.txt")}).out);
    EXPECT_GE(slow.peak(), together);
  }
}

// The first requests of many URLs given together go out together: a server
// that holds each request 100 ms holds the 20 inputs' look-ups at once, not
// one after another. The same lines as from disk all the same (some 100 KB
// each, so that no pick reaches the pass).
TEST_F(RemoteTest, ManyUrlsAreLookedUpTogether) {
  std::vector<std::string> urls, paths;
  for (int i = 0; i < 20; ++i) {
    std::string text;
    for (int line = 0; line < 16000 + 50 * i; ++line) {
      text += std::to_string(i) + "-" + std::to_string(line) + "\n";
    }
    const std::string name = "together-" + std::to_string(i) + ".txt";
    write(name, text);
    paths.push_back(local(name));
  }
  testing::FaultServer slow(*dir_ + "/www", 100);
  ASSERT_TRUE(slow.started()) << slow.failure();
  for (const std::string& path : paths) {
    urls.push_back(slow.url("/" + std::filesystem::path(path).filename().string()));
  }
  for (const std::string options : {"-n 5 -s 1", "-n 5 -u -s 2"}) {
    SCOPED_TRACE(options);
    (void)slow.peak();
    const RunResult r = sample(options, urls);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, sample(options, paths).out);
    EXPECT_GE(slow.peak(), 10u);
  }
}

// A BGZF shard's FILE.gzi and FILE.lfi are asked for at its open, one after
// the other; among many URLs they are asked for together once the first
// requests tell which are BGZF: the 20 indexes of 10 shards behind a server
// that holds each request 100 ms are held at once (the first requests alone
// are 10).
TEST_F(RemoteTest, TheIndexesOfManyBgzfShardsAreAskedForTogether) {
  std::vector<std::string> urls, paths;
  testing::FaultServer slow(*dir_ + "/www", 100);
  ASSERT_TRUE(slow.started()) << slow.failure();
  for (int i = 0; i < 10; ++i) {
    std::string text;
    for (int line = 0; line < 5000 + 100 * i; ++line) {
      text += "shard " + std::to_string(i) + " line " + std::to_string(line) + "\n";
    }
    const std::string name = "indexed-" + std::to_string(i) + ".txt";
    write(name, text);
    const std::string made_with = "cd '" + *dir_ + "/www' && bgzip -f -i " + name + " && " +
                                  TAVREL_SAMPLE_TOOL + " --index " + name + ".gz >/dev/null";
    ASSERT_EQ(std::system(made_with.c_str()), 0);
    paths.push_back(local(name + ".gz"));
    urls.push_back(slow.url("/" + name + ".gz"));
  }
  for (const std::string options : {"-n 5 -s 1", "-n 5 -r -s 2"}) {
    SCOPED_TRACE(options);
    (void)slow.peak();
    const RunResult r = sample(options, urls);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, sample(options, paths).out);
    EXPECT_GE(slow.peak(), 15u);
  }
}

// The uniform tries over a block-compressed file read their blocks' lists of
// line feeds from FILE.lfi: a server that holds each request 100 ms holds
// many of them at once, not one after another (some 20 tries a pick, each a
// list). The same lines as from disk all the same.
TEST_F(RemoteTest, TheListsOfALineIndexAreFetchedTogether) {
  const std::string made_with =
      "cd '" + *dir_ +
      "/www' && bgzip -c big.txt >lists.bgz && bgzip -r lists.bgz && " TAVREL_SAMPLE_TOOL
      " --index lists.bgz >/dev/null";
  ASSERT_EQ(std::system(made_with.c_str()), 0);
  ASSERT_TRUE(std::filesystem::exists(local("lists.bgz.lfi")));
  testing::FaultServer slow(*dir_ + "/www", 100);
  ASSERT_TRUE(slow.started()) << slow.failure();
  for (const std::string options : {"-n 3 -u -s 2", "-n 3 -u -r -s 5"}) {
    SCOPED_TRACE(options);
    (void)slow.peak();
    const RunResult r = sample(options, {slow.url("/lists.bgz")});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, sample(options, {local("lists.bgz")}).out);
    EXPECT_GE(slow.peak(), 16u);
  }
}

// A plain file of 40 MiB with its line index FILE.lfi beside it: a uniform
// pick is one request of its block (16 KiB and the edges of its line), so
// that -n 150 -u asks for a tenth of the file at most, where without the
// index its tries run out and its pass reads the file whole. A seed gives
// the lines the local file with the same index gives.
TEST_F(RemoteTest, ALineIndexMakesAUniformPickOneRequestOfItsBlock) {
  std::mt19937_64 random(29);
  std::string text = "id,text\n";
  while (text.size() < 40u << 20) {
    const std::size_t length = random() % 50 == 0 ? 3000 : 1 + random() % 40;
    text += std::string(length, static_cast<char>('a' + random() % 26)) + "\n";
  }
  write("indexed.txt", text);
  write("unindexed.txt", text);
  ASSERT_EQ(std::system((std::string(TAVREL_SAMPLE_TOOL) + " --index -n 1 -u '" +
                         local("indexed.txt") + "' >/dev/null")
                            .c_str()),
            0);
  const std::uint64_t size = text.size();
  const std::uint64_t index_size = std::filesystem::file_size(local("indexed.txt.lfi"));
  EXPECT_EQ(index_size, 40 + 8 * ((size + 16383) / 16384));
  struct Case {
    std::string options;
    std::uint64_t picks;
  };
  const Case cases[] = {
      {"-n 150 -u -s 1", 150}, {"-n 150 -u -r -s 2", 150}, {"--header -n 50 -u -s 3", 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::uint64_t requests = nginx_->requests();
    const std::uint64_t bytes = nginx_->body_bytes();
    const RunResult remote = sample(c.options, {nginx_->url("/indexed.txt")});
    const std::uint64_t made = nginx_->requests() - requests;
    const std::uint64_t served = nginx_->body_bytes() - bytes;
    EXPECT_EQ(remote.err, "");
    EXPECT_EQ(remote.out, sample(c.options, {local("indexed.txt")}).out);
    EXPECT_EQ(std::count(remote.out.begin(), remote.out.end(), '\n'),
              static_cast<std::ptrdiff_t>(c.picks + (c.options.starts_with("--header") ? 1 : 0)));
    // The first request and the index, then a block a pick, and another
    // only for a line that runs past the block's edges.
    EXPECT_LE(made, 2 + c.picks + c.picks / 10) << made << " requests";
    EXPECT_LE(served, size / 10) << served << " bytes";
    EXPECT_LE(served, 65536 + index_size + c.picks * (16384 + 4608 + 3000)) << served << " bytes";
  }
  // Without the index, the same picks read the file whole.
  const std::uint64_t bytes = nginx_->body_bytes();
  const RunResult unindexed = sample("-n 150 -u -s 1", {nginx_->url("/unindexed.txt")});
  EXPECT_EQ(unindexed.err, "");
  EXPECT_GE(nginx_->body_bytes() - bytes, size);
}

// Every format is read at a URL as on disk, through range requests: a seed
// gives the lines the local file gives, streams are decoded as they arrive,
// and a block-compressed file with its indexes beside it costs a few blocks
// per pick, never the file.
TEST_F(RemoteTest, CompressedFilesGiveTheLinesOfTheLocalFile) {
  // 24 MB of lines that compress poorly, for the files read at random; a
  // smaller text for the streams, which are read whole.
  std::mt19937_64 random(9);
  std::string text;
  while (text.size() < 24'000'000) {
    const std::size_t length = 1 + random() % 60;
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + random() % 26);
    text += '\n';
  }
  write("blocks.txt", text);
  write("small-text", text.substr(0, text.find('\n', 1'000'000) + 1));
  const std::string made_with =
      "cd '" + *dir_ +
      "/www' && bgzip -c blocks.txt >b.bgz && cp b.bgz bi.bgz && bgzip -r bi.bgz && "
      "cp b.bgz bl.bgz && cp bi.bgz.gzi bl.bgz.gzi && " TAVREL_SAMPLE_TOOL
      " --index bl.bgz >/dev/null && " TAVREL_ZSTD_SEEKABLE
      " --frame-size=64K blocks.txt s.zst && cp s.zst sl.zst && " TAVREL_ZSTD_SEEKABLE
      " blocks.txt sb.zst && " TAVREL_SAMPLE_TOOL
      " --index sl.zst >/dev/null && "
      "gzip -c small-text >t.gz && zstd -q -c small-text >t.zst && xz -c small-text >t.xz && "
      "bzip2 -c small-text >t.bz2 && cp small-text t.txt";
  ASSERT_EQ(std::system(made_with.c_str()), 0);
  ASSERT_TRUE(std::filesystem::exists(local("bl.bgz.lfi")));
  struct Case {
    std::string file;
    std::string options;
    double most_served;      // the most bytes served, as a share of the file (0: no bound)
    bool same_lines = true;  // false where the picks reach the pass, whose switch moves
  };
  // With FILE.lfi, each uniform try reads the list of line feeds of its
  // block, a few KB (zstd's frames have positions twice as wide), kept for
  // the tries after it: the few hundred tries of ten picks cost a tenth to a
  // fifth of the file. Without,
  // a uniform try decompresses a block and counts as four of the pass, which
  // here the picks reach: at most 1.25 times the file is served, its index
  // aside.
  const Case cases[] = {
      {"t.txt", "-n 10", 0},
      {"t.gz", "-n 10", 0},
      {"t.gz", "-n 10 -u", 0},
      {"t.zst", "-n 10 -r", 0},
      {"t.xz", "-n 10 -u", 0},
      {"t.bz2", "-n 10", 0},
      {"b.bgz", "-n 10", 0},
      {"bi.bgz", "-n 10", 0.05},
      {"bi.bgz", "-n 10 -u", 1.25, false},
      {"bl.bgz", "-n 10", 0.05},
      {"bl.bgz", "-n 10 -u", 0.15},
      {"bl.bgz", "-n 10 -u -r", 0.15},
      {"s.zst", "-n 10", 0.05},
      {"s.zst", "-n 10 -u", 1.25, false},
      // Frames of 1 MiB, each a 24th of the file: the cap of tries rounds up
      // to a whole one.
      {"sb.zst", "-n 10 -u", 1.25 + 1.0 / 24, false},
      {"sl.zst", "-n 10 -u", 0.25},
  };
  for (const Case& c : cases) {
    for (int seed = 1; seed <= 2; ++seed) {
      const std::string options = c.options + " -s " + std::to_string(seed);
      SCOPED_TRACE(c.file + " " + options);
      const std::uint64_t before = nginx_->body_bytes();
      const RunResult remote = sample(options, {nginx_->url("/" + c.file)});
      const std::uint64_t served = nginx_->body_bytes() - before;
      const RunResult disk = sample(options, {local(c.file)});
      EXPECT_EQ(remote.err, "");
      EXPECT_EQ(remote.exit_code, 0);
      EXPECT_EQ(std::count(remote.out.begin(), remote.out.end(), '\n'), 10);
      if (c.same_lines) {
        EXPECT_EQ(remote.out, disk.out);
      }
      const std::string gzi = local(c.file) + ".gzi";
      const std::uint64_t index =
          std::filesystem::exists(gzi) ? std::filesystem::file_size(gzi) : 0;
      if (c.most_served != 0) {
        EXPECT_LE(served, c.most_served * std::filesystem::file_size(local(c.file)) + index);
      }
    }
  }
  // A pass through a BGZF file's blocks at a URL goes in growing requests, as
  // a pass through a plain file does, not in one request a block: the 14 MB
  // of some 340 blocks in a few dozen.
  const std::uint64_t requests = nginx_->requests();
  const RunResult pass = sample("-p 1", {nginx_->url("/bi.bgz")});
  EXPECT_EQ(pass.err, "");
  EXPECT_EQ(pass.out, text);
  EXPECT_LT(nginx_->requests() - requests, 40u);
}

// A remote compressed file's faults are one error line each, as on disk: a
// block that does not decompress, an index that does not fit; and --index,
// which writes beside local files, refuses a URL.
TEST_F(RemoteTest, CompressedFileFaultsAreOneErrorLine) {
  std::string text;
  for (int i = 1; i <= 200000; ++i) text += "line " + std::to_string(i) + "\n";
  write("faults.txt", text);
  const std::string made_with =
      "cd '" + *dir_ +
      "/www' && bgzip -c faults.txt >bad.bgz && bgzip -r bad.bgz && "
      "printf 'XXXX' | dd of=bad.bgz bs=1 seek=300000 conv=notrunc 2>/dev/null && "
      "seq 10 | bgzip -c >other.bgz && cp bad.bgz.gzi other.bgz.gzi";
  ASSERT_EQ(std::system(made_with.c_str()), 0);
  struct Case {
    std::string options;
    std::string file;
  };
  const Case cases[] = {{"-p 1", "bad.bgz"}, {"-n 3", "other.bgz"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options + " " + c.file);
    const RunResult remote = sample(c.options, {nginx_->url("/" + c.file)});
    const RunResult disk = sample(c.options, {local(c.file)});
    EXPECT_EQ(remote.exit_code, 1);
    EXPECT_EQ(std::count(remote.err.begin(), remote.err.end(), '\n'), 1) << remote.err;
    EXPECT_TRUE(remote.err.starts_with("Error: ")) << remote.err;
    // The disk's error, with the URL where it names a path.
    std::string expected = disk.err;
    for (std::size_t at; (at = expected.find(local(c.file))) != std::string::npos;) {
      expected.replace(at, local(c.file).size(), nginx_->url("/" + c.file));
    }
    EXPECT_EQ(remote.err, expected);
  }
  const RunResult indexing = sample("--index -n 3", {nginx_->url("/bad.bgz")});
  EXPECT_EQ(indexing.exit_code, 1);
  EXPECT_EQ(indexing.out, "");
  EXPECT_EQ(indexing.err,
            "tavrel-sample: --index writes FILE.gzi and FILE.lfi beside local "
            "files, and " +
                nginx_->url("/bad.bgz") +
                " is remote: make them from a local copy (tavrel-sample --index FILE) "
                "and put them beside it, at its address with .gzi and .lfi added\n"
                "Try 'tavrel-sample --help' for more information.\n");
}

// Every failure is one error line naming the URL (without its credentials)
// and the status or libcurl's words, status 1 and nothing on standard output.
TEST_F(RemoteTest, EachFailureIsOneErrorLine) {
  const std::string n = nginx_->url("");
  const std::string f = faults_->url("");
  const std::string nginx_port = std::to_string(nginx_->port());
  struct Case {
    std::string url;
    std::string error;  // after "Error: "; or its start, when it ends in "..."
    std::vector<std::string> env = {};
  };
  const Case cases[] = {
      {n + "/missing.txt", "Custom { kind: NotFound, error: \"" + n +
                               "/missing.txt answered HTTP status 404 (Not Found)\" }"},
      {"http://user:pass@127.0.0.1:" + nginx_port + "/forbidden/a.txt?X-Amz-Signature=abc&x=1",
       "Custom { kind: PermissionDenied, error: \"" + n +
           "/forbidden/a.txt?X-Amz-Signature=REDACTED&x=1 answered HTTP status 403 (Forbidden)\" "
           "}"},
      {n + "/unauthorized/a.txt",
       "Custom { kind: PermissionDenied, error: \"" + n +
           "/unauthorized/a.txt answered HTTP status 401 (Unauthorized)\" }"},
      {f + "/status/416/small.txt",
       "Custom { kind: InvalidInput, error: \"" + f +
           "/status/416/small.txt answered HTTP status 416 (Range Not Satisfiable)\" }"},
      {f + "/status/500/small.txt", "Custom { kind: Other, error: \"" + f +
                                        "/status/500/small.txt answered HTTP status 500 (Internal "
                                        "Server Error) after 3 tries and 0.75 s of waiting\" }"},
      {n + "/whole/big.txt",
       "Custom { kind: InvalidData, error: \"" + n +
           "/whole/big.txt answered a range request with the whole file (HTTP status 200): the "
           "server does not serve ranges, and the file is not downloaded whole; to read it once "
           "as a stream: curl -s URL | tavrel-sample\" }"},
      {f + "/reset/100/big.txt",
       "Custom { kind: ConnectionReset, error: \"The transfer of " + f +
           "/reset/100/big.txt failed: Failure when receiving data from the peer (Recv failure: "
           "Connection reset by peer)\" }"},
      {f + "/short/big.txt", "Custom { kind: UnexpectedEof, error: \"The transfer of " + f +
                                 "/short/big.txt failed: Transferred a partial file (transfer "
                                 "closed with 8192 bytes remaining to read)\" }"},
      {f + "/slow/big.txt",
       "Custom { kind: TimedOut, error: \"The transfer of " + f +
           "/slow/big.txt failed: Timeout was reached (Operation too slow. Less than 1024 "
           "bytes/sec transferred the last 1 seconds)\" }",
       {"TAVREL_HTTP_TIMEOUT=1"}},
      {f + "/etag-changes/big.txt",
       "Custom { kind: UnexpectedEof, error: \"The file changed while it was read: " + f +
           "/etag-changes/big.txt is no longer the version measured at the start\" }"},
      {f + "/changed/big.txt",
       "Custom { kind: UnexpectedEof, error: \"The file changed while it was read: " + f +
           "/changed/big.txt is no longer the version measured at the start\" }"},
      {"https://127.0.0.1:" + nginx_port + "/big.txt",
       "Custom { kind: Other, error: \"The transfer of https://127.0.0.1:" + nginx_port +
           "/big.txt failed: SSL connect error (..."},
      {"http://127.0.0.1:" + std::to_string(testing::free_port()) + "/a.txt",
       "Custom { kind: ConnectionRefused, error: \"The transfer of http://127.0.0.1:..."},
      {f + "/bearer/small.txt",
       "Custom { kind: PermissionDenied, error: \"" + f +
           "/bearer/small.txt answered HTTP status 401 (Unauthorized)\" }",
       {"TAVREL_BEARER_TOKEN=sekrit-guess"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const RunResult r = sample("-n 5 -s 1", {c.url}, c.env);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_code, 1);
    if (c.error.ends_with("...")) {  // libcurl's words name a port or a TLS library's version
      EXPECT_TRUE(r.err.starts_with("Error: " + c.error.substr(0, c.error.size() - 3))) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    } else {
      EXPECT_EQ(r.err, "Error: " + c.error + "\n");
    }
    EXPECT_EQ(r.err.find("sekrit"), std::string::npos) << "the token was printed";
  }
  // With several operands the URL's name comes first, credentials left out.
  const RunResult two =
      sample("", {local("small.txt"), "http://u:p@127.0.0.1:" + nginx_port + "/missing.txt"});
  EXPECT_EQ(two.err, "Error: " + n + "/missing.txt: Custom { kind: NotFound, error: \"" + n +
                         "/missing.txt answered HTTP status 404 (Not Found)\" }\n");
}

// A server error or a dropped connection is tried again, 3 tries in all.
TEST_F(RemoteTest, FailuresAreTriedThreeTimes) {
  struct Case {
    std::string path;
    int status;
    std::uint64_t requests;
  };
  const Case cases[] = {
      {"/flaky/2/small.txt", 0, 3},       // 503, 503, then the range
      {"/flaky/3/small.txt", 1, 3},       // 503 three times
      {"/status/500/small.txt", 1, 3},    // 500 three times
      {"/reset/3/small.txt", 1, 3},       // a reset three times
      {"/status/404/small.txt", 1, 1},    // not tried again
      {"/busy/429/2/0/small.txt", 0, 3},  // 429 (Retry-After: 0) twice, then the range
      {"/busy/429/9/0/small.txt", 1, 3},  // 429 three times
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::uint64_t before = faults_->requests();
    const RunResult r = sample("-s 1", {faults_->url(c.path)});
    EXPECT_EQ(r.exit_code, c.status) << r.err;
    EXPECT_EQ(faults_->requests() - before, c.requests);
  }
}

// The faults of a server that mislead a client: a run either gives the lines
// the local file gives for the same seed, or ends soon with the one error
// line of its fault.
TEST_F(RemoteTest, ServerFaultsEndAsTheyShould) {
  testing::FaultServer other(*dir_ + "/www");  // another origin, for redirects
  ASSERT_TRUE(other.started()) << other.failure();
  // A line of 1 MB among short ones: a weighted pick lands on it almost
  // always, and reads it back and forth in many requests.
  std::string around;
  for (int i = 0; i < 3000; ++i) around += "short line " + std::to_string(i) + "\n";
  write("long.txt", around + std::string(1'000'000, 'q') + "\n" + around);
  const std::string f = faults_->url("");
  const std::string to_other = "/redirect/" + std::to_string(other.port());
  struct Case {
    std::string path;                     // on the fault server
    std::string options;                  // the seed's lines are compared with the local file's
    std::vector<std::string> env;         // and the words of options that come first
    std::string error;                    // after "Error: " (a start where it ends in "...");
                                          // empty: the local file's lines
    std::uint64_t requests = 0;           // those the fault server answered, when not 0
    std::vector<std::string> added = {};  // options before the options
  };
  const std::string changed =
      "Custom { kind: UnexpectedEof, error: \"The file changed while it "
      "was read: ";
  const Case cases[] = {
      // The first answer (ETag "A") is cut: its retry asks If-Match: "A", which
      // the new version refuses, or it is seen to be another version.
      {"/cut-then-new/honour/big.txt",
       "-n 5 -u -s 1",
       {},
       changed + f +
           "/cut-then-new/honour/big.txt is no longer the version measured at the "
           "start\" }",
       2},
      {"/cut-then-new/ignore/big.txt",
       "-n 5 -u -s 1",
       {},
       changed + f +
           "/cut-then-new/ignore/big.txt is no longer the version measured at the "
           "start\" }",
       2},
      // Redirected to another origin: the token and the added header stay
      // with the first (checked below).
      {to_other + "/big.txt",
       "-n 5 -u -s 1",
       {"TAVREL_BEARER_TOKEN=sekrit"},
       "",
       1,
       {"--add-header=X-Secret:hush"}},
      // 429 and 503 are tried again when their Retry-After says (seconds or a
      // date); a try before it would be refused again.
      {"/busy/429/1/1/small.txt", "-n 3 -s 1", {}, "", 2},
      {"/busy/503/2/1/small.txt", "-n 3 -s 1", {}, "", 3},
      {"/busy/503/1/date/small.txt", "-n 3 -s 1", {}, "", 2},
      {"/busy/503/9/1/small.txt",
       "-n 3 -s 1",
       {},
       "Custom { kind: Other, error: \"" + f +
           "/busy/503/9/1/small.txt answered HTTP status 503 (Service Unavailable) after 3 "
           "tries and 2 s of waiting\" }",
       3},
      // 2 bytes a second is below the least rate; 2 KiB a second is above it,
      // yet the 64 KiB of the first request take longer than their deadline.
      {"/drip/big.txt",
       "-n 3 -s 1",
       {"TAVREL_HTTP_TIMEOUT=2"},
       "Custom { kind: TimedOut, error: \"The transfer of " + f +
           "/drip/big.txt failed: Timeout was reached (Operation too slow. Less than 1024 "
           "bytes/sec transferred the last 2 seconds)\" }",
       1},
      {"/trickle/big.txt",
       "-n 3 -s 1",
       {"TAVREL_HTTP_TIMEOUT=2"},
       "Custom { kind: TimedOut, error: \"The transfer of " + f +
           "/trickle/big.txt failed: Timeout was reached (Operation timed out after ...",
       1},
      // A range answered with fewer bytes than asked, its Content-Range
      // saying so: not the end of the file, and not asked again.
      {"/short-range/big.txt",
       "-n 3 -s 1",
       {},
       "Custom { kind: UnexpectedEof, error: \"The transfer of " + f +
           "/short-range/big.txt ended after ...",
       0},
      // The same ETag with other bytes on every second answer: the line open
      // where one answer ends reads otherwise in the next, whether a pass or a
      // search goes on there; before, the pass joined the two versions.
      {"/two-faced/big.txt",
       "-p 1",
       {},
       changed + f + "/two-faced/big.txt sent other bytes for [..."},
      {"/two-faced/big.txt",
       "-n 1000 -u -s 1",
       {},
       changed + f + "/two-faced/big.txt sent other bytes for [..."},
      {"/two-faced/big.txt",
       "-n 1000 -s 1",
       {},
       changed + f + "/two-faced/big.txt sent other bytes for [..."},
      // A long line, read back and forth in many requests: its joins are
      // checked backwards too; and from a sound server it is the local line.
      {"/two-faced/long.txt",
       "-s 1",
       {},
       changed + f + "/two-faced/long.txt sent other bytes for [..."},
      {"/long.txt", "-s 1", {}, ""},
      // A range encoded though "Accept-Encoding: identity" was asked: its
      // bytes are not the file's, and not a short body.
      {"/gzip-range/big.txt",
       "-n 3 -s 1",
       {},
       "Custom { kind: InvalidData, error: \"" + f +
           "/gzip-range/big.txt answered a range request with its bytes encoded "
           "(Content-Encoding: gzip), which are not the bytes of the file\" }",
       1},
      // Headers libcurl will not hold: a line of 200 KB (in its words "Out of
      // memory"), and 300 KiB in all (a dropped connection, tried again): the
      // server's answer is said to be at fault, and not asked again.
      {"/long-header/big.txt",
       "-n 3 -s 1",
       {},
       "Custom { kind: InvalidData, error: \"" + f +
           "/long-header/big.txt answered with a header line too long to be read\" }",
       1},
      {"/many-headers/big.txt",
       "-n 3 -s 1",
       {},
       "Custom { kind: InvalidData, error: \"" + f +
           "/many-headers/big.txt answered with headers too large to be read (more than 262144 "
           "bytes)\" }",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> operands = c.added;
    operands.push_back(faults_->url(c.path));
    const std::uint64_t before = faults_->requests();
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = sample(c.options, operands, c.env);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(30)) << "the run hung";
    if (c.error.empty()) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, sample(c.options, {local(c.path.substr(c.path.rfind('/') + 1))}).out);
    } else if (c.error.ends_with("...")) {
      EXPECT_TRUE(r.err.starts_with("Error: " + c.error.substr(0, c.error.size() - 3))) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(r.exit_code, 1);
    } else {
      EXPECT_EQ(r.err, "Error: " + c.error + "\n");
      EXPECT_EQ(r.exit_code, 1);
    }
    if (c.requests != 0) {
      EXPECT_EQ(faults_->requests() - before, c.requests);
    }
  }
  // The redirected run's later ranges went to the other origin, without the
  // credentials the first was sent.
  EXPECT_GT(other.requests(), 1u);
  EXPECT_EQ(other.seen("authorization"), 0u);
  EXPECT_EQ(other.seen("x-secret"), 0u);
  EXPECT_GE(faults_->seen("x-secret"), 1u);
}

// The check of the line open where one answer ends costs no request: a pass
// asks for the open line's bytes with the range that goes on from it, in
// ranges of 64 KiB or more, and each weighted pick of a short line is still
// one block; the lines are the local file's.
TEST_F(RemoteTest, CheckedJoinsCostNoRequest) {
  const std::uint64_t size = std::filesystem::file_size(local("big.txt"));
  const std::uint64_t requests = nginx_->requests();
  const std::uint64_t bytes = nginx_->body_bytes();
  const RunResult pass = sample("-p 1", {nginx_->url("/big.txt")});
  EXPECT_EQ(pass.err, "");
  EXPECT_EQ(pass.out, sample("-p 1", {local("big.txt")}).out);
  const std::uint64_t made = nginx_->requests() - requests;
  EXPECT_LE(made, size / 65536 + 2);
  EXPECT_LE(nginx_->body_bytes() - bytes, size + made * 4096);
  for (int seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE(seed);
    const std::string options = "-n 3 -s " + std::to_string(seed);
    const std::uint64_t before = nginx_->requests();
    const RunResult r = sample(options, {nginx_->url("/big.txt")});
    EXPECT_EQ(r.out, sample(options, {local("big.txt")}).out);
    if (r.out.size() > 300) continue;            // a long line
    EXPECT_LE(nginx_->requests() - before, 4u);  // the first request and a block a pick
  }
}

// Credentials reach the server from --add-header, TAVREL_BEARER_TOKEN and
// ~/.netrc; a header that is not NAME:VALUE is a usage error that does not
// repeat it.
TEST_F(RemoteTest, CredentialsAreSentAndNeverShown) {
  const std::string home = *dir_ + "/home";
  std::filesystem::create_directories(home);
  std::ofstream(home + "/.netrc") << "machine 127.0.0.1 login u password p\n";
  struct Case {
    std::vector<std::string> options;
    std::string path;
    std::vector<std::string> env;
  };
  const Case cases[] = {
      {{}, "/bearer/small.txt", {"TAVREL_BEARER_TOKEN=sekrit"}},
      {{"--add-header=X-Tavrel-Test:yes"}, "/need-header/small.txt", {}},
      {{"--add-header", "X-Tavrel-Test: \tyes "}, "/need-header/small.txt", {}},
      {{"--add-header=Accept:*/*", "--add-header=X-Tavrel-Test:yes"}, "/need-header/small.txt", {}},
      {{}, "/basic/small.txt", {"HOME=" + home}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> operands = c.options;
    operands.push_back(faults_->url(c.path));
    const RunResult r = sample("-n 3 -s 1", operands, c.env);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, sample("-n 3 -s 1", {local("small.txt")}).out);
  }
  const RunResult bad = sample("--add-header=X-Secret", {faults_->url("/small.txt")});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err.find("X-Secret"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("Bad header for --add-header"), std::string::npos) << bad.err;
}

// The ranges nginx was asked for from its `first`th request on, as [from, to)
// pairs in the order asked; a request without a Range is [0, 0).
std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_since(const testing::Nginx& nginx,
                                                                  std::size_t first) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  const std::vector<std::string> all = nginx.ranges();
  for (std::size_t i = first; i < all.size(); ++i) {
    std::uint64_t from = 0, last = 0;
    char dash = 0;
    std::istringstream range(all[i].substr(all[i].find('=') + 1));
    if (all[i].starts_with("bytes=") && range >> from >> dash >> last) {
      ranges.emplace_back(from, last + 1);
    } else {
      ranges.emplace_back(0, 0);
    }
  }
  return ranges;
}

// A pass over a remote file, plain or a gzip stream, asks for ranges that grow
// (twice the last each, up to 16 MiB) from where the first request ended, so
// that no byte is asked for twice, and the 8 MB are a handful of requests,
// not one each 64 KiB. After tries that filled the cache, the pass still
// starts from the first request's bytes instead of asking for them again.
TEST_F(RemoteTest, APassAsksForGrowingRangesAndNoByteTwice) {
  ASSERT_EQ(
      std::system(("gzip -1 -c '" + local("big.txt") + "' >'" + local("big.txt.gz") + "'").c_str()),
      0);
  std::mt19937_64 random(17);
  std::string text;
  while (text.size() < 20'000'000) {
    const std::size_t length = 1 + random() % 30;
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + random() % 26);
    text += '\n';
  }
  write("tries.txt", text);
  struct Case {
    std::string file;
    std::string options;
    std::uint64_t most_requests;  // the first request included
    bool same_lines = true;       // false where the picks reach the pass, whose switch moves
  };
  // 8 MB: the first request's 64 KiB, then 64 KiB, 128 KiB ... 4 MiB; the
  // gzip file, about 5 MB, in fewer. -n 2000 -u over 20 MB meets the cap of
  // 610 tries and takes the pass: the tries' some 600 requests, then the pass's.
  const Case cases[] = {
      {"big.txt", "-p 1", 10},
      {"header.csv", "--header -p 0.001 -s 3", 10},
      {"big.txt.gz", "-p 1", 10},
      {"tries.txt", "-n 2000 -u -s 1", 700, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + c.options);
    const std::size_t before = nginx_->ranges().size();
    const RunResult remote = sample(c.options, {nginx_->url("/" + c.file)});
    EXPECT_EQ(remote.err, "");
    const std::string disk = sample(c.options, {local(c.file)}).out;
    if (c.same_lines) {
      EXPECT_TRUE(remote.out == disk) << "not the lines of the file on disk";
    } else {
      EXPECT_EQ(std::count(remote.out.begin(), remote.out.end(), '\n'),
                std::count(disk.begin(), disk.end(), '\n'));
    }
    auto ranges = ranges_since(*nginx_, before);
    EXPECT_LE(ranges.size(), c.most_requests);
    EXPECT_EQ(
        std::count_if(ranges.begin(), ranges.end(), [](const auto& r) { return r.first == 0; }), 1)
        << "the first range was asked for again";
    // The pass's ranges, those longer than a try's: each from where the last
    // ended, but for the line open there (at most 4 KiB),
    // asked for again to check the join; each at least as long as the last
    // but the file's end.
    std::erase_if(ranges, [](const auto& r) { return r.second - r.first <= 512; });
    const std::uint64_t size = std::filesystem::file_size(local(c.file));
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges.back().second, size);
    for (std::size_t i = 1; i < ranges.size(); ++i) {
      EXPECT_LE(ranges[i].first, ranges[i - 1].second) << i;
      EXPECT_LE(ranges[i - 1].second - ranges[i].first, 4096u) << i;
      if (ranges[i].second != size) {
        EXPECT_GE(ranges[i].second - ranges[i].first, ranges[i - 1].second - ranges[i - 1].first)
            << i;
      }
    }
  }
}

// Without FILE.gzi, a BGZF file's block map comes from walking its headers,
// reads that skip forward a block at a time: at a URL they go in growing
// requests from each read on, so the walk asks for the file about once, in a
// few dozen requests, where a block centred on each read fetched half of the
// one before again, one request a block. (Weighted picks: uniform ones
// without FILE.lfi decompress a block a try, and reach the pass.)
TEST_F(RemoteTest, AWalkThroughABgzfFileGrowsItsRequests) {
  const std::string made_with = "cd '" + *dir_ + "/www' && bgzip -c big.txt >walked.bgz";
  ASSERT_EQ(std::system(made_with.c_str()), 0);
  const std::uint64_t size = std::filesystem::file_size(local("walked.bgz"));
  for (const std::string options : {"-n 10 -s 1", "-n 10 -r -s 3"}) {
    SCOPED_TRACE(options);
    const std::uint64_t requests = nginx_->requests();
    const std::uint64_t bytes = nginx_->body_bytes();
    const RunResult r = sample(options, {nginx_->url("/walked.bgz")});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, sample(options, {local("walked.bgz")}).out);
    EXPECT_LE(nginx_->requests() - requests, 40u);
    // The walk, the first request, and each pick's block or two.
    EXPECT_LE(nginx_->body_bytes() - bytes, size + 65536 + 10 * 2 * 65536);
  }
}

// An input's first request asks for what the sample will need of it: with
// 100 shards and 10 picks, most shards give only their length, validator and
// format, so their first requests ask for a few KiB each, not 64 KiB (6.5 MB
// in all). A shard in another format among them is still told by its bytes.
TEST_F(RemoteTest, ManyShardsFirstRequestsAreSmall) {
  std::filesystem::create_directories(local("shards"));
  std::mt19937_64 random(23);
  std::vector<std::string> urls, paths;
  for (int shard = 0; shard < 100; ++shard) {
    std::string text;
    while (text.size() < 256 * 1024) {
      const std::size_t length = 1 + random() % 40;
      for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + random() % 26);
      text += '\n';
    }
    const std::string name = "shards/" + std::to_string(shard) + ".txt";
    write(name, text);
    urls.push_back(nginx_->url("/" + name));
    paths.push_back(local(name));
  }
  // BGZF with its .gzi beside it, as a shard of many should be: without,
  // its block map comes from walking it, at its look-up and again at a pick.
  ASSERT_EQ(std::system(("bgzip -f -i '" + paths[60] + "'").c_str()), 0);
  paths[60] += ".gz";
  urls[60] += ".gz";
  for (const std::string options : {"-n 10", "-n 10 -u", "-n 10 -r"}) {
    for (int seed = 1; seed <= 2; ++seed) {
      const std::string with_seed = options + " -s " + std::to_string(seed);
      SCOPED_TRACE(with_seed);
      const std::uint64_t before = nginx_->body_bytes();
      const RunResult remote = sample(with_seed, urls);
      const std::uint64_t served = nginx_->body_bytes() - before;
      EXPECT_EQ(remote.err, "");
      EXPECT_EQ(remote.out, sample(with_seed, paths).out);
      EXPECT_LE(served, 1'500'000u);
    }
  }
}

// -z and --fastq over a URL: a seed gives the items and records the file the
// URL serves gives, and a weighted pick does not read it whole.
TEST_F(RemoteTest, NulItemsAndFastqRecordsAsFromTheLocalFile) {
  std::mt19937_64 random(11);
  std::string items;
  std::string reads;
  for (int i = 0; items.size() < 8'000'000; ++i) {
    items += "dir/" + std::to_string(i) + (i % 3 ? "\n" : "") + std::string(random() % 40, 'n');
    items += '\0';
    const std::string sequence(1 + random() % 120, "ACGT"[random() % 4]);
    const std::string quality = (i % 4 ? "I" : "@") + std::string(sequence.size() - 1, 'F');
    reads += "@r" + std::to_string(i) + "\n" + sequence + "\n+\n" + quality + "\n";
  }
  write("items0", items);
  write("reads.fq", reads);
  const std::pair<std::string, std::string> cases[] = {
      {"-z -n 5 -s 1", "items0"},           {"-z -n 5 -u -s 2", "items0"},
      {"-z -n 5 -r -u -s 3", "items0"},     {"--fastq -n 5 -s 4", "reads.fq"},
      {"--fastq -n 2 -u -s 5", "reads.fq"}, {"--fastq -n 4 -r -s 6", "reads.fq"},
  };
  for (const auto& [options, file] : cases) {
    SCOPED_TRACE(options);
    const std::uint64_t bytes_before = nginx_->body_bytes();
    const RunResult remote = sample(options, {nginx_->url("/" + file)});
    const RunResult disk = sample(options, {local(file)});
    EXPECT_EQ(remote.err, "");
    EXPECT_EQ(remote.exit_code, 0);
    EXPECT_NE(remote.out, "");
    EXPECT_EQ(remote.out, disk.out);
    // A weighted pick reads around its offset. (The tries of -u read the byte
    // before them through the file's blocks, since the remote file's own
    // answers are those of LF-ended lines.)
    if (options.find("-u") == std::string::npos) {
      EXPECT_LT(nginx_->body_bytes() - bytes_before, 2'000'000u) << "the file was read whole";
    }
  }
}

// An empty remote file holds no line, as an empty local one.
TEST_F(RemoteTest, AnEmptyFileHasNoLines) {
  const RunResult r = sample("-n 3", {nginx_->url("/empty.txt")});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_code, 0);
  const RunResult with_replacement = sample("-n 3 -r", {nginx_->url("/empty.txt")});
  EXPECT_EQ(with_replacement.err,
            "Error: Custom { kind: UnexpectedEof, error: \"No lines to pick from\" }\n");
}

}  // namespace
}  // namespace tavrel
