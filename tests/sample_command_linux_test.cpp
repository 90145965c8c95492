// End to end on Linux: the built tavrel-sample run by the shell with its
// options, files, standard input from a file, a pipe and a FIFO, and its errors.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "shell_script_linux.h"
#include "tavrel/io_error.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

using testing::Ran;
using testing::slurp;

class SampleCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tavrel-sample-e2e-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "dir");
    write("fruit.txt", "apple\nbanana\r\ncherry\n");
    write("empty.txt", "");
    write("bad.txt", "ok\n\xFF\n");
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }

  // Runs `script` in the test's directory with $T the tool, under /bin/sh.
  Ran run(const std::string& script) const {
    return testing::run_script(dir_, TAVREL_SAMPLE_TOOL, script);
  }

  fs::path dir_;
};

// What standard error gets for a usage error: its message and where to look.
std::string invalid(const std::string& message) {
  return "tavrel-sample: " + message + "\nTry 'tavrel-sample --help' for more information.\n";
}

TEST_F(SampleCommandTest, OptionsInputsAndErrors) {
  struct Case {
    std::string script;
    std::string out;
    std::string err;
    int status;
  };
  const Case cases[] = {
      // A seed gives the same lines from a path, from - and from redirected input.
      {"$T -s 5 -n 2 fruit.txt", "banana\ncherry\n", "", 0},
      {"$T -s 5 -n 2 - <fruit.txt", "banana\ncherry\n", "", 0},
      // Standard input's position is neither used nor moved.
      {"(read -r first; $T -s5 -un3) <fruit.txt", "banana\napple\ncherry\n", "", 0},
      {"($T -s 5 >/dev/null; cat) <fruit.txt", "apple\nbanana\r\ncherry\n", "", 0},
      {"$T --seed=5 --count 2 <fruit.txt", "banana\ncherry\n", "", 0},
      {"$T -s5 -un3 fruit.txt", "banana\napple\ncherry\n", "", 0},
      {"$T -s 18446744073709551615 -n 3 fruit.txt", "banana\napple\ncherry\n", "", 0},
      // After --, every argument is an operand; - is still standard input.
      {"$T -s 5 -n 2 -- fruit.txt", "banana\ncherry\n", "", 0},
      {"$T -s 5 -n 2 -- - <fruit.txt", "banana\ncherry\n", "", 0},
      {"cp fruit.txt ./-n && $T -s 5 -n 2 -- -n", "banana\ncherry\n", "", 0},
      {"$T -s 5 -n 5 -r fruit.txt", "apple\nbanana\ncherry\nbanana\ncherry\n", "", 0},
      // Standard input that is a pipe, and a FIFO by its path, are read once.
      {"cat fruit.txt | $T -s 5 -n 2 -u", "apple\ncherry\n", "", 0},
      // Weighted picks from a pipe: the keys drawn by jumps, the same on Windows.
      {"cat fruit.txt | $T -s 5 -n 2", "banana\ncherry\n", "", 0},
      {"printf 'x\\ny\\n' >fifo & $T -s 1 -n 3 fifo", "x\ny\n", "", 0},
      {"$T -n 0 fruit.txt", "", "", 0},
      {"cat fruit.txt | $T -n 0 -u -r", "", "", 0},
      {"$T --version", "tavrel-sample " TAVREL_VERSION "\n", "", 0},
      {"$T -s 5 fruit.txt >&-", "", "", 0},
      // Every failure: nothing on standard output, status 1, and on standard
      // error a usage error's two lines or one error line.
      {"$T --bogus fruit.txt", "", invalid("Unknown option: --bogus"), 1},
      {"$T -x", "", invalid("Unknown option: -x"), 1},
      {"$T --uniform=1", "", invalid("Option --uniform takes no value"), 1},
      {"$T -n ten fruit.txt", "", invalid("Bad count for -n: ten"), 1},
      {"$T --count= fruit.txt", "", invalid("Bad count for --count: "), 1},
      {"$T fruit.txt -n", "", invalid("Option -n needs a value"), 1},
      {"$T --seed=-1 fruit.txt", "", invalid("Bad seed for --seed: -1"), 1},
      {"$T -s 18446744073709551616 fruit.txt", "", invalid("Bad seed for -s: 18446744073709551616"),
       1},
      {"$T --bogus=3 fruit.txt", "", invalid("Unknown option: --bogus"), 1},
      {"$T --h", "", invalid("Ambiguous option: --h (--header, --help)"), 1},
      {"$T -p 0.5 -n 3 fruit.txt", "", invalid("Options -p and -n cannot be used together"), 1},
      {"$T -p 1.5 fruit.txt", "", invalid("Bad probability for -p: 1.5"), 1},
      {"$T --files0-from=- fruit.txt", "",
       invalid("Extra operand: fruit.txt (file operands cannot be combined with --files0-from)"),
       1},
      {"$T missing.txt", "", "Error: " + render(IoError::os(ENOENT)) + "\n", 1},
      {"$T dir", "", "Error: " + render(IoError::os(EISDIR)) + "\n", 1},
      // No lines: none printed, but picks with replacement have nothing to repeat.
      {"$T -n 3 empty.txt", "", "", 0},
      {"$T <empty.txt", "", "", 0},
      {"$T -r empty.txt", "",
       "Error: Custom { kind: UnexpectedEof, error: \"No lines to pick from\" }\n", 1},
      {"$T -n 0 -r empty.txt", "", "", 0},
      // Standard input open for writing only is read as it was handed down.
      {"$T 0>>fruit.txt", "", "Error: " + render(IoError::os(EBADF)) + "\n", 1},
      {"printf '' | $T -u", "", "", 0},
      {"printf '' | $T -r", "",
       "Error: Custom { kind: UnexpectedEof, error: \"No lines to pick from\" }\n", 1},
      {"$T -s 1 fruit.txt >/dev/full", "", "Error: " + render(IoError::os(ENOSPC)) + "\n", 1},
      // Both lines are picked; the second is not UTF-8, so neither is printed.
      {"$T -n 2 bad.txt", "",
       "Error: Custom { kind: Other, error: \"The line starting at byte: 3 and ending at byte: 4 "
       "is not valid UTF-8. Conversion error: invalid utf-8 sequence of 1 bytes from index 0\" }\n",
       1},
      {"cat bad.txt | $T -n 2", "",
       "Error: Custom { kind: Other, error: \"The line starting at byte: 3 and ending at byte: 4 "
       "is not valid UTF-8. Conversion error: invalid utf-8 sequence of 1 bytes from index 0\" }\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const Ran r = run(c.script);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

// Names and arguments in messages are escaped as the rendering escapes texts,
// so that each failure is one line on standard error and no name brings a
// terminal's control sequence with it; printable text, UTF-8 and backslashes
// as they are. With -H, standard output keeps the name as it is.
TEST_F(SampleCommandTest, NamesInMessagesAreEscapedAndOutputKeepsThem) {
  struct Case {
    std::string script;
    std::string out;
    std::string err;
    int status;
    bool err_is_prefix = false;  // the rest of the line is libcurl's
  };
  const std::string not_found = ": " + render(IoError::os(ENOENT)) + "\n";
  const Case cases[] = {
      // An operand that does not exist, named before its error among several.
      {"$T fruit.txt \"$(printf 'evil\\033[31mRED\\nnl\\377')\"", "",
       "Error: evil\\u{1b}[31mRED\\nnl\\x{ff}" + not_found, 1},
      {"$T fruit.txt \"$(printf 'a\\033]0;title\\007b')\"", "",
       "Error: a\\u{1b}]0;title\\u{7}b" + not_found, 1},
      {"$T fruit.txt \"$(printf 'a\\tb\\rc')\"", "", "Error: a\\tb\\rc" + not_found, 1},
      {"$T fruit.txt 'caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC'", "",
       "Error: caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC" + not_found, 1},
      {"$T fruit.txt 'C:\\dir\\\"it'\\''s\"'", "", "Error: C:\\dir\\\"it's\"" + not_found, 1},
      // Usage errors name the argument as given, escaped.
      {"$T \"$(printf -- '--ev\\033[2Jil')\" fruit.txt", "",
       invalid("Unknown option: --ev\\u{1b}[2Jil"), 1},
      {"$T \"$(printf -- '-n\\033')\" fruit.txt", "", invalid("Bad count for -n: \\u{1b}"), 1},
      {"$T -n \"$(printf '1\\n2')\" fruit.txt", "", invalid("Bad count for -n: 1\\n2"), 1},
      {"$T -p \"$(printf '0.5\\377')\" fruit.txt", "",
       invalid("Bad probability for -p: 0.5\\x{ff}"), 1},
      {"$T --seed=\"$(printf '1\\t2')\" fruit.txt", "", invalid("Bad seed for --seed: 1\\t2"), 1},
      {"$T --files0-from=- \"$(printf 'x\\033[31m\\ny')\"", "",
       invalid("Extra operand: x\\u{1b}[31m\\ny (file operands cannot be combined with "
               "--files0-from)"),
       1},
      // The list of --files0-from, and a name it holds.
      {"$T --files0-from=\"$(printf 'list\\033[31m\\nx')\"", "",
       "Error: list\\u{1b}[31m\\nx" + not_found, 1},
      {"printf 'fruit.txt\\0n\\033]0;t\\007\\nx\\377\\0' >list && $T --files0-from=list", "",
       "Error: n\\u{1b}]0;t\\u{7}\\nx\\x{ff}" + not_found, 1},
      // A URL is shown without its credentials, and escaped.
      {"$T fruit.txt \"$(printf 'http://me:secret@127.0.0.1:1/\\033[31m')\"", "",
       "Error: http://127.0.0.1:1/\\u{1b}[31m: ", 1, true},
      {"$T --index \"$(printf 'http://me:secret@h/\\033]0;t\\007?X-Amz-Signature=s')\"", "",
       invalid("--index writes FILE.gzi and FILE.lfi beside local files, and "
               "http://h/\\u{1b}]0;t\\u{7}?X-Amz-Signature=REDACTED is remote: make them from a "
               "local copy (tavrel-sample --index FILE) and put them beside it, at its address "
               "with .gzi and .lfi added"),
       1},
      // -H writes the name as it is (\x01 raw), an ill-formed byte as \x{ff}.
      {"printf 'only\\n' >\"$(printf 'h\\001\\303\\251')\" && $T -H \"$(printf "
       "'h\\001\\303\\251')\"",
       "h\x01\xC3\xA9\tonly\n", "", 0},
      {"printf 'only\\n' >\"$(printf 'h\\001\\377')\" && $T -H \"$(printf 'h\\001\\377')\" "
       "empty.txt",
       "h\x01\\x{ff}\tonly\n", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const Ran r = run(c.script);
    EXPECT_EQ(r.out, c.out);
    if (c.err_is_prefix) {
      EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(r.status, c.status);
  }
}

// Under an address-space limit of 32 MiB, eight times what the tool needs to
// start, tables and lines of 64 MiB or more cannot be had: each is one error
// line, never an exit without one.
TEST_F(SampleCommandTest, WhatMemoryCannotHoldIsAnErrorLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
  const std::string limit = "ulimit -v 32768; ";
  const std::string line_of_64_mib =
      "The line starting at byte: 3 and ending at byte: 67108867 is too long to hold in memory "
      "(67108864 bytes)";
  const struct {
    std::string script;
    std::string error;
  } cases[] = {
      {limit + "$T -r -n 100000000000 fruit.txt",
       "The table of 100000000000 picks is too large to hold in memory"},
      {limit + "cat fruit.txt | $T -u -r -n 100000000000",
       "The table of 100000000000 picks is too large to hold in memory"},
      // A line held from a pipe, named as the reader names it: without its CR LF.
      {"truncate -s 64M big && (printf 'ok\\n'; cat big; printf '\\r\\n') >line && " + limit +
           "cat line | $T -n 3",
       line_of_64_mib},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const Ran r = run(c.script);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + render(IoError::custom(ErrorKind::Other, c.error)) + "\n");
    EXPECT_EQ(r.status, 1);
  }
}

// Several inputs are one population: every line of every file once, each
// named with -H, a header printed once, a probability, a list of files, a
// stream among them; and errors that name the file they are about.
TEST_F(SampleCommandTest, SeveralInputsAreOnePopulation) {
  write("a.csv", "id\na1\na2\n");
  write("b.csv", "id\r\nb1\nb2");  // no final LF: its last line ends with the file
  write("c.csv", "name\nc1\n");
  write("list", "a.csv\0empty.txt\0b.csv"s);
  write("holes", "a.csv\0\0b.csv\0"s);
  const std::string all = "a1\na2\nb1\nb2\nid\nid\n";
  struct Case {
    std::string script;
    std::string out;
    std::string err;
    int status;
  };
  const Case cases[] = {
      {"$T -n 9 a.csv empty.txt b.csv | sort", all, "", 0},
      {"$T -n 9 -u a.csv empty.txt b.csv | sort", all, "", 0},
      {"$T -n 9 -u --files0-from=list | sort", all, "", 0},
      {"printf 'a.csv\\0b.csv' | $T -n 9 --files0-from=- | sort", all, "", 0},
      // A stream among the inputs: one pass over all of them, in order.
      {"cat b.csv | $T -n 9 a.csv - | sort", all, "", 0},
      {"$T -n 9 -H a.csv b.csv | sort",
       "a.csv\ta1\na.csv\ta2\na.csv\tid\nb.csv\tb1\nb.csv\tb2\nb.csv\tid\n", "", 0},
      {"$T -n 9 -H --header b.csv a.csv | head -n 1", "b.csv\tid\n", "", 0},
      {"$T -n 9 --header a.csv b.csv | sed 1q", "id\n", "", 0},
      {"$T -n 9 --header a.csv b.csv | sed 1d | sort", "a1\na2\nb1\nb2\n", "", 0},
      {"cat a.csv | $T -n 9 --header - b.csv | sed 1d | sort", "a1\na2\nb1\nb2\n", "", 0},
      {"$T -n 9 --header empty.txt", "", "", 0},
      // A probability: every line with 1, none with 0, the header all the same.
      {"$T -p 1 -H a.csv b.csv",
       "a.csv\tid\na.csv\ta1\na.csv\ta2\nb.csv\tid\nb.csv\tb1\nb.csv\tb2\n", "", 0},
      {"cat b.csv | $T -p 1 --header a.csv -", "id\na1\na2\nb1\nb2\n", "", 0},
      {"$T -p 0 --header a.csv b.csv", "id\n", "", 0},
      // Errors: the file named first with several, as with one it is not.
      {"$T a.csv missing.txt", "", "Error: missing.txt: " + render(IoError::os(ENOENT)) + "\n", 1},
      {"$T a.csv dir", "", "Error: dir: " + render(IoError::os(EISDIR)) + "\n", 1},
      {"$T -p 0.5 a.csv missing.txt", "",
       "Error: missing.txt: " + render(IoError::os(ENOENT)) + "\n", 1},
      {"$T -n 9 a.csv bad.txt", "",
       "Error: bad.txt: Custom { kind: Other, error: \"The line starting at byte: 3 and ending at "
       "byte: 4 is not valid UTF-8. Conversion error: invalid utf-8 sequence of 1 bytes from "
       "index 0\" }\n",
       1},
      {"cat bad.txt | $T -n 9 a.csv -", "",
       "Error: -: Custom { kind: Other, error: \"The line starting at byte: 3 and ending at "
       "byte: 4 is not valid UTF-8. Conversion error: invalid utf-8 sequence of 1 bytes from "
       "index 0\" }\n",
       1},
      {"$T --header a.csv c.csv", "",
       "Error: c.csv: Custom { kind: InvalidData, error: \"The first line differs from the "
       "header, the first line of a.csv\" }\n",
       1},
      {"$T -r empty.txt empty.txt", "",
       "Error: Custom { kind: UnexpectedEof, error: \"No lines to pick from\" }\n", 1},
      {"$T --files0-from=holes", "",
       "Error: holes: Custom { kind: InvalidInput, error: \"The list of files holds an empty "
       "name (name 2)\" }\n",
       1},
      {"$T --files0-from=nolist", "", "Error: nolist: " + render(IoError::os(ENOENT)) + "\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const Ran r = run(c.script);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

// Compressed inputs are told by their content: a stream format gives the lines
// `zcat FILE | tavrel-sample` gives for the same seed, and a block-compressed
// file the lines its plain text gives where the picks do not reach the pass.
// --inorder: the lines a seed picks, in the order of the inputs, input by
// input and then by place. The lines of a.txt and b.txt sort in that order,
// so the sample with --inorder is the sample without it, sorted: for one
// file, several, a pipe alone and among files, a gzip file, with -u, -r and
// -H; and the option changes the order of most samples.
TEST_F(SampleCommandTest, InOrderPrintsThePicksInTheInputsOrder) {
  std::string a;
  std::string b;
  for (int i = 0; i < 30; ++i) {
    a += "a" + std::string(i < 10 ? "0" : "") + std::to_string(i) + std::string(i % 7, 'x') + "\n";
    b += "b" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\n";
  }
  write("a.txt", a);
  write("b.txt", b);
  ASSERT_EQ(run("gzip -c b.txt > b.gz").status, 0);
  const std::string commands[] = {
      "$T OPTS -n 12 a.txt",          "$T OPTS -n 12 a.txt b.txt",
      "$T OPTS -n 12 -u a.txt b.txt", "$T OPTS -r -n 40 a.txt b.txt",
      "$T OPTS -r -u -n 40 a.txt",    "$T OPTS -H -n 12 a.txt b.txt",
      "cat a.txt | $T OPTS -n 12",    "cat b.txt | $T OPTS -n 12 -u a.txt -",
      "$T OPTS -n 12 a.txt b.gz",     "$T OPTS -n 100 -u a.txt b.txt",
  };
  int reordered = 0;
  for (const std::string& command : commands) {
    for (int seed = 1; seed <= 4; ++seed) {
      const std::string seeded = "-s " + std::to_string(seed);
      const auto with = [&](const std::string& options) {
        std::string script = command;
        script.replace(script.find("OPTS"), 4, options);
        return script;
      };
      SCOPED_TRACE(with(seeded));
      const Ran drawn = run(with(seeded));
      const Ran sorted = run(with(seeded) + " | sort");
      const Ran in_order = run(with("--inorder " + seeded));
      ASSERT_EQ(drawn.status, 0) << drawn.err;
      ASSERT_EQ(in_order.status, 0) << in_order.err;
      EXPECT_EQ(in_order.out, sorted.out);
      EXPECT_EQ(in_order.err, "");
      reordered += drawn.out != in_order.out ? 1 : 0;
    }
  }
  EXPECT_GT(reordered, 30);
}

TEST_F(SampleCommandTest, CompressedInputsGiveTheLinesOfTheirText) {
  std::string text;
  for (int i = 1; i <= 20000; ++i) text += "line " + std::to_string(i) + (i % 7 ? "\n" : "\r\n");
  write("text", text);
  const Ran made = run(
      "gzip -c text >text.gz && (gzip -c text; gzip -c text) >twice.gz && xz -c text >text.xz && "
      "bzip2 -c text >text.bz2 && zstd -q -c text >text.zst && bgzip -c text >text.bgz && "
      "bgzip -c text >indexed.bgz && bgzip -r indexed.bgz && cp text.gz named.txt && "
      "cp text.bgz lines.bgz && $T --index lines.bgz >/dev/null && test -s lines.bgz.lfi && "
      "seq 1 700000 | sed 's/^/line /' >big && bgzip -c big >big.bgz && "
      "bgzip -c big >bigi.bgz && bgzip -r bigi.bgz");
  ASSERT_EQ(made.status, 0) << made.err;
  struct Case {
    std::string compressed;  // a command that prints the sample of the compressed input
    std::string plain;       // one that prints what it must equal
  };
  const Case cases[] = {
      {"$T -n 5 -s 1 text.gz", "gzip -dc text.gz | $T -n 5 -s 1"},
      {"$T -n 5 -u -s 2 text.xz", "xz -dc text.xz | $T -n 5 -u -s 2"},
      {"$T -n 5 -r -s 3 text.bz2", "bzip2 -dc text.bz2 | $T -n 5 -r -s 3"},
      {"$T -n 5 -s 4 text.zst", "zstd -dcq text.zst | $T -n 5 -s 4"},
      {"cat text.gz | $T -n 5 -s 5", "gzip -dc text.gz | $T -n 5 -s 5"},
      {"$T -n 5 -s 6 named.txt", "gzip -dc text.gz | $T -n 5 -s 6"},  // by content, not name
      {"$T -n 3 -s 7 twice.gz | sort", "(cat text text) | $T -n 3 -s 7 | sort"},
      {"$T -p 0.001 -s 8 text.gz", "$T -p 0.001 -s 8 text"},
      // Block-compressed: the offsets are the text's, so are the picks. A
      // try that decompresses a block costs four blocks of the pass, so
      // these take 8 MB of text not to reach it.
      {"$T -n 5 -s 9 big.bgz", "$T -n 5 -s 9 big"},
      {"$T -n 2 -u -s 10 big.bgz", "$T -n 2 -u -s 10 big"},
      {"$T -n 2 -u -s 11 bigi.bgz", "$T -n 2 -u -s 11 big"},
      // With the line index, the tries are answered from it: the same lines.
      {"$T -n 5 -u -s 15 lines.bgz", "$T -n 5 -u -s 15 text"},
      {"$T -n 40 -u -r -s 16 lines.bgz", "$T -n 40 -u -r -s 16 text"},
      {"$T -n 5 -s 12 <big.bgz", "$T -n 5 -s 12 <big"},
      {"$T -n 9 -s 13 text.bgz text.gz | sort", "cat text | $T -n 9 -s 13 text - | sort"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compressed);
    const Ran got = run(c.compressed);
    const Ran want = run(c.plain);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
    ASSERT_EQ(want.status, 0) << want.err;
    EXPECT_FALSE(got.out.empty());
    EXPECT_EQ(got.out, want.out);
  }
  // --index leaves the index bgzip would make, and later runs read it.
  const Ran indexed = run(
      "cp text.bgz a.bgz && cp text.bgz b.bgz && bgzip -r a.bgz && $T --index -n 5 -s 14 b.bgz && "
      "cmp a.bgz.gzi b.bgz.gzi && $T -n 5 -s 14 b.bgz && $T -n 5 -s 14 text");
  EXPECT_EQ(indexed.err, "");
  ASSERT_EQ(indexed.status, 0);
  const auto five_of = [](const std::string& out) { return out.substr(0, out.size() / 3); };
  EXPECT_EQ(indexed.out, five_of(indexed.out) + five_of(indexed.out) + five_of(indexed.out));
  // --index makes a stale line index anew, and a later run uses it.
  const Ran remade =
      run("cp text.bgz stale.bgz && $T --index stale.bgz >/dev/null && touch -d '2000-01-01' "
          "stale.bgz.lfi && $T --index -n 5 -u -s 17 stale.bgz && $T -n 5 -u -s 17 stale.bgz && "
          "$T -n 5 -u -s 17 text");
  EXPECT_EQ(remade.err, "");
  ASSERT_EQ(remade.status, 0);
  EXPECT_EQ(remade.out, five_of(remade.out) + five_of(remade.out) + five_of(remade.out));
  // Damage is an error line naming the compressed offset, never a line.
  const std::pair<std::string, std::string> broken[] = {
      {"seq 1000 | bgzip -c >small.bgz && cp indexed.bgz.gzi small.bgz.gzi && $T small.bgz",
       "Error: Custom { kind: InvalidData, error: \"The BGZF index small.bgz.gzi does not fit "
       "the file: its entry 1 (compressed byte: "},
      // A line index is never a wrong line: older than its file, cut short,
      // of another file, or listing other line feeds than a block holds.
      {"cp text.bgz old.bgz && cp lines.bgz.lfi old.bgz.lfi && touch -d '2000-01-01' "
       "old.bgz.lfi && $T -n 5 -u old.bgz",
       "Error: Custom { kind: InvalidData, error: \"The line index old.bgz.lfi is older than its "
       "file; run tavrel-sample --index to make it again\" }\n"},
      {"cp text.bgz short.bgz && head -c -1 lines.bgz.lfi >short.bgz.lfi && $T short.bgz",
       "Error: Custom { kind: InvalidData, error: \"The line index short.bgz.lfi of "},
      {"seq 1000 | bgzip -c >other.bgz && cp lines.bgz.lfi other.bgz.lfi && $T -u other.bgz",
       "Error: Custom { kind: InvalidData, error: \"The line index other.bgz.lfi does not fit "
       "the file: it was made for a BGZF file of "},
      // The first LF listed 1 byte late: a read of the first block sees it.
      {"cp text.bgz late.bgz && cp lines.bgz.lfi late.bgz.lfi && "
       "p=$((40 + 8 * $(od -An -t u8 -j 32 -N 8 late.bgz.lfi))) && "
       "b=$(od -An -t u1 -j $p -N 1 late.bgz.lfi) && "
       "printf \"\\\\$(printf %o $((b + 1)))\" | dd of=late.bgz.lfi bs=1 seek=$p conv=notrunc "
       "status=none && $T -p 1 late.bgz",
       "Error: Custom { kind: InvalidData, error: \"The line index late.bgz.lfi disagrees with "
       "the block at compressed byte: 0; remove it and run tavrel-sample --index to make it "
       "again\" }\n"},
      {"head -c -100 text.bgz >cut.bgz && $T cut.bgz",
       "Error: Custom { kind: UnexpectedEof, error: \"The BGZF block at compressed byte: "},
      {"head -c 5000 text.gz >cut.gz && $T cut.gz",
       "Error: Custom { kind: UnexpectedEof, error: \"The gzip data is cut short at compressed "
       "byte: 5000\" }\n"},
      {"head -c 300 text.xz >cut.xz && $T -n 2 a.bgz cut.xz",
       "Error: cut.xz: Custom { kind: UnexpectedEof, error: \"The xz data is cut short at "
       "compressed byte: 300\" }\n"},
  };
  for (const auto& [script, error] : broken) {
    SCOPED_TRACE(script);
    const Ran r = run(script);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(error)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_EQ(r.status, 1);
  }
}

// -z: items ended by NUL, holding LFs and CRs, give through every kind of
// input the items the plain file or a pipe of the same bytes gives for the
// same seed; a file's line index, which lists LFs, answers no try of them.
TEST_F(SampleCommandTest, NulEndedItemsThroughEveryKindOfInput) {
  std::string text;
  for (int i = 1; i <= 20000; ++i) {
    text += "name " + std::to_string(i) + (i % 3 ? "\n" : "") + (i % 7 ? "" : "\r\n") + '\0';
  }
  write("text", text);
  const std::string z = "'" TAVREL_ZSTD_SEEKABLE "'";
  const Ran made =
      run("gzip -c text >text.gz && xz -c text >text.xz && bzip2 -c text >text.bz2 && "
          "zstd -q -c text >text.zst && bgzip -c text >text.bgz && cp text.bgz lines.bgz && "
          "$T --index lines.bgz >/dev/null && test -s lines.bgz.lfi && " +
          z +
          " --frame-size=4096 text seek.zst && cp seek.zst seekl.zst && "
          "$T --index seekl.zst >/dev/null && test -s seekl.zst.lfi");
  ASSERT_EQ(made.status, 0) << made.err;
  struct Case {
    std::string sampled;  // a command that prints a sample of an input
    std::string plain;    // one that prints what it must equal
  };
  const Case cases[] = {
      {"$T -z -n 5 -s 1 text.gz", "gzip -dc text.gz | $T -z -n 5 -s 1"},
      {"$T -z -n 5 -u -s 2 text.xz", "xz -dc text.xz | $T -z -n 5 -u -s 2"},
      {"$T -z -n 5 -r -s 3 text.bz2", "cat text | $T -z -n 5 -r -s 3"},
      {"$T -z -n 5 -u -r -s 4 text.zst", "cat text | $T -z -n 5 -u -r -s 4"},
      // One weighted pick is one try, which the cost of a try in a file of
      // blocks cannot send to the pass.
      {"$T -z -s 5 text.bgz", "$T -z -s 5 text"},
      // The line index lists LFs: the tries of -u read their byte instead.
      {"$T -z -n 5 -u -s 6 lines.bgz", "$T -z -n 5 -u -s 6 text"},
      {"$T -z -n 40 -u -r -s 7 lines.bgz", "$T -z -n 40 -u -r -s 7 text"},
      {"$T -z -n 5 -r -s 8 seek.zst", "$T -z -n 5 -r -s 8 text"},
      {"$T -z -n 5 -u -s 9 seekl.zst", "$T -z -n 5 -u -s 9 text"},
      {"$T -z -p 0.01 -s 10 lines.bgz", "cat text | $T -z -p 0.01 -s 10"},
      {"$T -z -n 9 -s 11 text.bgz text.gz | sort -z",
       "cat text | $T -z -n 9 -s 11 text - | sort -z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sampled);
    const Ran got = run(c.sampled);
    const Ran want = run(c.plain);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
    ASSERT_EQ(want.status, 0) << want.err;
    EXPECT_FALSE(got.out.empty());
    EXPECT_EQ(got.out, want.out);
    // Whole items, each ended by its NUL.
    ASSERT_TRUE(got.out.ends_with('\0'));
    std::size_t from = 0;
    for (std::size_t nul = got.out.find('\0'); nul != std::string::npos;
         from = nul + 1, nul = got.out.find('\0', from)) {
      const std::string item = got.out.substr(from, nul - from);
      EXPECT_NE(text.find('\0' + item + '\0'), std::string::npos) << item;
    }
  }
}

// -z in the output and with the options around it: each item, the header and
// the names of -H end with a NUL and nothing else; no CR is cut; bytes that
// are not UTF-8 are names, printed as they are, where a line would be refused.
TEST_F(SampleCommandTest, NulEndedItemsInTheOutput) {
  write("a", "head\0one\ntwo\0cr\r\0\xff\xfe\0"s);
  write("b", "head\0last"s);
  struct Case {
    std::string script;
    std::string out;
  };
  const Case cases[] = {
      {"$T -z -n 9 --inorder a", "head\0one\ntwo\0cr\r\0\xff\xfe\0"s},
      {"cat a | $T -z -n 9 --inorder -u", "head\0one\ntwo\0cr\r\0\xff\xfe\0"s},
      {"$T -z -p 1 --header a b", "head\0one\ntwo\0cr\r\0\xff\xfe\0last\0"s},
      {"$T -z -n 9 -u --inorder --header -H a b",
       "a\thead\0a\tone\ntwo\0a\tcr\r\0a\t\xff\xfe\0b\tlast\0"s},
      {"cat b | $T --zero-terminated -n 9 --inorder --header a -",
       "head\0one\ntwo\0cr\r\0\xff\xfe\0last\0"s},
      {"printf '\\0' | $T -z", "\0"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const Ran r = run(c.script);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
  }
  // The same bytes as lines: not UTF-8, an error.
  const Ran lines = run("$T -n 9 a");
  EXPECT_EQ(lines.status, 1);
  EXPECT_NE(lines.err.find("is not valid UTF-8"), std::string::npos) << lines.err;
}

// --fastq: the streams give the records of a pipe for a seed, a file that
// seeks those of the plain file; each record is printed whole, a quality line
// that starts with @ never taken for a header, and a malformed record is one
// error line that names its input and offsets.
TEST_F(SampleCommandTest, FastqRecordsThroughEveryKindOfInput) {
  std::string reads;
  for (int i = 1; i <= 20000; ++i) {
    const std::string sequence(1 + i % 37, "ACGT"[i % 4]);
    const std::string quality =
        i % 5 ? std::string(sequence.size(), 'I') : "@" + std::string(sequence.size() - 1, '+');
    reads += "@read" + std::to_string(i) + "\n" + sequence + "\n+\n" + quality + "\n";
  }
  write("r.fq", reads);
  const Ran made =
      run("gzip -c r.fq >r.fq.gz && bgzip -c r.fq >r.bgz && zstd -q -c r.fq >r.zst && "
          "sed 's/$/\\r/' r.fq >crlf.fq && head -c -1 r.fq >open.fq && cp r.bgz rl.bgz && "
          "$T --index rl.bgz >/dev/null");
  ASSERT_EQ(made.status, 0) << made.err;
  // Every record printed is one of the file's, its four lines in order.
  const auto expect_records = [&reads](const std::string& out) {
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n') % 4, 0) << out;
    for (std::size_t at = 0; at < out.size();) {
      std::size_t end = at;
      for (int line = 0; line < 4; ++line) {
        const std::size_t lf = out.find('\n', end);
        ASSERT_NE(lf, std::string::npos) << out;
        end = lf + 1;
      }
      EXPECT_NE(reads.find(out.substr(at, end - at)), std::string::npos) << out.substr(at);
      at = end;
    }
  };
  // Streams are read once, and give the records of a pipe; files that seek
  // are probed, and give those of the plain file.
  const std::string streams[] = {"r.fq.gz", "r.zst", "- <r.fq.gz", "- <r.zst"};
  const std::string others[] = {"r.bgz", "crlf.fq", "open.fq"};
  for (const std::string options : {"-n 5 -s 1", "-n 5 -u -s 2", "-n 7 -r -s 3", "-n 7 -u -r -s 4",
                                    "-n 5 -u --inorder -s 5", "-n 30000 -u -s 6"}) {
    const Ran piped = run("cat r.fq | $T --fastq " + options);
    const Ran probed = run("$T --fastq " + options + " r.fq");
    ASSERT_EQ(piped.status, 0) << piped.err;
    ASSERT_EQ(probed.status, 0) << probed.err;
    expect_records(piped.out);
    expect_records(probed.out);
    for (const std::string& input : streams) {
      SCOPED_TRACE(options + " " + input);
      const Ran got = run("$T --fastq " + options + " " + input);
      EXPECT_EQ(got.err, "");
      EXPECT_EQ(got.status, 0);
      EXPECT_EQ(got.out, piped.out);
    }
    const Ran redirected = run("$T --fastq " + options + " - <r.fq");
    EXPECT_EQ(redirected.out, probed.out);
    // The line index answers the uniform tries as the plain file does.
    if (options.find("-u") != std::string::npos && options.find("30000") == std::string::npos) {
      EXPECT_EQ(run("$T --fastq " + options + " rl.bgz").out, probed.out) << options;
    }
    for (const std::string& input : others) {
      SCOPED_TRACE(options + " " + input);
      const Ran got = run("$T --fastq " + options + " " + input);
      EXPECT_EQ(got.err, "");
      EXPECT_EQ(got.status, 0);
      expect_records(got.out);
    }
  }
  const Ran named = run("$T --fastq -H -n 2 -u -s 6 r.fq r.fq.gz");
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(std::count(named.out.begin(), named.out.end(), '\t'), 2) << named.out;
  const std::pair<std::string, std::string> broken[] = {
      {"printf '@a\\nAC\\n+\\nII\\n@b\\nACG\\n+\\nII\\n' | gzip -c >q.fq.gz && $T --fastq q.fq.gz",
       "Error: q.fq.gz: Custom { kind: InvalidData, error: \"The FASTQ record starting at byte: 11 "
       "is malformed: its quality line at byte: 20 holds 2 bytes and its sequence 3\" }\n"},
      {"printf '@a\\nAC\\n+\\nII\\n@b\\nAC\\n' | $T --fastq -n 1000",
       "Error: -: Custom { kind: InvalidData, error: \"The FASTQ record starting at byte: 11 is "
       "malformed: the input ends inside it\" }\n"},
      {"printf '@a\\nAC\\nII\\nII\\n' >m.fq && $T --fastq -n 5 r.fq m.fq",
       "Error: m.fq: Custom { kind: InvalidData, error: \"The FASTQ record starting at byte: 0 is "
       "malformed: its line at byte: 6 does not start with +\" }\n"},
  };
  for (const auto& [script, error] : broken) {
    SCOPED_TRACE(script);
    const Ran r = run(script);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, error);
    EXPECT_EQ(r.status, 1);
  }
}

// The edges of the compressed formats, from a path and from a pipe: BGZF cut
// at a block boundary or without its end-of-file block is cut short; zstd
// that starts with a skippable frame is zstd; BGZF followed by plain gzip,
// and gzip followed by zero padding, are read as gzip.
TEST_F(SampleCommandTest, CompressedFilesAtTheirEdges) {
  const Ran made =
      run("seq 1 200000 | sed 's/^/line /' >lines && bgzip -c lines >lines.bgz && "
          "cp lines.bgz indexed.bgz && bgzip -r indexed.bgz && "
          // The first 18 blocks: where the 18th entry of the index says block 19 starts.
          "head -c $(od -An -t u8 -j $((8 + 17 * 16)) -N 8 indexed.bgz.gzi) lines.bgz >half.bgz && "
          "head -c -28 lines.bgz >noeof.bgz && "
          "printf 'a\\nb\\n' >ab && printf 'c\\nd\\n' >cd && bgzip -c ab >ab.bgz && gzip -c cd "
          ">cd.gz && "
          "cat ab.bgz cd.gz cd.gz >mixed.gz && "
          "(cat lines.bgz; head -c 4096 /dev/zero) >padded.bgz && "
          "(gzip -c lines; head -c 10240 /dev/zero) >padded.gz && "
          "(gzip -c <ab; head -c 100 /dev/zero; printf x) >junk.gz && "
          "pzstd -q -c lines >lines.pzst && "
          "printf '\\136\\052\\115\\030\\011\\0\\0\\0\\0\\0\\0\\0\\0\\261\\352\\222\\217' "
          ">empty.zst && "
          "zstd -dcq empty.zst | cmp - /dev/null && zstd -dcq lines.pzst | cmp - lines");
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string half = run("stat -c %s half.bgz").out;
  const std::string noeof = run("stat -c %s noeof.bgz").out;
  const auto cut = [](const std::string& size) {
    return "Error: Custom { kind: UnexpectedEof, error: \"The BGZF data is cut short at "
           "compressed byte: " +
           size.substr(0, size.size() - 1) + "\" }\n";
  };
  struct Case {
    std::string command;  // a command run on the edge case
    std::string out;      // its output, or a command that prints it
    std::string err;      // its one error line, "" for none
  };
  const Case cases[] = {
      // Cut at a block boundary: the real last line is line 107179.
      {"$T -p 1 half.bgz", "", cut(half)},
      {"cat half.bgz | $T -n 3 -s 1", "", cut(half)},
      {"$T -p 1 noeof.bgz", "", cut(noeof)},
      {"cat noeof.bgz | $T -n 3 -s 1", "", cut(noeof)},
      {"$T -p 1 lines.bgz | tail -n1", "echo line 200000", ""},
      // Zero padding after BGZF's end-of-file block: read once, as gzip.
      {"$T -p 1 padded.bgz | tail -n1", "echo line 200000", ""},
      {"$T -n 3 -s 1 padded.bgz", "cat lines | $T -n 3 -s 1", ""},
      // BGZF, then plain gzip members.
      {"$T -n 9 -s 1 mixed.gz | sort", "printf 'a\\nb\\nc\\nc\\nd\\nd\\n'", ""},
      {"cat mixed.gz | $T -n 9 -s 1 | sort", "printf 'a\\nb\\nc\\nc\\nd\\nd\\n'", ""},
      // gzip, then zero padding; other bytes after it are still refused.
      {"$T -n 3 -s 1 padded.gz", "cat lines | $T -n 3 -s 1", ""},
      {"cat padded.gz | $T -n 3 -s 1", "cat lines | $T -n 3 -s 1", ""},
      {"$T junk.gz", "",
       "Error: Custom { kind: InvalidData, error: \"The gzip data is followed at compressed "
       "byte: 24 by bytes that are not gzip\" }\n"},
      // A skippable frame first: pzstd's files, and a seekable file of no frames.
      {"$T -n 3 -s 1 lines.pzst", "cat lines | $T -n 3 -s 1", ""},
      {"cat lines.pzst | $T -n 3 -s 1", "cat lines | $T -n 3 -s 1", ""},
      {"$T -p 1 lines.pzst | tail -n1", "echo line 200000", ""},
      {"$T -n 3 empty.zst", "", ""},
      {"cat empty.zst | $T -n 3", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const Ran got = run(c.command);
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(got.status, c.err.empty() ? 0 : 1);
    if (c.err.empty()) {
      const Ran want = run(c.out.empty() ? ":" : c.out);
      ASSERT_EQ(want.status, 0) << want.err;
      EXPECT_EQ(got.out, want.out);
    } else {
      EXPECT_EQ(got.out, "");
    }
  }
}

// An index beside a BGZF or zstd seekable file that is there but cannot be
// read, a directory or a FIFO among them, fails its input with an error that
// names the index, never with the bare error the user would blame the data
// file for; a FIFO is never opened, so no run waits for its writer (each runs
// under a timeout). The shim fails every read of one file, found by its name.
TEST_F(SampleCommandTest, AnIndexThatCannotBeReadIsNamed) {
  const Ran made = run(
      "seq 1 2000 | sed 's/^/line /' >lines && bgzip -c lines >lines.bgz && "
      "for n in dir fifo lfidir lfififo several indexed; do cp lines.bgz $n.bgz; done && "
      "mkdir dir.bgz.gzi lfidir.bgz.lfi several.bgz.gzi && mkfifo fifo.bgz.gzi lfififo.bgz.lfi && "
      "bgzip -r indexed.bgz && $T --index indexed.bgz >/dev/null && test -s indexed.bgz.lfi && "
      "n=$(printf 'e\\033[31m.bgz') && cp lines.bgz \"$n\" && mkdir \"$n.gzi\" && "
      "'" TAVREL_ZSTD_SEEKABLE "' --frame-size=4K lines seekable.zst && mkdir seekable.zst.lfi");
  ASSERT_EQ(made.status, 0) << made.err;
  const auto unreadable = [](const std::string& input, const std::string& index,
                             const std::string& why) {
    return "Error: " + input + "Custom { kind: Other, error: \"The " + index +
           " cannot be read: " + why + "\" }\n";
  };
  struct Case {
    std::string command;  // a command run on the index's input
    std::string out;      // its output, or a command that prints it
    std::string err;      // its one error line, "" for none
  };
  std::vector<Case> cases = {
      {"timeout 10 $T -n 2 dir.bgz", "",
       unreadable("", "BGZF index dir.bgz.gzi", "Is a directory")},
      {"timeout 10 $T -n 2 fifo.bgz", "",
       unreadable("", "BGZF index fifo.bgz.gzi", "Illegal seek")},
      {"timeout 10 $T -p 1 lfidir.bgz", "",
       unreadable("", "line index lfidir.bgz.lfi", "Is a directory")},
      {"timeout 10 $T --index -n 2 lfififo.bgz", "",
       unreadable("", "line index lfififo.bgz.lfi", "Illegal seek")},
      {"timeout 10 $T -n 2 -u seekable.zst", "",
       unreadable("", "line index seekable.zst.lfi", "Is a directory")},
      // Among several inputs, the data file before it too.
      {"timeout 10 $T -n 2 fruit.txt several.bgz", "",
       unreadable("several.bgz: ", "BGZF index several.bgz.gzi", "Is a directory")},
      // Its name escaped as every name in a message is.
      {"timeout 10 $T -n 2 \"$(printf 'e\\033[31m.bgz')\"", "",
       unreadable("", "BGZF index e\\u{1b}[31m.bgz.gzi", "Is a directory")},
      // Indexes that can be read give the lines of the text.
      {"$T -n 5 -u -s 3 indexed.bgz", "$T -n 5 -u -s 3 lines", ""},
  };
#ifdef TAVREL_FAIL_IO_SHIM
  const std::string failing = "LD_PRELOAD='" TAVREL_FAIL_IO_SHIM
                              "' ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 "
                              "TAVREL_FAIL_SUFFIX=";
  cases.push_back({failing + "/indexed.bgz.gzi $T -n 2 indexed.bgz", "",
                   unreadable("", "BGZF index indexed.bgz.gzi", "Input/output error")});
  cases.push_back({failing + "/indexed.bgz.lfi $T -n 2 -u indexed.bgz", "",
                   unreadable("", "line index indexed.bgz.lfi", "Input/output error")});
  // The data file's own failure is its own, as before.
  cases.push_back({failing + "/indexed.bgz $T -n 2 -u indexed.bgz", "",
                   "Error: " + render(IoError::os(EIO)) + "\n"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const Ran got = run(c.command);
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(got.status, c.err.empty() ? 0 : 1);
    if (c.err.empty()) {
      const Ran want = run(c.out);
      ASSERT_EQ(want.status, 0) << want.err;
      EXPECT_FALSE(got.out.empty());
      EXPECT_EQ(got.out, want.out);
    } else {
      EXPECT_EQ(got.out, "");
    }
  }
}

// --index beside a plain file of 32 MiB or more writes FILE.lfi, which its
// uniform picks then use: their lines are lines of the file, distinct, and the
// same for a seed after the index is written again. An index that no longer
// fits (older than the file, made for another length, or counting other line
// feeds in a block read) is one error naming it, which --index mends (the
// last once it is removed, as the error says: --index reads the header); one
// that cannot be read is named as the BGZF ones are. Weighted picks do not
// read it, nor do the picks of a smaller file.
TEST_F(SampleCommandTest, APlainFileLineIndexServesUniformPicks) {
  const Ran made =
      run("seq 1 1500000 | awk '{ print $1, "
          "substr(\"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz\", "
          "1, ($1 * 7919) % 53) }' >big && cp big noindex && "
          "test $(wc -c <big) -ge 33554432 && head -c 1000000 big >small && cp small small2 && "
          "$T --index -n 1 -u big >/dev/null && $T --index -n 1 -u small >/dev/null && "
          "cp big same && cp big.lfi same.lfi && cp big longer && cp big.lfi longer.lfi && "
          "echo more >>longer && touch -d '+1 hour' longer.lfi && "
          "tr '\\n' ' ' <big >other && cp big.lfi other.lfi && touch -d '+1 hour' other.lfi && "
          "cp big stale && cp big.lfi stale.lfi && touch -d '-2 hours' stale.lfi && "
          "cp big named && mkdir named.lfi && LC_ALL=C sort big >sorted");
  ASSERT_EQ(made.status, 0) << made.err;
  const std::uint64_t size = fs::file_size(dir_ / "big");
  EXPECT_EQ(fs::file_size(dir_ / "big.lfi"), 40 + 8 * ((size + 16383) / 16384));
  EXPECT_FALSE(fs::exists(dir_ / "small.lfi"));
  const std::string remove = "; remove it and run tavrel-sample --index to make it again\" }\n";
  const std::string again = "; run tavrel-sample --index to make it again\" }\n";
  struct Case {
    std::string command;  // its output, or a command that prints it
    std::string out;
    std::string err;  // its one error line (a start where it ends in "..."), "" for none
  };
  const Case cases[] = {
      // Lines of the file, distinct, one read each: as many as asked.
      {"$T -n 500 -u -s 1 big | LC_ALL=C sort >picked && LC_ALL=C sort -u picked | wc -l && "
       "LC_ALL=C comm -23 picked sorted | wc -l",
       "echo 500; echo 0", ""},
      {"$T -n 400 -u -r -s 2 big | LC_ALL=C sort -u >picked && wc -l <picked && "
       "LC_ALL=C comm -23 picked sorted | wc -l",
       "$T -n 400 -u -r -s 2 big | sort -u | wc -l; echo 0", ""},
      {"$T --header -n 5 -u -s 3 big | head -1", "head -1 big", ""},
      // The same index written again gives the same lines.
      {"$T -n 20 -u -s 4 big", "$T -n 20 -u -s 4 same", ""},
      // Weighted picks and a small file's picks are the probing's, as before.
      {"$T -n 20 -s 5 big", "$T -n 20 -s 5 noindex", ""},
      {"echo junk >small.lfi && $T -n 20 -u -s 5 small", "$T -n 20 -u -s 5 small2", ""},
      {"$T -n 20 -u -s 5 named", "",
       "Error: Custom { kind: Other, error: \"The line index named.lfi cannot be read: Is a "
       "directory\" }\n"},
      {"$T -n 3 -u -s 6 stale", "",
       "Error: Custom { kind: InvalidData, error: \"The line index stale.lfi is older than its "
       "file" +
           again},
      {"$T -n 3 -u -s 6 longer", "",
       "Error: Custom { kind: InvalidData, error: \"The line index longer.lfi does not fit the "
       "file: it was made for a plain file of " +
           std::to_string(size) + " bytes, not one of " + std::to_string(size + 5) + again},
      {"$T -n 3 -u -s 6 other", "",
       "Error: Custom { kind: InvalidData, error: \"The line index other.lfi disagrees with the "
       "block at byte: ..."},
      // --index makes each anew.
      {"$T --index -n 3 -u -s 6 stale >/dev/null && $T --index -n 3 -u -s 6 longer >/dev/null && "
       "rm other.lfi && $T --index -n 1 -u other >/dev/null && cmp stale.lfi big.lfi && "
       "! cmp -s longer.lfi big.lfi && test -s other.lfi && echo ok",
       "echo ok", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const Ran got = run(c.command);
    if (c.err.ends_with("...")) {
      EXPECT_TRUE(got.err.starts_with(c.err.substr(0, c.err.size() - 3))) << got.err;
      EXPECT_TRUE(got.err.ends_with(remove)) << got.err;
    } else {
      EXPECT_EQ(got.err, c.err);
    }
    EXPECT_EQ(got.status, c.err.empty() ? 0 : 1);
    if (c.err.empty()) {
      const Ran want = run(c.out);
      ASSERT_EQ(want.status, 0) << want.err;
      EXPECT_FALSE(got.out.empty());
      EXPECT_EQ(got.out, want.out);
    } else {
      EXPECT_EQ(got.out, "");
    }
  }
}

// A file of /proc has an st_size of 0 and no end lseek can find, yet holds
// lines: it is read once from its start, as a pipe is, alone, among other
// inputs, with -p and as standard input. An empty file is still one without
// lines.
TEST_F(SampleCommandTest, FilesOfProcAreReadOnceAsStreams) {
  if (run("test -r /proc/version").status != 0) {
    GTEST_SKIP() << "no /proc/version here";
  }
  struct Case {
    std::string command;
    std::string out;  // a command that prints its output
    std::string err;  // its one error line, "" for none
  };
  const Case cases[] = {
      {"$T -n 1 /proc/version", "cat /proc/version", ""},
      {"$T -p 1 /proc/version", "cat /proc/version", ""},
      {"$T </proc/version", "cat /proc/version", ""},
      {"$T -n 9 -u fruit.txt /proc/version | LC_ALL=C sort",
       "(tr -d '\\r' <fruit.txt; cat /proc/version) | LC_ALL=C sort", ""},
      {"$T -p 1 /proc/version fruit.txt", "cat /proc/version; tr -d '\\r' <fruit.txt", ""},
      {"$T -p 1 fruit.txt - </proc/version", "tr -d '\\r' <fruit.txt; cat /proc/version", ""},
      // Three lines of the tool's own status, each once: three of its fields.
      {"cut -d: -f1 /proc/self/status >fields && $T -n 3 -u /proc/self/status | cut -d: -f1 | "
       "sort -u | grep -cxF -f fields",
       "echo 3", ""},
      // Every line of /proc/cpuinfo, but those of a speed that may change between reads.
      {"$T -p 1 /proc/cpuinfo | grep -v MHz", "grep -v MHz /proc/cpuinfo", ""},
      // An empty file, alone or among others, holds no lines still.
      {"$T -n 3 empty.txt", ":", ""},
      {"$T -n 9 -u -s 2 empty.txt fruit.txt | sort", "tr -d '\\r' <fruit.txt | sort", ""},
      {"$T -r empty.txt", "",
       "Error: Custom { kind: UnexpectedEof, error: \"No lines to pick from\" }\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const Ran got = run(c.command);
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(got.status, c.err.empty() ? 0 : 1);
    const Ran want = run(c.out.empty() ? ":" : c.out);
    ASSERT_EQ(want.status, 0) << want.err;
    EXPECT_EQ(got.out, want.out);
  }
}

// tools/zstd-seekable makes files read at random: a seed gives the lines of
// the plain text with the line index beside them (a stream, as zstd writes
// it, gives others), in as many
// frames as the frame size asks for; and a run that fails leaves no file, nor
// a part of one, and an earlier file as it was.
TEST_F(SampleCommandTest, ZstdSeekableToolMakesFilesReadAtRandom) {
  if (run("command -v zstd").status != 0) GTEST_SKIP() << "the zstd command is not installed";
  std::string text;
  for (int i = 1; i <= 20000; ++i) text += "line " + std::to_string(i) + (i % 7 ? "\n" : "\r\n");
  write("text", text);
  write("empty", "");
  const std::string z = "'" TAVREL_ZSTD_SEEKABLE "'";
  const Ran made = run(z + " text one.zst && " + z + " --frame-size=4096 text small.zst && " +
                       "cat text | " + z + " -l 19 --frame-size 1K - piped.zst && " + z +
                       " --level=22 --frame-size=64K text ultra.zst && " + z +
                       " empty empty.zst && zstd -q -c text >stream.zst");
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "");
  // The frame count of each file, from the footer of its seek table.
  const auto frames = [&](const std::string& file) {
    return run("od -An -tu4 -j $(($(stat -c %s " + file + ") - 9)) -N 4 " + file + " | tr -d ' '")
        .out;
  };
  const auto frames_of = [&](std::size_t size) {
    return std::to_string((text.size() + size - 1) / size) + "\n";
  };
  EXPECT_EQ(frames("one.zst"), "1\n");
  EXPECT_EQ(frames("small.zst"), frames_of(4096));
  EXPECT_EQ(frames("piped.zst"), frames_of(1024));
  EXPECT_EQ(frames("ultra.zst"), frames_of(65536));
  EXPECT_EQ(frames("empty.zst"), "1\n");  // an empty frame, which the file must begin with
  for (const std::string file : {"one.zst", "small.zst", "piped.zst", "ultra.zst"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(run("zstd -dcq " + file).out, text);
    // With its line index a try costs what it costs the text, so the picks
    // are the text's; without, a try decompresses a frame and these small
    // files are read through at once.
    ASSERT_EQ(run("$T --index -n 1 " + file).status, 0);
    for (const std::string options : {"-n 3 -u -s 42", "-n 5 -s 9", "-n 40 -u -r -s 16"}) {
      SCOPED_TRACE(options);
      const Ran got = run("$T " + options + " " + file);
      EXPECT_EQ(got.err, "");
      EXPECT_EQ(got.status, 0);
      EXPECT_EQ(got.out, run("$T " + options + " text").out);
    }
  }
  EXPECT_NE(run("$T -n 3 -u -s 42 stream.zst").out, run("$T -n 3 -u -s 42 text").out);
  const Ran empty = run("$T -n 3 empty.zst");
  EXPECT_EQ(empty.out + empty.err, "");
  EXPECT_EQ(empty.status, 0);
  // A zstd that fails on the second frame, and no zstd at all.
  const Ran faked = run(
      "mkdir fake && printf '#!/bin/sh\\n[ -e called ] && { echo \"zstd: no space\" >&2; exit 1; "
      "}\\ntouch called\\nexec %s \"$@\"\\n' \"$(command -v zstd)\" >fake/zstd && chmod +x "
      "fake/zstd");
  ASSERT_EQ(faked.status, 0) << faked.err;
  // The python3 that runs the script, found before PATH is emptied.
  const std::string python = run("python3 -c 'import sys; print(sys.executable, end=\"\")'").out;
  struct Case {
    std::string script;
    std::string err;
  };
  const Case failures[] = {
      {"cp one.zst kept.zst && PATH=\"$PWD/fake:$PATH\" " + z +
           " --frame-size=4096 text kept.zst; s=$?; cmp -s one.zst kept.zst || s=99; exit $s",
       "zstd-seekable: zstd failed on frame 1: zstd: no space\n"},
      {"PATH=/nonexistent '" + python + "' " + z + " text none.zst",
       "zstd-seekable: no zstd command on PATH (Debian's package zstd has it)\n"},
      {z + " missing none.zst", "zstd-seekable: cannot read missing: No such file or directory\n"},
      {z + " --frame-size=0 text none.zst",
       "zstd-seekable: bad frame size: 0 (from 1 byte to 4294967295 bytes)\n"},
      {z + " --frame-size=4G text none.zst",
       "zstd-seekable: bad frame size: 4G (from 1 byte to 4294967295 bytes)\n"},
      {z + " -l 23 text none.zst", "zstd-seekable: bad level: 23 (1 to 22)\n"},
      {z + " text",
       "zstd-seekable: needs two operands, INPUT and OUTPUT (Usage: zstd-seekable "
       "[--frame-size=BYTES] [-l N | --level=N] INPUT OUTPUT)\n"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.script);
    const Ran r = run(c.script);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(run("ls -A | grep -e '\\.part$' -e '^none\\.zst$'").out, "");
  }
}

// Thousands of files under a limit of 64 descriptors: only the files a try
// lands in are opened, a few at a time.
TEST_F(SampleCommandTest, ManyFilesUnderADescriptorLimit) {
  const Ran made =
      run("mkdir shards && cd shards && for i in $(seq 3000); do echo \"line $i\" "
          ">$i.txt; done");
  ASSERT_EQ(made.status, 0) << made.err;
  for (const std::string options : {"-n 50", "-n 50 -u", "-n 50 -r", "-p 0.5 -s 1"}) {
    SCOPED_TRACE(options);
    const Ran r = run("ulimit -n 64; ls shards | sed 's|^|shards/|' | tr '\\n' '\\0' | $T " +
                      options + " --files0-from=- | wc -l");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    if (!options.starts_with("-p")) {
      EXPECT_EQ(r.out, "50\n");
    } else {
      EXPECT_NEAR(std::stoi(r.out), 1500, 200);  // 3000 lines, each with 1/2: sd 27
    }
  }
}

// Thousands of files in a process that has most of its descriptors open
// already (700 of 1024, inherited): no look-up runs out of descriptors where
// the look-ups one at a time would not, whether made ahead by threads or in
// turn: the sample is the one made with none open, not an error.
TEST_F(SampleCommandTest, ManyFilesWithMostDescriptorsTaken) {
  const Ran made =
      run("mkdir shards && cd shards && for i in $(seq 3000); do echo \"line $i\" "
          ">$i.txt; done");
  ASSERT_EQ(made.status, 0) << made.err;
  for (const std::string options : {"-n 50 -s 1", "-n 50 -u -s 2", "-n 50 -r -s 3"}) {
    SCOPED_TRACE(options);
    const std::string sample = "$T " + options + " shards/*.txt";
    const Ran alone = run("ulimit -n 1024; " + sample);
    ASSERT_EQ(alone.status, 0) << alone.err;
    const Ran crowded =
        run("ulimit -n 1024; bash -c 'for i in $(seq 700); do exec {fd}</dev/null; "
            "done; exec \"$0\" \"$@\"' " +
            sample);
    EXPECT_EQ(crowded.err, "");
    EXPECT_EQ(crowded.status, 0);
    EXPECT_EQ(crowded.out, alone.out);
  }
  // BGZF files, of which fewer are kept open, with 850 taken: each look-up in
  // turn opens the file's FILE.gzi and FILE.lfi beside it, which the files
  // found ahead would leave no room for.
  ASSERT_EQ(run("mkdir bgzf && echo line | bgzip -c >bgzf/one && for i in $(seq 300); do "
                "cp bgzf/one bgzf/$i.gz; done")
                .status,
            0);
  const Ran crowded =
      run("ulimit -n 1024; bash -c 'for i in $(seq 850); do exec {fd}</dev/null; "
          "done; exec \"$0\" \"$@\"' $T -n 5 -s 1 bgzf/*.gz");
  EXPECT_EQ(crowded.err, "");
  EXPECT_EQ(crowded.status, 0);
  EXPECT_EQ(crowded.out, "line\nline\nline\nline\nline\n");
}

// Under every address-space limit from where the command starts at all to
// where it succeeds, with tables and held lines of every size in between:
// each run prints its lines or fails with exactly one error line, never
// silently. The limits step by 32 KiB; one shell runs them all.
TEST_F(SampleCommandTest, EveryFailureUnderAMemoryLimitIsOneErrorLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
  std::string numbers;
  for (int i = 1; i <= 20000; ++i) numbers += std::to_string(i) + "\n";
  write("seq.txt", numbers);
  // Each command, and what feeds its standard input: the feeding command runs
  // outside the limit, which could keep it from starting and leave the
  // sampler an empty pipe, which is no failure.
  const std::pair<std::string, std::string> cases[] = {
      {"", "$T -n 20000 -r -s 1 seq.txt"},
      {"", "$T -n 40000 -u -s 1 seq.txt"},
      {"cat seq.txt |", "$T -n 20000 -r -u -s 1"},
      {"cat seq.txt |", "$T -n 40000 -s 1"},
  };
  for (const auto& [feed, c] : cases) {
    SCOPED_TRACE(feed + c);
    // Per limit until one succeeds: the status, the lines on standard output
    // and on standard error, and how many of those are error lines.
    // A limit under which the tool cannot even print its version leaves it no
    // room to start (the static build's own start-up then dies of it): such
    // limits count as not started.
    const Ran r =
        run("for l in $(seq 2048 32 40000); do "
            "if ! (ulimit -v $l; $T --version) >/dev/null 2>&1; then echo $l 127 0 0 0; "
            "continue; fi; " +
            feed + " (ulimit -v $l; " + c +
            " >o 2>e); s=$?; [ $s = 0 ] && [ \"$(wc -l <o)\" = 20000 ] && break; "
            "echo $l $s $(wc -l <o) $(wc -l <e) $(grep -c '^Error: ' e); done");
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream rows(r.out);
    int failures = 0;
    for (long limit, status, out, err, errors; rows >> limit >> status >> out >> err >> errors;) {
      SCOPED_TRACE("ulimit -v " + std::to_string(limit));
      if (status == 127) continue;  // the command did not start: no memory to start in
      ++failures;
      EXPECT_EQ(status, 1);
      EXPECT_EQ(out, 0);
      EXPECT_EQ(err, 1);
      EXPECT_EQ(errors, 1);
    }
    EXPECT_GT(failures, 10) << "the limits never reached a failure";
  }
}

// A pipe whose first line is longer than memory allows (64 MiB under a limit
// of 32 MiB) and is followed by 100000 short ones: a uniform pick drops the
// long line with all but certainty, and so it is no failure unless picked.
TEST_F(SampleCommandTest, ALongLineNoLongerPickedIsNoFailure) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
  const Ran r =
      run("truncate -s 64M big && (cat big; echo; seq 100000) >line && "
          "cat line | (ulimit -v 32768; $T -u -n 3 -s 1)");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  std::istringstream out(r.out);
  int lines = 0;
  for (std::string line; std::getline(out, line); ++lines) {
    EXPECT_EQ(line.find_first_not_of("0123456789"), std::string::npos) << line.size() << " bytes";
  }
  EXPECT_EQ(lines, 3);
}

// Where /proc is not mounted (a mount namespace of its own with an empty
// tmpfs there), a regular file as standard input is still read.
TEST_F(SampleCommandTest, StandardInputIsReadWithoutProc) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's run time needs /proc to start the tool";
#endif
  const std::string without_proc =
      "unshare -m sh -c 'mount -t tmpfs none /proc && ! test -e /proc/self/fd && ";
  const Ran probe = run(without_proc + "true'");
  if (probe.status != 0) {
    // unshare(1) names the step that failed: the unshare itself, which needs
    // root, or making / private, which needs / to be a mount point.
    const std::string said = probe.err.substr(0, probe.err.find('\n'));
    const char* why = said.find("Operation not permitted") != std::string::npos
                          ? " (it needs root: CAP_SYS_ADMIN)"
                      : said.find("propagation") != std::string::npos
                          ? " (/ is not a mount point, as in a chroot)"
                          : "";
    GTEST_SKIP() << "no mount namespace without /proc can be made here: " << said << why;
  }
  const Ran r = run(without_proc + "\"$0\" -s5 -un3 <fruit.txt' \"$T\"");
  EXPECT_EQ(r.out, "banana\napple\ncherry\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// The codecs' libraries, by their sonames, which a tool that loads them at
// their first use maps only for an input of their format.
const char* const kCodecLibraries[] = {"libdeflate.so.0", "libz.so.1", "libzstd.so.1",
                                       "liblzma.so.5", "libbz2.so.1.0"};

// The script that makes, from the file `text`, its lines in every compressed
// format beside it: stream formats and the two read at random.
const std::string kCompressText =
    "gzip -c text >text.gz && bgzip -c text >text.bgz && zstd -q -c text >text.zst && "
    "'" TAVREL_ZSTD_SEEKABLE
    "' --frame-size=4K text seekable.zst && xz -c text >text.xz && bzip2 -c text >text.bz2";

// Each codec's library is mapped for the first input that needs it, and only
// then: the dynamic loader's own log (LD_DEBUG=files) names every library it
// maps, those a program needs from the start with them. A plain file, from a
// path or a pipe, maps none.
TEST_F(SampleCommandTest, CodecLibrariesAreLoadedOnlyForTheirInputs) {
  if (TAVREL_CODECS_LINKED) GTEST_SKIP() << "this build links the codecs in";
  std::string text;
  for (int i = 1; i <= 20000; ++i) text += "line " + std::to_string(i) + "\n";
  write("text", text);
  const Ran made = run(kCompressText);
  ASSERT_EQ(made.status, 0) << made.err;
  struct Case {
    std::string script;               // with $L for the tool under the loader's log
    std::vector<std::string> loaded;  // the codecs' libraries it maps
  };
  const Case cases[] = {
      {"$L text", {}},
      {"$L -n 3 -u -r text", {}},
      {"$L -p 0.001 -s 1 text", {}},
      {"cat text | $L -n 3", {}},
      {"$L -n 3 text.gz", {"libz.so.1"}},
      {"$L -n 3 text.bgz", {"libdeflate.so.0"}},  // read at random
      {"cat text.bgz | $L -n 3", {"libz.so.1"}},  // read once, as gzip
      {"$L -n 3 text.zst", {"libzstd.so.1"}},
      {"$L -n 3 -u seekable.zst", {"libzstd.so.1"}},
      {"$L -n 3 text.xz", {"liblzma.so.5"}},
      {"$L -n 3 text.bz2", {"libbz2.so.1.0"}},
      {"$L -n 3 text text.xz text text.bz2", {"liblzma.so.5", "libbz2.so.1.0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::string script = c.script;
    script.replace(script.find("$L"), 2, "LD_DEBUG=files $T");
    const Ran r = run(script);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.out.empty());
    // The log is there: libc is mapped in every run.
    ASSERT_NE(r.err.find("file=libc.so.6 ["), std::string::npos) << r.err;
    for (const std::string library : kCodecLibraries) {
      const bool mapped = r.err.find("file=" + library + " [") != std::string::npos;
      const bool wanted = std::find(c.loaded.begin(), c.loaded.end(), library) != c.loaded.end();
      EXPECT_EQ(mapped, wanted) << library;
    }
  }
}

// A codec's library that cannot be loaded fails the input that needs it with
// one error line naming its format, the library and the loader's words; the
// other inputs are read. The preloaded shim makes the loading fail.
TEST_F(SampleCommandTest, ACodecLibraryThatCannotBeLoadedIsOneErrorLine) {
#ifndef TAVREL_FAIL_IO_SHIM
  GTEST_SKIP() << "no library can be preloaded into this build's tool";
#else
  if (TAVREL_CODECS_LINKED) GTEST_SKIP() << "this build links the codecs in";
  std::string text;
  for (int i = 1; i <= 20000; ++i) text += "line " + std::to_string(i) + "\n";
  write("text", text);
  const Ran made = run(kCompressText);
  ASSERT_EQ(made.status, 0) << made.err;
  const auto error = [](const std::string& name, const std::string& format,
                        const std::string& library, const std::string& soname) {
    return "Error: " + name + "Custom { kind: Other, error: \"" + format + " inputs need " +
           library + " (" + soname + "), which cannot be loaded: /tavrel-fail-dlopen/" + soname +
           ": cannot open shared object file: No such file or directory\" }\n";
  };
  struct Case {
    std::string script;  // with $F for the tool with the shim
    std::string soname;  // the library whose loading fails
    std::string err;
  };
  const Case cases[] = {
      {"$F text.gz", "libz.so.1", error("", "gzip", "zlib", "libz.so.1")},
      {"$F text.bgz", "libdeflate.so.0", error("", "BGZF", "libdeflate", "libdeflate.so.0")},
      {"$F <text.bgz", "libdeflate.so.0", error("", "BGZF", "libdeflate", "libdeflate.so.0")},
      {"cat text.bgz | $F", "libz.so.1", error("", "BGZF", "zlib", "libz.so.1")},
      {"$F text.zst", "libzstd.so.1", error("", "zstd", "libzstd", "libzstd.so.1")},
      {"$F seekable.zst", "libzstd.so.1", error("", "zstd seekable", "libzstd", "libzstd.so.1")},
      {"$F text.xz", "liblzma.so.5", error("", "xz", "liblzma", "liblzma.so.5")},
      {"$F text.bz2", "libbz2.so.1.0", error("", "bzip2", "libbz2", "libbz2.so.1.0")},
      // Among several inputs, the one that needs it is named.
      {"$F text text.xz", "liblzma.so.5", error("text.xz: ", "xz", "liblzma", "liblzma.so.5")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::string script = c.script;
    script.replace(script.find("$F"), 2,
                   "LD_PRELOAD='" TAVREL_FAIL_IO_SHIM
                   "' ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 TAVREL_FAIL_DLOPEN=" +
                       c.soname + " $T -n 3");
    const Ran r = run(script);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
  }
  // Another library's failure leaves a plain file and the other formats read.
  const Ran r = run("LD_PRELOAD='" TAVREL_FAIL_IO_SHIM
                    "' ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 "
                    "TAVREL_FAIL_DLOPEN=libbz2.so.1.0 $T -n 3 -s 4 text text.gz text.xz");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.out.empty());
  EXPECT_EQ(r.out, run("$T -n 3 -s 4 text text.gz text.xz").out);
#endif
}

// What the calls that the preloaded shim logged (TAVREL_COUNT_CALLS_LOG) did
// to each file of `names`: how often it was looked at (a stat, or an open
// with O_PATH), opened for reading (by its name or through /proc/self/fd),
// and how many calls on its name or descriptors were made that are not reads.
struct FileCalls {
  int looks = 0;
  int opens = 0;
  int calls = 0;
};

// (Unused in builds without the shim: a static tool cannot have it preloaded.)
[[maybe_unused]] std::map<std::string, FileCalls> calls_per_file(
    const std::string& log, const std::vector<std::string>& names) {
  std::map<std::string, FileCalls> files;
  for (const std::string& name : names) files[name];
  std::map<long long, std::string> of_fd;  // the file of each descriptor open
  // /proc/self/fd, opened once (by more than one thread at first, when
  // threads look files up: those that lose close theirs).
  std::set<long long> descriptors_dirs;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> field;
    std::istringstream parts(line);
    for (std::string part; std::getline(parts, part, '\t');) field.push_back(part);
    if (field.size() != 5) continue;
    const std::string& call = field[0];
    const long long fd = std::stoll(field[1]);
    const std::string& name = field[2];
    const long long flags = std::stoll(field[3]);
    const long long result = std::stoll(field[4]);
    std::string file;  // the file of ours the call is on, if any
    bool through_proc = false;
    if (call == "open" && name == "/proc/self/fd") {
      descriptors_dirs.insert(result);
      continue;
    }
    if (call == "close" && descriptors_dirs.erase(fd) != 0) continue;
    if (call == "open" && name.starts_with("/proc/self/fd/")) {
      file = of_fd[std::stoll(name.substr(14))];
      through_proc = true;
    } else if (call == "openat" && descriptors_dirs.contains(fd)) {
      file = of_fd[std::stoll(name)];
      through_proc = true;
    } else if (call == "open" || call == "openat" || call == "stat") {
      file = name;
    } else if (auto found = of_fd.find(fd); found != of_fd.end()) {
      file = found->second;
    }
    auto counted = files.find(file);
    if (counted == files.end()) continue;
    FileCalls& c = counted->second;
    if (call == "pread" || call == "preadv2") continue;
    ++c.calls;
    if (call == "stat" ||
        ((call == "open" || call == "openat") && !through_proc && (flags & O_PATH) != 0)) {
      ++c.looks;
    } else if (call == "open" || call == "openat") {
      ++c.opens;
    }
    if ((call == "open" || call == "openat") && result >= 0) of_fd[result] = file;
    if (call == "close") of_fd.erase(fd);
  }
  return files;
}

// Each of many files is looked at once and opened for reading once, its
// look-up, its format's read and its picks sharing that one open, and it
// costs a few calls besides its reads: whether the picks are uniform or
// weighted, and for compressed shards read once (gzip) or at random (BGZF).
// The shim counts the calls.
// A pass over a file has the system's own read-ahead (one POSIX_FADV_
// SEQUENTIAL, and RANDOM again after it, for the reads of its picks) rather
// than telling the file of each next 8 MiB (WILLNEED), which kept the device
// at about half its speed: for the pass of -p, the pass that weighted picks
// with replacement take at once, and files read as streams (a gzip file
// among the inputs makes every input one).
TEST_F(SampleCommandTest, ThePassHasTheSystemsReadAhead) {
#ifndef TAVREL_FAIL_IO_SHIM
  GTEST_SKIP() << "no library can be preloaded into this build's tool";
#else
  std::string text;
  for (int i = 0; text.size() < 20'000'000; ++i) text += "line " + std::to_string(i) + "\n";
  write("big.txt", text);
  ASSERT_EQ(run("gzip -c </dev/null >empty.gz").status, 0);  // a stream among the inputs
  const std::pair<std::string, int> rows[] = {
      {"-p 0.001", 1}, {"-r -n 200000", 1}, {"-n 10 -u empty.gz", 2}};
  for (const auto& [options, files] : rows) {
    SCOPED_TRACE(options);
    fs::remove(dir_ / ".calls");
    const Ran r = run("LD_PRELOAD='" TAVREL_FAIL_IO_SHIM
                      "' ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 "
                      "TAVREL_COUNT_CALLS_LOG=.calls $T -s 1 " +
                      options + " big.txt >/dev/null");
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream calls(slurp(dir_ / ".calls"));
    std::map<int, int> advice;  // advice -> calls
    for (std::string line; std::getline(calls, line);) {
      std::istringstream fields(line);
      std::string call, fd, name;
      int flags = -1;
      if (std::getline(fields, call, '\t') && call == "fadvise" && std::getline(fields, fd, '\t') &&
          std::getline(fields, name, '\t') && fields >> flags) {
        ++advice[flags];
      }
    }
    EXPECT_EQ(advice[POSIX_FADV_WILLNEED], 0);
    EXPECT_EQ(advice[POSIX_FADV_SEQUENTIAL], files);
  }
#endif
}

// A long line's backward search tells the file of the bytes it will read next
// (WILLNEED, a few MiB ahead of it); past its first advice, which the read just
// after it needs, that advice is given by a thread of its own, whose system
// calls (about 0.2 ms a MiB of cold page cache) then run beside the reads and
// checks of this one. Before, every advice was this thread's: a pick some tens
// of MiB into a line of 100 MB made one call a MiB and a third, and waited for each.
TEST_F(SampleCommandTest, ALongLinesBackwardAdviceIsGivenBesideItsReads) {
#ifndef TAVREL_FAIL_IO_SHIM
  GTEST_SKIP() << "no library can be preloaded into this build's tool";
#else
  constexpr std::uint64_t kLine = 100'000'000;
  write("long.txt", "");
  fs::resize_file(dir_ / "long.txt", kLine);
  { std::ofstream(dir_ / "long.txt", std::ios::binary | std::ios::app) << "\n"; }
  int far_picks = 0;
  for (int seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    fs::remove(dir_ / ".calls");
    const Ran r = run("LD_PRELOAD='" TAVREL_FAIL_IO_SHIM
                      "' ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 "
                      "TAVREL_COUNT_CALLS_LOG=.calls $T -n 1 -s " +
                      std::to_string(seed) + " long.txt | wc -c");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::to_string(kLine + 1) + "\n");
    std::istringstream calls(slurp(dir_ / ".calls"));
    int here = 0;    // WILLNEED calls of the thread that reads
    int beside = 0;  // and of any other
    for (std::string line; std::getline(calls, line);) {
      std::istringstream fields(line);
      std::string call, fd, name;
      int flags = -1;
      if (std::getline(fields, call, '\t') && call == "fadvise" && std::getline(fields, fd, '\t') &&
          std::getline(fields, name, '\t') && fields >> flags && flags == POSIX_FADV_WILLNEED) {
        ++(name == "thread" ? beside : here);
      }
    }
    EXPECT_LE(here, 1);
    if (beside > 0) ++far_picks;
  }
  // Four uniform origins in the line: each one past the first 8 MiB with chance 0.92.
  EXPECT_GE(far_picks, 1);
#endif
}

TEST_F(SampleCommandTest, EachOfManyFilesIsLookedAtOnceAndOpenedOnce) {
#ifndef TAVREL_FAIL_IO_SHIM
  GTEST_SKIP() << "no library can be preloaded into this build's tool";
#else
  // 30 files are looked up in turn; 64 by a few threads ahead of the turns,
  // where the process may run on three processors or more (and no more than
  // 64 are kept open once BGZF files are among them).
  constexpr int kFiles = 64;
  fs::create_directories(dir_ / "many");
  std::vector<std::string> plain, gzip, bgzf;
  for (int i = 0; i < kFiles; ++i) {
    std::string text;
    for (int j = 0; j < 4000; ++j)
      text += "file " + std::to_string(i) + " line " + std::to_string(j) + "\n";
    const std::string name = "many/f" + std::to_string(i);
    write(name, text);
    plain.push_back(name);
    gzip.push_back(name + ".gz");
    bgzf.push_back(name + ".bgz");
  }
  const Ran made =
      run("for f in many/f*; do gzip -c $f >$f.gz && bgzip -c $f >$f.bgz || exit 1; done");
  ASSERT_EQ(made.status, 0) << made.err;
  const auto operands = [](const std::vector<std::string>& names) {
    std::string joined;
    for (const std::string& name : names) joined += " " + name;
    return joined;
  };
  // A file's calls besides reads: the O_PATH open that looks at it and its
  // fstat (which measures it too), the open of the file found through
  // /proc/self/fd, the close of the O_PATH descriptor and its close; one read
  // past the bytes that tell its format gives the advice of random reads first,
  // and a pass over it (a stream's, or the one that small BGZF files' uniform
  // picks end in) tells it once more of the bytes ahead.
  const struct {
    std::string what;
    std::string options;
    const std::vector<std::string>& files;
    int most_calls;
  } rows[] = {
      {"plain files, uniform picks", "-n 10 -u", plain, 6},
      {"plain files, weighted picks", "-n 10", plain, 6},
      {"gzip shards, read once", "-n 10", gzip, 7},
      {"BGZF shards, uniform picks", "-n 10 -u", bgzf, 7},
  };
  for (const int count : {30, kFiles}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.what + ", " + std::to_string(count) + " files");
      const std::vector<std::string> names(row.files.begin(), row.files.begin() + count);
      fs::remove(dir_ / ".calls");
      const Ran r = run("LD_PRELOAD='" TAVREL_FAIL_IO_SHIM
                        "' ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 "
                        "TAVREL_COUNT_CALLS_LOG=.calls $T -s 3 " +
                        row.options + operands(names));
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 10);
      const auto files = calls_per_file(slurp(dir_ / ".calls"), names);
      int opened = 0;
      for (const auto& [name, c] : files) {
        SCOPED_TRACE(name);
        EXPECT_EQ(c.looks, 1);
        EXPECT_EQ(c.opens, 1);
        EXPECT_LE(c.calls, row.most_calls);
        opened += c.opens;
      }
      EXPECT_EQ(opened, count);
    }
  }
#endif
}

// How many processors this process may run on.
[[maybe_unused]] int processors_allowed() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  return ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
}

// Many files are looked up by a few threads ahead of the turns where the
// process may run on three processors or more, and in turn on one (taskset):
// the lines for each seed are the same, and so is the error of the first
// operand that fails, whatever fails after it. The shim says which threads
// looked the files up.
TEST_F(SampleCommandTest, ManyFilesGiveTheSameLinesAndFirstErrorWithThreadsAsInTurn) {
#ifndef TAVREL_FAIL_IO_SHIM
  GTEST_SKIP() << "no library can be preloaded into this build's tool";
#else
  if (processors_allowed() < 3) GTEST_SKIP() << "two processors or one: no threads to compare";
  constexpr int kFiles = 120;
  fs::create_directories(dir_ / "many");
  std::string names;
  for (int i = 0; i < kFiles; ++i) {
    std::string text;
    // Files of unlike sizes, so that weighted picks favour some.
    for (int j = 0; j < 20 + (i * 37) % 300; ++j)
      text += "file " + std::to_string(i) + " line " + std::to_string(j) + "\n";
    write("many/f" + std::to_string(i), text);
    names += " many/f" + std::to_string(i);
  }
  ASSERT_EQ(run("gzip -c many/f7 >many/f7.gz && bgzip -c many/f9 >many/f9.bgz").status, 0);
  // Each run's looking threads: the distinct ids the shim logged at the
  // O_PATH opens.
  const auto threads_of = [&](const std::string& pinned, const std::string& args) {
    fs::remove(dir_ / ".threads");
    const Ran r = run(pinned +
                      "env LD_PRELOAD='" TAVREL_FAIL_IO_SHIM
                      "' ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 "
                      "TAVREL_COUNT_THREADS_LOG=.threads $T " +
                      args);
    std::istringstream ids(slurp(dir_ / ".threads"));
    std::set<std::string> distinct;
    for (std::string id; std::getline(ids, id);) distinct.insert(id);
    return std::pair{r, distinct.size()};
  };
  const std::string kInTurn = "taskset -c 0 ";
  const std::string rows[] = {
      "-n 10 -u",       "-n 10", "-n 200 -r", "-n 30 -u --inorder", "-n 5 -u many/f9.bgz",
      "-n 5 many/f7.gz"};
  // The caller takes files itself while the threads start, so a run may end
  // before one of them has taken any: threads are asked of the runs together.
  std::size_t most_threads = 0;
  for (const std::string& options : rows) {
    for (int seed = 1; seed <= 3; ++seed) {
      const std::string args = "-s " + std::to_string(seed) + " " + options + names;
      SCOPED_TRACE(args.substr(0, 60));
      const auto [ahead, ahead_threads] = threads_of("", args);
      const auto [in_turn, in_turn_threads] = threads_of(kInTurn, args);
      ASSERT_EQ(ahead.status, 0) << ahead.err;
      EXPECT_EQ(ahead.out, in_turn.out);
      EXPECT_EQ(in_turn.status, 0);
      most_threads = std::max(most_threads, ahead_threads);
      EXPECT_EQ(in_turn_threads, 1U);
    }
  }
  EXPECT_GT(most_threads, 1U);
  // A file missing at operand 40, then a directory and another missing one:
  // operand 40's error, as in turn; and with only the later ones, the first
  // of those.
  fs::create_directories(dir_ / "many/adir");
  const struct {
    std::string what;
    std::string operands;
    std::string failing;
  } failures[] = {
      {"a missing file first", " many/gone many/f1 many/adir many/also-gone", "many/gone"},
      {"a directory first", " many/f1 many/adir many/also-gone", "many/adir"},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.what);
    std::string args = "-n 10";
    for (int i = 0; i < kFiles; ++i) {
      args += " many/f" + std::to_string(i);
      if (i == 40) args += failure.operands;
    }
    const auto [ahead, ahead_threads] = threads_of("", args);
    const auto [in_turn, in_turn_threads] = threads_of(kInTurn, args);
    EXPECT_EQ(ahead.status, 1);
    EXPECT_NE(ahead.err.find(failure.failing), std::string::npos) << ahead.err;
    EXPECT_EQ(ahead.err, in_turn.err);
    EXPECT_EQ(ahead.out, "");
    EXPECT_EQ(in_turn.status, 1);
    EXPECT_EQ(in_turn_threads, 1U);
  }
#endif
}

// One file alone, which is opened as an input rather than looked up first,
// is looked at once too (the fstat of its O_PATH open, no stat of its path
// before it) and opened for reading once, whatever its format and the picks.
TEST_F(SampleCommandTest, AFileAloneIsLookedAtOnceAndOpenedOnce) {
#ifndef TAVREL_FAIL_IO_SHIM
  GTEST_SKIP() << "no library can be preloaded into this build's tool";
#else
  std::string text;
  for (int j = 0; j < 40000; ++j) text += "line " + std::to_string(j) + "\n";
  write("alone", text);
  write("empty", "");
  const Ran made = run("gzip -c alone >alone.gz && bgzip -c alone >alone.bgz");
  ASSERT_EQ(made.status, 0) << made.err;
  const struct {
    std::string options;
    std::string file;
  } rows[] = {
      {"-n 10 -u", "alone"},    {"-n 10", "alone"},       {"-r -n 10", "alone"},
      {"-p 0.001", "alone"},    {"-n 10 -u", "alone.gz"}, {"-n 10 -u", "alone.bgz"},
      {"-n 10 -z -u", "alone"}, {"-n 10", "empty"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.options + " " + row.file);
    fs::remove(dir_ / ".calls");
    const Ran r = run("LD_PRELOAD='" TAVREL_FAIL_IO_SHIM
                      "' ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 "
                      "TAVREL_COUNT_CALLS_LOG=.calls $T -s 3 " +
                      row.options + " " + row.file + " >/dev/null");
    ASSERT_EQ(r.status, 0) << r.err;
    const FileCalls c = calls_per_file(slurp(dir_ / ".calls"), {row.file})[row.file];
    EXPECT_EQ(c.looks, 1);
    EXPECT_EQ(c.opens, 1);
  }
#endif
}

// The calls of each kind the preloaded shim logged (TAVREL_COUNT_CALLS_LOG):
// its first field, counted.
[[maybe_unused]] std::map<std::string, int> calls_by_kind(const std::string& log) {
  std::map<std::string, int> kinds;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) ++kinds[line.substr(0, line.find('\t'))];
  return kinds;
}

// Drops the pages of `path` from memory, where its file system lets them go;
// false where one of them stays.
[[maybe_unused]] bool evicted(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::fsync(fd);
  const bool dropped = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  bool out = dropped && size > 0;
  if (out) {
    void* mapped = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
      out = false;
    } else {
      const long page = ::sysconf(_SC_PAGESIZE);
      std::vector<unsigned char> in_memory(static_cast<std::size_t>((size + page - 1) / page));
      out = ::mincore(mapped, static_cast<std::size_t>(size), in_memory.data()) == 0 &&
            std::none_of(in_memory.begin(), in_memory.end(), [](unsigned char p) { return p & 1; });
      ::munmap(mapped, static_cast<std::size_t>(size));
    }
  }
  ::close(fd);
  return out;
}

// Uniform tries of a plain file whose pages are not in memory are read
// together: the pages of a batch are advised, and then one io_uring_enter
// reads the bytes of all of them, in place of a pread each. Where the system
// refuses rings (ENOSYS, or EPERM under a filter), the tries are preads as
// before, the ring is asked for once, and the lines for each seed are the
// same. A run whose file is in memory reads its tries with preads and sets
// up no ring at all, and neither does one whose file needs few tries.
TEST_F(SampleCommandTest, ColdTriesAreReadTogetherWhereTheSystemHasRings) {
#ifndef TAVREL_FAIL_IO_SHIM
  GTEST_SKIP() << "no library can be preloaded into this build's tool";
#else
  // Lines of 1 to 600 bytes over 8 MB: hundreds of tries a pick.
  std::string text;
  for (std::uint64_t i = 0; text.size() < 8'000'000; ++i) {
    text += std::string(1 + i * 7919 % 600, static_cast<char>('a' + i % 26)) + "\n";
  }
  write("long.txt", text);
  // Lines of 1 to 15 bytes over 2 MB: a few tries a pick, on pages of their own.
  std::string short_lines;
  for (std::uint64_t i = 0; short_lines.size() < 2'000'000; ++i) {
    short_lines += std::string(1 + i * 7 % 15, 'x') + "\n";
  }
  write("short.txt", short_lines);
  const auto counted = [&](const std::string& settings, const std::string& options) {
    fs::remove(dir_ / ".calls");
    const Ran r = run("LD_PRELOAD='" TAVREL_FAIL_IO_SHIM
                      "' ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 "
                      "TAVREL_COUNT_CALLS_LOG=.calls " +
                      settings + " $T " + options);
    EXPECT_EQ(r.status, 0) << r.err;
    return std::pair(r.out, calls_by_kind(slurp(dir_ / ".calls")));
  };
  if (!evicted(dir_ / "long.txt")) GTEST_SKIP() << "this file system keeps its pages in memory";
  for (const int seed : {1, 2, 3, 4, 5}) {
    SCOPED_TRACE(seed);
    const std::string options = "-n 4 -u -s " + std::to_string(seed) + " long.txt";
    ASSERT_TRUE(evicted(dir_ / "long.txt"));
    auto [together, ring] = counted("", options);
    EXPECT_EQ(std::count(together.begin(), together.end(), '\n'), 4);
    EXPECT_EQ(ring["io_uring_setup"], 1);
    EXPECT_GE(ring["io_uring_enter"], 1);
    for (const char* refusal : {"ENOSYS=38", "EPERM=1"}) {
      SCOPED_TRACE(refusal);
      const std::string code = std::string(refusal).substr(std::string(refusal).find('=') + 1);
      ASSERT_TRUE(evicted(dir_ / "long.txt"));
      auto [alone, reads] = counted("TAVREL_FAIL_RING_SETUP=" + code, options);
      EXPECT_EQ(alone, together);
      EXPECT_EQ(reads["io_uring_setup"], 1);
      EXPECT_EQ(reads["io_uring_enter"], 0);
      // Each enter stands for many reads: the preads saved are many times
      // the enters made.
      const int reads_alone = reads["pread"] + reads["preadv2"];
      const int reads_with_ring = ring["pread"] + ring["preadv2"];
      EXPECT_GT(reads_alone - reads_with_ring, 16 * ring["io_uring_enter"]);
    }
    // In memory now: the same lines, and no ring.
    auto [warm, calls] = counted("", options);
    EXPECT_EQ(warm, together);
    EXPECT_EQ(calls["io_uring_setup"], 0);
  }
  // A line of short lines needs a few tries, in memory or not: no ring.
  for (const bool cold : {false, true}) {
    SCOPED_TRACE(cold ? "cold" : "warm");
    if (cold) {
      ASSERT_TRUE(evicted(dir_ / "short.txt"));
    }
    auto [line, calls] = counted("", "-n 1 -u -s 1 short.txt");
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_EQ(calls["io_uring_setup"], 0);
  }
#endif
}

TEST_F(SampleCommandTest, HelpGoesToStandardOutput) {
  const Ran r = run("$T --help");
  EXPECT_TRUE(r.out.starts_with("Usage: tavrel-sample [OPTION]... [FILE]...\n")) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// --paired: the same pairs for a seed through every kind of input, as the
// inputs are read in lockstep as streams; the two outputs name the same reads
// in the same order; inputs that do not pair up are one error line and leave
// the outputs as they were.
TEST_F(SampleCommandTest, PairedReadsThroughEveryKindOfInput) {
  std::string r1;
  std::string r2;
  for (int i = 1; i <= 3000; ++i) {
    const std::string name = "@read" + std::to_string(i);
    const std::string first(1 + i % 41, "ACGT"[i % 4]);
    const std::string second(1 + i % 29, "TGCA"[i % 4]);
    r1 += name + "/1\n" + first + "\n+\n" +
          (i % 3 ? std::string(first.size(), 'I') : "@" + std::string(first.size() - 1, '+')) +
          "\n";
    r2 += name + "/2\n" + second + "\n+\n" + std::string(second.size(), 'J') + "\n";
  }
  write("r1.fq", r1);
  write("r2.fq", r2);
  const Ran made = run(
      "for r in r1 r2; do gzip -c $r.fq >$r.fq.gz && bgzip -c $r.fq >$r.bgz && zstd -q -c $r.fq "
      ">$r.zst && xz -c $r.fq >$r.xz && bzip2 -c $r.fq >$r.bz2; done && mkdir out");
  ASSERT_EQ(made.status, 0) << made.err;
  // The headers of both outputs, each without its /1 or /2, which must be there.
  const auto names = [](const std::string& records, const std::string& mate) {
    std::vector<std::string> found;
    std::istringstream lines(records);
    std::string line;
    for (int i = 0; std::getline(lines, line); ++i) {
      if (i % 4 != 0) continue;
      EXPECT_TRUE(line.ends_with(mate)) << line;
      found.push_back(line.substr(0, line.size() - mate.size()));
    }
    return found;
  };
  const std::string show = " -o out/1 -o out/2 && cat out/1 && echo = && cat out/2";
  for (const std::string options :
       {"-n 50 -s 1", "-n 50 -u -s 2", "-n 20 -r -s 3", "-n 5000 -s 4", "-n 30 --inorder -s 5"}) {
    SCOPED_TRACE(options);
    const Ran plain = run("$T --fastq --paired " + options + " r1.fq r2.fq" + show);
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::size_t split = plain.out.find("=\n");
    ASSERT_NE(split, std::string::npos);
    const std::vector<std::string> first = names(plain.out.substr(0, split), "/1");
    const std::vector<std::string> second = names(plain.out.substr(split + 2), "/2");
    EXPECT_EQ(first, second);
    const std::size_t asked = std::stoul(options.substr(3));
    EXPECT_EQ(first.size(), std::min<std::size_t>(asked, 3000));
    if (options.find("-r") == std::string::npos) {
      EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), first.size());
    }
    for (const std::string inputs :
         {"r1.fq.gz r2.fq.gz", "r1.bgz r2.zst", "r1.xz r2.bz2", "- r2.fq.gz <r1.fq",
          "r1.fq.gz - <r2.bgz", "r1.fq fifo & cat r2.fq.gz >fifo; wait; true"}) {
      SCOPED_TRACE(inputs);
      const std::string command = "$T --fastq --paired " + options + " " + inputs;
      const std::size_t amp = command.find(" & ");
      const Ran got = amp == std::string::npos
                          ? run(command + show)
                          : run(command.substr(0, amp) + " -o out/1 -o out/2" +
                                command.substr(amp) + " && cat out/1 && echo = && cat out/2");
      EXPECT_EQ(got.err, "");
      EXPECT_EQ(got.out, plain.out);
    }
  }
  // Lines and NUL-ended items pair up as records do.
  const Ran lines = run(
      "seq 1 500 >n1 && seq 1 500 | sed 's/^/b/' >n2 && $T --paired -n 7 -s 8 n1 n2 -o out/1 -o "
      "out/2 && paste -d ' ' out/1 out/2");
  ASSERT_EQ(lines.status, 0) << lines.err;
  std::istringstream pairs(lines.out);
  std::string a;
  std::string b;
  int count = 0;
  while (pairs >> a >> b) {
    EXPECT_EQ("b" + a, b);
    ++count;
  }
  EXPECT_EQ(count, 7);
  const Ran items =
      run("printf 'x\\n1\\0x\\n2\\0' >z1 && printf 'y1\\0y2\\0' >z2 && $T -z --paired -n 2 "
          "--inorder z1 "
          "z2 -o out/1 -o out/2 && cat out/1 out/2 | od -An -c | tr -s ' '");
  EXPECT_EQ(items.out, " x \\n 1 \\0 x \\n 2 \\0 y 1 \\0 y 2 \\0\n") << items.err;
  // Failures: one line, no output made, one that was there kept.
  const std::pair<std::string, std::string> broken[] = {
      {"head -n 400 r2.fq | gzip -c >short.gz && $T --fastq --paired r1.fq.gz short.gz",
       "Error: Custom { kind: InvalidData, error: \"The paired inputs hold different numbers of "
       "records: r1.fq.gz holds 3000 and short.gz holds 100\" }\n"},
      {"head -n 7 r2.fq >m2.fq && echo II >>m2.fq && $T --fastq --paired -n 1 r1.fq m2.fq",
       "Error: m2.fq: Custom { kind: InvalidData, error: \"The FASTQ record starting at byte: 17 "
       "is malformed: its quality line at byte: 32 holds 2 bytes and its sequence 3\" }\n"},
      {"seq 1 3 | $T --paired -n 1 - n2",
       "Error: Custom { kind: InvalidData, error: \"The paired inputs hold different numbers of "
       "lines: - holds 3 and n2 holds 500\" }\n"},
      {"$T --paired r1.fq missing.fq",
       "Error: missing.fq: Os { code: 2, kind: NotFound, message: \"No such file or directory\" "
       "}\n"},
  };
  for (const auto& [script, error] : broken) {
    SCOPED_TRACE(script);
    const Ran r = run("rm -rf out && mkdir out && echo old >out/1 && (" + script +
                      " -o out/1 -o out/2); echo $?; ls -A out; cat out/1");
    EXPECT_EQ(r.out, "1\n1\nold\n");
    EXPECT_EQ(r.err, error);
  }
  EXPECT_EQ(run("$T --paired r1.fq -o out/1").err,
            invalid("Option --paired reads two inputs (R1 R2), not 1"));
  EXPECT_EQ(run("$T --paired r1.fq r2.fq -o out/1").err,
            invalid("Option --paired writes two outputs (-o OUT1 -o OUT2), not 1"));
#ifdef TAVREL_FAIL_IO_SHIM
  // Killed while the outputs are written under names (no unnamed files), a
  // run leaves neither, and the output that was there keeps its bytes, the
  // inputs' threads notwithstanding.
  const Ran killed =
      run("rm -rf out && mkdir out && echo old >out/1 && (LD_PRELOAD='" TAVREL_FAIL_IO_SHIM
          "' ASAN_OPTIONS=verify_asan_link_order=0 TAVREL_FAIL_TMPFILE=95 TAVREL_FAIL_SIGNAL=15 "
          "$T --paired -n 100000 r1.fq r2.fq -o out/1 -o out/2); echo $?; ls -A out; cat out/1");
  EXPECT_EQ(killed.out, std::to_string(128 + SIGTERM) + "\n1\nold\n") << killed.err;
#endif
}

// --split and -w read every kind of input the same: a path, a gzip file, a
// pipe give the same parts and picks for a seed; the parts are written whole
// or not at all, under a file size limit too.
TEST_F(SampleCommandTest, SplitsAndWeightsOverEveryKindOfInput) {
  std::string csv = "id,w\n";
  for (int i = 1; i <= 3000; ++i) csv += std::to_string(i) + "," + std::to_string(i % 7) + "\n";
  write("in.csv", csv);
  ASSERT_EQ(run("gzip -c in.csv > in.gz && mkdir out").status, 0);
  const std::string split = "$T -s 9 --header --split=3,1 -o out/a -o out/b ";
  const Ran by_path = run(split + "in.csv && cat out/a out/b");
  ASSERT_EQ(by_path.status, 0) << by_path.err;
  EXPECT_EQ(by_path.out.substr(0, 5), "id,w\n");
  for (const std::string& other :
       {split + "in.gz && cat out/a out/b", "cat in.csv | " + split + "&& cat out/a out/b",
        "cat in.gz | " + split + "- && cat out/a out/b"}) {
    EXPECT_EQ(run(other).out, by_path.out) << other;
  }
  // Exact sizes from a file read twice, a gzip one too; a pipe is refused.
  for (const std::string input : {"in.csv", "in.gz"}) {
    const Ran exact = run("$T --exact-split --header --split=2,1 -o out/a -o out/b " + input +
                          " && wc -l <out/a && wc -l <out/b");
    EXPECT_EQ(exact.out, "2001\n1001\n") << input << exact.err;
  }
  EXPECT_EQ(run("cat in.csv | $T --exact-split --split=1 -o out/c").err,
            invalid("--exact-split reads each input twice, and - is a stream: save it to a file "
                    "first"));
  EXPECT_EQ(run("test -e out/c").status, 1);
  // -w by a field's name: the same picks whatever the input.
  const std::string weighted = "$T -s 4 -n 10 --header -d , -w w ";
  const Ran picked = run(weighted + "in.csv");
  ASSERT_EQ(picked.status, 0) << picked.err;
  EXPECT_EQ(std::count(picked.out.begin(), picked.out.end(), '\n'), 11);
  EXPECT_EQ(run(weighted + "in.gz").out, picked.out);
  EXPECT_EQ(run("cat in.csv | " + weighted).out, picked.out);
  // A bad weight is one error line, naming the input even when it is alone.
  write("bad.csv", "id,w\n1,2\n2,-3\n");
  EXPECT_EQ(run(weighted + "bad.csv").err,
            "Error: Custom { kind: InvalidData, error: \"bad.csv: line 3: the weight in field w is "
            "negative: -3\" }\n");
  // A run killed by the file size limit midway leaves no part, nor a
  // temporary file, beside the outputs.
  const Ran limited =
      run("mkdir lim && (ulimit -f 16; seq 1 200000 | $T --split=1,1 -o lim/a -o lim/b); "
          "echo $?; ls -A lim");
  EXPECT_EQ(limited.out, std::to_string(128 + SIGXFSZ) + "\n");
#ifdef TAVREL_FAIL_IO_SHIM
  // Where the file system has no unnamed files, the parts' named temporary
  // files are removed by the signal that ends the run, SIGTERM as the file
  // size limit's SIGXFSZ, and an output there before is kept.
  for (const std::string ending :
       {"TAVREL_FAIL_SIGNAL=15 ", "sh -c 'ulimit -f 16; exec \"$0\" \"$@\"' "}) {
    const Ran named =
        run("rm -rf lim && mkdir lim && echo old >lim/a && (seq 1 200000 | "
            "LD_PRELOAD='" TAVREL_FAIL_IO_SHIM
            "' ASAN_OPTIONS=verify_asan_link_order=0 TAVREL_FAIL_TMPFILE=95 " +
            ending + "$T --split=1,1 -o lim/a -o lim/b); echo $?; ls -A lim; cat lim/a");
    EXPECT_EQ(named.out,
              std::to_string(128 + (ending.find("=15") != std::string::npos ? SIGTERM : SIGXFSZ)) +
                  "\na\nold\n")
        << ending << named.err;
  }
#endif
}

}  // namespace
}  // namespace tavrel
