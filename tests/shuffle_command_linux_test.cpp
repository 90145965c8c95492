// End to end on Linux: tavrel-sample --shuffle under an address-space limit,
// over gzip, several inputs and a pipe, and its temporary files: none left by
// a signal mid-run, and a full directory one error line with nothing printed.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell_script_linux.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

using testing::Ran;
using testing::slurp;

class ShuffleCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tavrel-shuffle-e2e-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "tmp");
  }
  void TearDown() override {
    if (mounted_) ::umount2((dir_ / "small").c_str(), MNT_DETACH);
    fs::remove_all(dir_);
  }

  // Runs `script` in the test's directory with $T the tool, under /bin/sh.
  Ran run(const std::string& script) const {
    return testing::run_script(dir_, TAVREL_SAMPLE_TOOL, script);
  }

  // The entries of the test's tmp directory.
  std::size_t left_in_tmp() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_ / "tmp"), {}));
  }

  fs::path dir_;
  bool mounted_ = false;
};

// A file of 48 MiB shuffled under an address-space limit of 32 MiB comes out
// whole, each line once, with -S under the limit and with the default far
// past it; -n beyond the count, which holds every line, cannot.
TEST_F(ShuffleCommandTest, AFileLargerThanTheAddressSpaceLimitIsShuffledWhole) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
  ASSERT_EQ(run("seq 1 1300000 | sed 's/$/ padded out to about forty bytes/' >big").status, 0);
  ASSERT_GT(fs::file_size(dir_ / "big"), std::uintmax_t{48} << 20);
  const Ran shuffled =
      run("(ulimit -v 32768; $T --shuffle -S 8M -s 1 -T tmp big >shuffled; echo $?) && "
          "sort big >a && sort shuffled >b && cmp a b && ! cmp -s big shuffled && echo same");
  EXPECT_EQ(shuffled.out, "0\nsame\n");
  EXPECT_EQ(shuffled.err, "");
  // The default buffer, far past the limit: the lines spill where memory
  // runs out, in buckets sized to what it gave.
  const Ran by_default =
      run("(ulimit -v 32768; $T --shuffle -s 1 -T tmp big >shuffled; echo $?) && "
          "sort shuffled >b && cmp a b && echo same");
  EXPECT_EQ(by_default.out, "0\nsame\n");
  EXPECT_EQ(by_default.err, "");
  const Ran held = run("ulimit -v 32768; $T -u -n 100000000000 -s 1 big >/dev/null");
  EXPECT_EQ(held.status, 1);
  EXPECT_EQ(left_in_tmp(), 0u);
}

// The same seed, input and buffer give the same order, spilled or not;
// gzip inputs, several inputs, a pipe among them, the header (printed
// first, once) and -H all go through the shuffle.
TEST_F(ShuffleCommandTest, EveryKindOfInputIsShuffledWithItsHeader) {
  ASSERT_EQ(run("(echo name; seq 1 20000) >a && gzip -c a >a.gz && (echo name; seq 20001 30000) "
                ">b && (tail -n +2 a; tail -n +2 b) | sort >body")
                .status,
            0);
  struct Case {
    std::string script;  // prints the shuffle's lines, less the header
    std::string header;  // its first line
  };
  const Case cases[] = {
      {"$T --shuffle -S 8K -s 4 -T tmp --header a.gz b", "name"},
      {"$T --shuffle -s 4 --header a.gz b", "name"},
      {"cat b | $T --shuffle -S 8K -s 4 -T tmp --header a.gz -", "name"},
      {"gzip -c b | $T --shuffle -S 20K -s 4 -T tmp --header a - a", "name"},
  };
  for (const Case& c : cases) {
    const Ran first = run(c.script);
    ASSERT_EQ(first.status, 0) << c.script << first.err;
    EXPECT_EQ(first.out.substr(0, first.out.find('\n')), c.header) << c.script;
    EXPECT_EQ(run(c.script).out, first.out) << c.script;
    std::string other = c.script;
    other.replace(other.find("-s 4"), 4, "-s 5");
    EXPECT_NE(run(other).out, first.out) << c.script;
    const Ran body = run(c.script + " | tail -n +2 | sort >got && cmp got body && echo same");
    if (c.script.find("a - a") == std::string::npos) {
      EXPECT_EQ(body.out, "same\n") << c.script;
    } else {  // a twice and b
      EXPECT_EQ(run(c.script + " | tail -n +2 | wc -l").out, "50000\n");
    }
  }
  // -H names each line's input, the header's too.
  const Ran named =
      run("$T --shuffle -S 8K -s 4 -T tmp -H --header a.gz b >named && head -n 1 named "
          "&& grep -c '^a.gz\t' named && grep -c '^b\t' named");
  EXPECT_EQ(named.out, "a.gz\tname\n20001\n10000\n");
  EXPECT_EQ(left_in_tmp(), 0u);
}

// A FIFO fed past the buffer, so that the lines spill: once the tool holds
// files in tmp, a signal ends it, and nothing is left there.
TEST_F(ShuffleCommandTest, ASignalMidRunLeavesNoTemporaryFile) {
  const fs::path fifo = dir_ / "in";
  const fs::path tmp = dir_ / "tmp";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(signal, SIG_DFL);
      const int out = ::open((dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, STDOUT_FILENO);
      ::execl(TAVREL_SAMPLE_TOOL, TAVREL_SAMPLE_TOOL, "--shuffle", "-S", "64K", "-T", tmp.c_str(),
              fifo.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const int feed = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(feed, 0);
    std::string lines;
    for (int i = 0; i < 100000; ++i) lines += "line " + std::to_string(i) + "\n";
    ASSERT_EQ(::write(feed, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    // The lines past the buffer are in files of tmp (unnamed ones, which
    // the descriptors show) while the FIFO stays open.
    const std::string fds = "/proc/" + std::to_string(child) + "/fd";
    std::size_t held = 0;
    for (int tries = 0; tries < 400 && held == 0; ++tries) {
      for (const auto& entry : fs::directory_iterator(fds)) {
        std::error_code error;
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (!error && target.string().starts_with(tmp.string())) ++held;
      }
      if (held == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(held, 1u) << signal;
    ASSERT_EQ(::kill(child, signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(feed);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal;
    EXPECT_EQ(left_in_tmp(), 0u) << signal;
    EXPECT_EQ(fs::file_size(dir_ / "out"), 0u) << signal;
  }
  // A reader that goes once the lines come: SIGPIPE, nothing left either.
  const Ran piped =
      run("seq 1 100000 >lines && $T --shuffle -S 64K -T tmp lines | head -c 1 >/dev/null; "
          "ls -A tmp | wc -l");
  EXPECT_EQ(piped.out, "0\n");
}

// Where the file system has no files without names (the preloaded shim
// refuses O_TMPFILE), each temporary file is made under a name in tmp and
// removed at once: the shuffle is whole, nothing is left, by a signal that
// comes at the first write to one either.
TEST_F(ShuffleCommandTest, NamedTemporaryFilesAreRemovedAtOnce) {
#ifndef TAVREL_FAIL_IO_SHIM
  GTEST_SKIP() << "no library can be preloaded into this build's tool";
#else
  // (A sanitized tool takes a preloaded library after its own run time.)
  const std::string shim = "LD_PRELOAD='" TAVREL_FAIL_IO_SHIM
                           "' ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 "
                           "TAVREL_FAIL_TMPFILE=95 ";
  ASSERT_EQ(run("seq 1 100000 >lines").status, 0);
  const Ran whole = run(shim +
                        "TAVREL_COUNT_CALLS_LOG=calls $T --shuffle -S 64K -T tmp lines | "
                        "sort -n | cmp - lines && echo same && "
                        "grep -c '^open.*tmp/tavrel-shuffle[.]tmp[.]' calls >/dev/null && "
                        "echo named");
  EXPECT_EQ(whole.out, "same\nnamed\n");
  EXPECT_EQ(left_in_tmp(), 0u);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const Ran ended = run(shim + "TAVREL_FAIL_SIGNAL=" + std::to_string(signal) +
                          " $T --shuffle -S 64K -T tmp lines >out; echo $? && wc -c <out");
    EXPECT_EQ(ended.out, std::to_string(128 + signal) + "\n0\n") << signal;
    EXPECT_EQ(left_in_tmp(), 0u) << signal;
  }
#endif
}

// A directory whose files cannot grow (a file size limit, SIGXFSZ ignored so
// that writes fail with EFBIG; a tmpfs of 1 MiB, where the test may mount
// one) and one that is missing: one error line naming it, nothing printed,
// status 1. Output that fails once it has begun is one error line too.
TEST_F(ShuffleCommandTest, ATemporaryDirectoryThatCannotTakeTheLinesIsOneErrorLine) {
  ASSERT_EQ(run("seq 1 400000 >lines").status, 0);
  struct Case {
    std::string script;
    std::string err;
  };
  std::vector<Case> cases = {
      {"trap '' XFSZ; ulimit -f 8; $T --shuffle -S 64K -T tmp lines",
       "Error: Custom { kind: Other, error: \"Cannot write a temporary file in tmp: File too "
       "large\" }\n"},
      {"$T --shuffle -S 64K -T missing lines",
       "Error: Custom { kind: NotFound, error: \"Cannot write a temporary file in missing: No "
       "such file or directory\" }\n"},
      {"$T --shuffle -S 64K -T tmp lines >/dev/full",
       "Error: Os { code: 28, kind: Other, message: \"No space left on device\" }\n"},
  };
  fs::create_directories(dir_ / "small");
  if (::mount("tmpfs", (dir_ / "small").c_str(), "tmpfs", 0, "size=1m") == 0) {
    mounted_ = true;
    cases.push_back({"$T --shuffle -S 64K -T small lines",
                     "Error: Custom { kind: Other, error: \"Cannot write a temporary file "
                     "in small: No space left on device\" }\n"});
  } else {
    std::cout << "No tmpfs of 1 MiB (mount: " << std::strerror(errno)
              << "): the file size limit stands in for a full device\n";
  }
  for (const Case& c : cases) {
    const Ran ran = run(c.script);
    EXPECT_EQ(ran.out, "") << c.script;
    EXPECT_EQ(ran.err, c.err) << c.script;
    EXPECT_EQ(ran.status, 1) << c.script;
  }
  EXPECT_EQ(left_in_tmp(), 0u);
}

}  // namespace
}  // namespace tavrel
