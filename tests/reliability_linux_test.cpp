// End to end under stress: failed system calls at every point of a pick, odd
// and hostile inputs, files past 4 GiB, and a file rewritten while it is read.
#include <fcntl.h>
#include <linux/magic.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <sstream>

#include "bytes_printing.h"
#include "command_fixture_linux.h"
#include "tavrel/file.h"
#include "tavrel/tavrel.h"

namespace tavrel {
namespace {

using testing::expect_error;
using testing::expect_line;
using testing::expect_outcome;
using testing::failed;
using testing::Outcome;
using testing::printed;
using testing::RunOptions;
using testing::RunResult;

// Whether `text` is the file's bytes from some line start on, without an LF.
bool is_run_from_a_line_start(const std::string& file, std::string_view text) {
  if (text.find('\n') != std::string_view::npos) return false;
  for (std::size_t start = 0; start < file.size(); start = file.find('\n', start) + 1) {
    if (file.compare(start, text.size(), text) == 0) return true;
    if (file.find('\n', start) == std::string::npos) break;
  }
  return false;
}

// A run that printed one line of `file` (or its bytes from a line start on).
void expect_a_line_of(const RunResult& r, const std::string& file) {
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(r.out.ends_with("\n"));
  EXPECT_TRUE(is_run_from_a_line_start(file, std::string_view(r.out).substr(0, r.out.size() - 1)));
}

class ReliabilityTest : public CommandTest {};

// One system call of the tool as the shim logged it: "lseek OFFSET WHENCE" or
// "pread OFFSET COUNT".
struct Call {
  std::string name;
  long long first = 0;
  long long second = 0;
};

std::vector<Call> read_calls(const std::string& log) {
  std::vector<Call> calls;
  std::ifstream in(log);
  for (Call c; in >> c.name >> c.first >> c.second;) calls.push_back(c);
  return calls;
}

// Every lseek and pread of a pick fails in turn, once each. The shim fixes the
// random source, so every run makes the same calls as a first run that lists
// them. Each file is one line with its CR LF. The short one lies in one page:
// the calls are the measuring and the read of that page, which serves both
// searches and the line with its CR LF, read for this pick; a lost read of
// each call has its own outcome. The long one does not fit in the pages its
// searches read: its line is read from the file after them, and a lost read of
// that is the line cut short.
TEST_F(ReliabilityTest, EveryFailedSystemCallGivesExactlyItsError) {
  if (kFailIoShim == nullptr) {
    GTEST_SKIP() << "a statically linked tool cannot be given a preloaded shim";
  }
  for (const long long length : {399, 9000}) {
    SCOPED_TRACE("a line of " + std::to_string(length) + " bytes");
    const std::string line(static_cast<std::size_t>(length), 'x');
    const std::string path = file("faults", line + "\r\n");
    const std::string log = dir_ + "/calls";
    std::filesystem::remove(log);
    const std::string random = "TAVREL_FAIL_RANDOM=the same origin every time";
    expect_line(
        run(RunOptions{.args = {path}, .env = with_shim({random, "TAVREL_FAIL_CALL_LOG=" + log})}),
        line);
    const std::vector<Call> calls = read_calls(log);
    ASSERT_GE(calls.size(), 2u);
    ASSERT_EQ(calls.front().name, "lseek");
    // The line's own read is the last call, unless a page read for the pick held it.
    ASSERT_EQ(calls.back().first == 0 && calls.back().second == length + 2, length > 4096);

    const Outcome io_error =
        failed(R"(Os { code: 5, kind: Other, message: "Input/output error" })");
    const Outcome broken_pipe =
        failed(R"(Os { code: 32, kind: BrokenPipe, message: "Broken pipe" })");
    const std::string ends = std::to_string(length + 2);
    const Outcome holds_lf = failed(
        "Custom { kind: UnexpectedEof, error: \"The file changed while it was read: the line "
        "starting at byte: 0 and ending at byte: " +
        ends + " now holds a line feed\" }");
    const Outcome too_short = failed(
        "Custom { kind: UnexpectedEof, error: \"The line starting at byte: 0 and ending at byte: " +
        std::to_string(length) +
        " cannot be read whole: the file holds fewer bytes than its measured length of " + ends +
        " bytes\" }");
    // A pread failed with EPIPE is taken for a read of nothing: the bytes it should
    // have brought are missing from the part of the pick that asked for them.
    auto after_lost_read = [&](const Call& c) {
      // A page, or a window: what asked for it is read from the file as it is.
      if (c.first % 4096 == 0 && (c.second == 4096 || c.second == 8192 || c.second == 65536)) {
        return printed(line);
      }
      if (c.first == length && c.second == 1) return printed(line + "\r");  // the CR is not seen
      // The line's own read, with its CR LF.
      if (c.first == 0 && c.second == length + 2) return too_short;
      // The search runs past the LF it did not see; the line's read then finds it.
      if (c.first <= length + 1 && length + 1 < c.first + c.second) return holds_lf;
      return printed(line);  // a block of the searches without the LF
    };
    for (int code : {EIO, EINTR, EPIPE}) {
      for (std::size_t k = 0; k < calls.size(); ++k) {
        const Call& c = calls[k];
        SCOPED_TRACE("errno " + std::to_string(code) + " at call " + std::to_string(k) + ": " +
                     c.name + " " + std::to_string(c.first) + " " + std::to_string(c.second));
        const RunResult r =
            run(RunOptions{.args = {path},
                           .env = with_shim({random, "TAVREL_FAIL_CALL=" + std::to_string(k),
                                             "TAVREL_FAIL_ERRNO=" + std::to_string(code)})});
        if (code == EIO) {
          expect_outcome(r, io_error);
        } else if (code == EINTR) {
          expect_line(r, line);  // the call is made again
        } else if (c.name == "lseek") {
          expect_outcome(r, broken_pipe);
        } else if (length < 4096 || (c.first == 0 && c.second == length + 2)) {
          // The long line's searches read through windows, where what a lost
          // read misses depends on the block that asked for it: the short
          // line's calls judge those.
          expect_outcome(r, after_lost_read(c));
        }
      }
    }
  }
}

TEST_F(ReliabilityTest, OddInputsGiveTheRightLineOrTheRightError) {
  const std::string invalid = "Error: Custom { kind: Other, error: \"The line starting at byte: ";
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string binary;
  {
    std::ifstream in(TAVREL_TOOL, std::ios::binary);
    binary.assign(std::istreambuf_iterator<char>(in), {});
  }
  const Case cases[] = {
      {"executable", binary},
      {"latin1", "plain ascii\ncaf\xE9 cr\xE8me\nna\xEFve\n"},
      {"utf16", std::string("\xFF\xFEh\0i\0\n\0t\0h\0e\0r\0e\0\n\0", 20)},
      {"nul bytes", std::string(300, '\0')},
      {"only lf", std::string(50, '\n')},
      {"only cr", std::string(50, '\r')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = file(c.name, c.bytes);
    for (int i = 0; i < 10; ++i) {
      const RunResult r = run({path});
      if (r.exit_code == 0) {
        expect_a_line_of(r, c.bytes);
      } else {
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with(invalid)) << r.err;
        EXPECT_NE(r.err.find("is not valid UTF-8. Conversion error: "), std::string::npos);
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
      }
    }
  }
  expect_line(run({file("nul", std::string(300, '\0'))}), std::string(300, '\0'));
  expect_line(run({file("lf", std::string(50, '\n'))}), "");
  expect_line(run({file("cr", std::string(50, '\r'))}), std::string(50, '\r'));
}

TEST_F(ReliabilityTest, FiftyMegabyteLineComesBackWhole) {
  const std::string line(50'000'000, 'q');
  expect_line(run({file("long", line + "\n")}), line);
}

// A 40 MiB line (a hole in a sparse file) picked by a process that may map
// only 24 MiB: the line's buffer cannot be had, and that is an error line.
TEST_F(ReliabilityTest, LineThatDoesNotFitInMemoryIsAnError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
  const std::string path = file("huge line", "short\n");
  const std::uint64_t length = 6 + (std::uint64_t{40} << 20);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(length)), 0);
  for (int i = 0; i < 3; ++i) {
    const RunResult r = run(RunOptions{.args = {path}, .address_space_limit = 24u << 20});
    if (r.exit_code == 0) {
      EXPECT_EQ(r.out, "short\n");  // picked with probability 6 in 40 million
      continue;
    }
    expect_error(
        r, "Custom { kind: Other, error: \"The line starting at byte: 6 and ending at byte: " +
               std::to_string(length) + " is too long to hold in memory (" +
               std::to_string(length - 6) + " bytes)\" }");
  }
}

// The passes of tavrel-sample under a 64 MiB address space: a 200 MiB line
// (a hole) kept by -p 1 is read on to its end, which the error names; and
// 140 MB of short lines that -n keeps every one of do not fit together, which
// the error says of them rather than blaming the short line that came last.
TEST_F(ReliabilityTest, PassesSayWhatDoesNotFitInMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
  const std::string hole = file("hole", "");
  const std::uint64_t length = std::uint64_t{200} << 20;
  ASSERT_EQ(::truncate(hole.c_str(), static_cast<off_t>(length)), 0);
  std::string lines;
  for (int i = 0; i < 1'250'000; ++i) lines += std::string(112, 'y') + "\n";
  const std::string many = file("many", lines);
  lines = {};
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"-p", "1", hole},
       "Custom { kind: Other, error: \"The line starting at byte: 0 and ending at byte: " +
           std::to_string(length) + " is too long to hold in memory (" + std::to_string(length) +
           " bytes)\" }"},
      {{"-n", "100000000000", "-s", "1", many},
       "Custom { kind: Other, error: \"The lines picked do not fit in memory together: the line "
       "starting at byte: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult r = testing::run_tool(
        TAVREL_SAMPLE_TOOL, RunOptions{.args = c.args, .address_space_limit = 64u << 20});
    ASSERT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(r.err.starts_with("Error: " + c.error)) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

TEST_F(ReliabilityTest, SymlinkIsFollowedAndAFileDeletedWhileOpenStillReads) {
  const std::string target = file("target", "through the link\n");
  const std::string link = dir_ + "/link";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  expect_line(run({link}), "through the link");

  auto opened = open_file(target.c_str());
  ASSERT_TRUE(opened.has_value());
  ASSERT_EQ(::unlink(target.c_str()), 0);
  auto reader = Tavrel::from_file(std::move(*opened));
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(reader->read_line().value(), "through the link");
}

// A child that fork() makes opens the files its paths name through its own
// descriptors, not through the directory of descriptors its parent's opens
// went through, where the same numbers name the parent's files. The child
// makes its look at `second` take the number of the parent's descriptor of
// `first`, which the parent keeps open meanwhile.
TEST_F(ReliabilityTest, AForkedChildOpensTheFileItsPathNames) {
  const std::string first = file("first", "the parent's\n");
  const std::string second = file("second", "the child's\n");
  auto held = open_file(first.c_str());
  ASSERT_TRUE(held.has_value());
  int number = -1;  // the parent's descriptor of `first`
  for (int fd = 3; fd < 1024 && number < 0; ++fd) {
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == first) number = fd;
  }
  ASSERT_GE(number, 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // Every free number below it taken, and it freed: the next open gets it.
    for (int fd = 3; fd < number; ++fd) {
      if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", O_RDONLY) != fd) ::_exit(3);
    }
    held->reset();
    auto opened = open_file(second.c_str());
    if (!opened) ::_exit(4);
    char bytes[64];
    auto got = (*opened)->read_at(0, {bytes, sizeof bytes});
    if (!got) ::_exit(5);
    const std::string read(bytes, *got);
    ::_exit(read == "the child's\n" ? 0 : read == "the parent's\n" ? 1 : 2);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the parent's file was read; 2 to 5: see the child";
}

// A sparse file of 6 GiB with a line every MiB: each line is a MiB of NULs
// (the holes) that ends in "line N". Picks past 4 GiB read and return it whole.
TEST_F(ReliabilityTest, SparseFileLargerThanFourGibibytes) {
  constexpr std::uint64_t kMiB = 1 << 20;
  constexpr std::uint64_t kLines = 6 * 1024;
  const std::string path = dir_ + "/sparse";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  if (::ftruncate(fd, kLines * kMiB) != 0) {
    ::close(fd);
    GTEST_SKIP() << "this file system holds no 6 GiB file: " << std::strerror(errno);
  }
  auto marker = [](std::uint64_t n) { return "line " + std::to_string(n) + "\n"; };
  for (std::uint64_t n = 0; n < kLines; ++n) {
    const std::string text = marker(n);
    ASSERT_EQ(::pwrite(fd, text.data(), text.size(), (n + 1) * kMiB - text.size()),
              static_cast<ssize_t>(text.size()));
  }
  ::close(fd);

  const std::uint64_t origin = 5 * 1024 * kMiB + 12345;  // inside line 5120
  auto reader = Tavrel::from_file(
      open_file(path.c_str()).value(),
      [&](std::uint64_t) -> std::expected<std::uint64_t, IoError> { return origin; });
  ASSERT_TRUE(reader.has_value());
  const Bytes text = reader->read_line().value();
  EXPECT_EQ(reader->line_start(), 5120 * kMiB);
  EXPECT_EQ(text.size(), kMiB - 1);
  EXPECT_TRUE(text.view().ends_with("line 5120"));
  EXPECT_EQ(text.view().find_first_not_of('\0'), kMiB - marker(5120).size());

  for (int i = 0; i < 3; ++i) {
    const RunResult r = run({path});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_LE(r.out.size(), kMiB);
    const std::size_t tail = r.out.find_first_not_of('\0');
    ASSERT_NE(tail, std::string::npos);
    const std::uint64_t n = std::stoull(r.out.substr(tail + 5));
    EXPECT_EQ(r.out.substr(tail), marker(n));
    EXPECT_EQ(r.out.size(), kMiB);  // a MiB less its LF, then the tool's LF
  }
}

// A sparse file of the largest size Linux takes, 2^63-1 bytes, that ends in
// "\nprev\r\nend": a block read from a line near its end runs past the largest
// offset, and gets what lies below it, so the picks there are as on any file.
TEST_F(ReliabilityTest, LinesAtTheTopOfTheOffsetRangeArePicked) {
  constexpr std::uint64_t kLength = std::numeric_limits<off_t>::max();
  const std::string tail = "\nprev\r\nend";
  const std::string path = "/dev/shm/tavrel-top-" + std::to_string(::getpid());
  // What /dev/shm is, for the skips: a tmpfs (mode 1777) takes such a file from
  // any user; a folder of the root file system (as in a chroot) may take no
  // file from an ordinary user, nor one of this size at all.
  struct statfs shm {};
  const bool tmpfs = ::statfs("/dev/shm", &shm) == 0 && shm.f_type == TMPFS_MAGIC;
  const char* shm_is = tmpfs ? "" : " (/dev/shm is not a tmpfs here)";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) GTEST_SKIP() << "cannot make a file in /dev/shm: " << std::strerror(errno) << shm_is;
  struct Remove {
    std::string path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove{path};
  const bool made = ::ftruncate(fd, static_cast<off_t>(kLength)) == 0 &&
                    ::pwrite(fd, tail.data(), tail.size(), kLength - tail.size()) ==
                        static_cast<ssize_t>(tail.size());
  const int error = errno;
  ::close(fd);
  if (!made) {
    GTEST_SKIP() << "/dev/shm holds no file of 2^63-1 bytes: " << std::strerror(error) << shm_is;
  }

  const std::uint64_t prev = kLength - tail.size() + 1;
  const struct {
    std::uint64_t origin;
    std::string line;
  } rows[] = {{kLength - 1, "end"}, {kLength - 3, "end"}, {kLength - 4, "prev"}, {prev, "prev"}};
  for (const auto& row : rows) {
    SCOPED_TRACE("origin " + std::to_string(row.origin));
    auto reader = Tavrel::from_file(
        open_file(path.c_str()).value(),
        [&](std::uint64_t) -> std::expected<std::uint64_t, IoError> { return row.origin; });
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(reader->file_length(), kLength);
    auto line = reader->read_line();
    ASSERT_TRUE(line.has_value()) << render(line.error());
    EXPECT_EQ(line->view(), row.line);
  }
}

// The path flips between a regular file and a FIFO (a link and a rename, so
// that it always exists) while a writer waits in its own open of the FIFO, and
// the tool picks from the path over and over. What the tool looked at must be
// what it opens: a FIFO is refused unopened, and the writer is never released.
TEST_F(ReliabilityTest, FifoSwappedInAtThePathIsNeverOpened) {
  const std::string regular = file("regular", "the line\n");
  const std::string fifo = dir_ + "/fifo";
  const std::string path = dir_ + "/path";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(::link(regular.c_str(), path.c_str()), 0);
  int released[2];
  ASSERT_EQ(::pipe(released), 0);
  // Each child loops until the test ends it.
  auto start = [](const std::function<void()>& loop) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      while (true) loop();
    }
    return pid;
  };
  const pid_t writer = start([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) ::_exit(2);
    if (::write(released[1], "r", 1) != 1) ::_exit(2);  // one byte per release
    ::close(fd);
  });
  const pid_t flipper = start([&] {
    for (const std::string& target : {fifo, regular}) {
      const std::string next = dir_ + "/next";
      ::unlink(next.c_str());
      if (::link(target.c_str(), next.c_str()) != 0 || ::rename(next.c_str(), path.c_str()) != 0)
        ::_exit(2);
    }
  });
  ::close(released[1]);
  struct StopChildren {
    std::vector<pid_t> pids;
    ~StopChildren() {
      for (pid_t pid : pids) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } stop{{writer, flipper}};

  const Outcome fifo_refused = failed(R"(Os { code: 29, kind: Other, message: "Illegal seek" })");
  constexpr int kMinPicks = 200;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int picks = 0;
  int refused = 0;
  while (picks < kMinPicks || std::chrono::steady_clock::now() < until) {
    const RunResult r = run({path});
    ++picks;
    const bool is_refusal = r.exit_code == 1;
    refused += is_refusal ? 1 : 0;
    expect_outcome(r, is_refusal ? fifo_refused : printed("the line"));
    if (::testing::Test::HasFailure()) break;
  }
  for (pid_t pid : {writer, flipper}) {
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "a child stopped by itself";
  }
  ::fcntl(released[0], F_SETFL, O_NONBLOCK);
  char releases[4096];
  const ssize_t n = ::read(released[0], releases, sizeof releases);
  ::close(released[0]);
  EXPECT_LE(n, 0) << "the waiting writer was released (" << n << " times or more) in " << picks
                  << " picks";
  std::cout << picks << " picks while the path flipped, " << refused << " found the FIFO\n";
}

// Where /proc is not mounted, the path is opened again instead of the file
// found there: it still reads a file and refuses a directory and a FIFO. The
// runs happen in a mount namespace of their own whose /proc is an empty tmpfs;
// the child that makes it reports which rows did not end as they should.
TEST_F(ReliabilityTest, WithoutProcTheFileIsStillReadAndAFifoRefused) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's run time needs /proc to start the tool";
#endif
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const struct {
    std::string path;
    Outcome outcome;
  } rows[] = {
      {file("f", "the line\n"), printed("the line")},
      {dir_, failed(R"(Os { code: 21, kind: Other, message: "Is a directory" })")},
      {fifo, failed(R"(Os { code: 29, kind: Other, message: "Illegal seek" })")},
      {dir_ + "/missing",
       failed(R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })")},
  };
  constexpr int kNoNamespace = 100;
  // The step of making the namespace that failed, and its errno, for the skip.
  int cause[2];
  ASSERT_EQ(::pipe(cause), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(cause[0]);
    const auto cannot = [&](int step, int error) {
      const int report[2] = {step, error};
      (void)!::write(cause[1], report, sizeof report);
      ::_exit(kNoNamespace);
    };
    if (::unshare(CLONE_NEWNS) != 0) cannot(0, errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) cannot(1, errno);
    if (::mount("none", "/proc", "tmpfs", 0, nullptr) != 0) cannot(2, errno);
    if (::access("/proc/self/fd", F_OK) == 0) cannot(3, EEXIST);
    ::close(cause[1]);
    int wrong = 0;  // one bit per row
    for (std::size_t i = 0; i < std::size(rows); ++i) {
      const RunResult r = run(RunOptions{.args = {rows[i].path}, .timeout_seconds = 5});
      const Outcome& o = rows[i].outcome;
      if (r.out != o.out || r.err != o.err || r.exit_code != o.exit_code || r.signal != 0) {
        wrong |= 1 << i;
      }
    }
    ::_exit(wrong);
  }
  ::close(cause[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  int report[2] = {-1, 0};
  const bool reported = ::read(cause[0], report, sizeof report) == sizeof report;
  ::close(cause[0]);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (reported) {  // the child could not make the namespace, and exited kNoNamespace
    const auto [step, error] = report;
    static constexpr const char* kSteps[] = {"unshare(CLONE_NEWNS)", "making / private",
                                             "mounting a tmpfs on /proc", "hiding /proc/self/fd"};
    const char* why = step == 0 && error == EPERM    ? " (it needs root: CAP_SYS_ADMIN)"
                      : step == 1 && error == EINVAL ? " (/ is not a mount point, as in a chroot)"
                                                     : "";
    GTEST_SKIP() << "no mount namespace without /proc can be made here: " << kSteps[step]
                 << " failed: " << std::strerror(error) << why;
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the rows that ended otherwise, one bit each";
}

// The address-space limit at which a run of the tool begins to pick a line of
// 256 KiB, and every limit below it down to where the tool no longer reaches
// its open of the file (the dynamic loader or the C library fails first):
// there the start-up allocations, the reader's objects or the line's buffer
// cannot be had. Every run that opened the file ends with status 0 and the
// line, or status 1 and the error line of the allocation that failed (or none
// where not even that can be made); none is ended by a signal.
TEST_F(ReliabilityTest, TightAddressSpaceEndsWithAStatusNeverASignal) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
  const std::string line(256 * 1024, 'x');
  const std::string path = file("long", line + "\n");
  const std::string no_memory =
      "Error: Os { code: 12, kind: Other, message: \"Cannot allocate memory\" }\n";
  const std::string no_memory_for_the_line =
      "Error: Custom { kind: Other, error: \"The line starting at byte: 0 and ending at byte: "
      "262144 is too long to hold in memory (262144 bytes)\" }\n";
  constexpr std::uint64_t kPage = 4096;
  struct LimitedRun {
    RunResult result;
    bool opened = false;  // the tool got as far as opening the file
  };
  auto run_limited = [&](std::uint64_t pages) {
    LimitedRun limited;
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(::inotify_add_watch(watch, path.c_str(), IN_OPEN), 0);
    limited.result = run(RunOptions{.args = {path}, .address_space_limit = pages * kPage});
    char events[4096];
    limited.opened = ::read(watch, events, sizeof events) > 0;
    ::close(watch);
    return limited;
  };
  // The smallest count of pages in [low, high] that `holds`, which holds at
  // high and, once it holds, at every count above.
  auto smallest = [](std::uint64_t low, std::uint64_t high, auto holds) {
    while (low < high) {
      const std::uint64_t middle = low + (high - low) / 2;
      if (holds(middle)) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    return high;
  };
  const std::uint64_t kPlenty = (std::uint64_t{1} << 30) / kPage;
  ASSERT_EQ(run_limited(kPlenty).result.exit_code, 0);
  const std::uint64_t picks_at = smallest(
      0, kPlenty, [&](std::uint64_t pages) { return run_limited(pages).result.exit_code == 0; });
  const std::uint64_t opens_at =
      smallest(0, picks_at, [&](std::uint64_t pages) { return run_limited(pages).opened; });
  std::cout << "the tool opens the file from " << opens_at * kPage / 1024
            << " KiB of address space on, and picks from " << picks_at * kPage / 1024 << " KiB\n";

  int failures = 0;
  for (std::uint64_t pages = opens_at; pages <= picks_at; ++pages) {
    SCOPED_TRACE(std::to_string(pages * kPage / 1024) + " KiB");
    const LimitedRun limited = run_limited(pages);
    if (!limited.opened) continue;
    const RunResult& r = limited.result;
    ASSERT_EQ(r.signal, 0) << r.err;
    ASSERT_FALSE(r.timed_out);
    if (r.exit_code == 0) {
      expect_line(r, line);
      continue;
    }
    ++failures;
    ASSERT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.empty() || r.err == no_memory || r.err == no_memory_for_the_line) << r.err;
  }
  EXPECT_GT(failures, 0) << "no run opened the file and then failed: the sweep tried nothing";
}

// With one descriptor free beside the three standard streams (ulimit -n 4,
// standard input open too), the path's file is opened again by its path
// instead of through /proc, and read.
TEST_F(ReliabilityTest, OneFreeDescriptorIsEnough) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' run time needs descriptors of its own (a pipe to probe memory)";
#endif
  const std::string path = file("one", "the only line\n");
  const RunOptions options{.args = {path}, .in = testing::Sink::kCapture, .open_files_limit = 4};
  expect_line(run(options), "the only line");
  expect_line(testing::run_tool(TAVREL_SAMPLE_TOOL, options), "the only line");
}

// A file of M + 3 bytes flips in place between "P\n" Y*M "\n" and
// "PZ" Y*k "\n" Y*(M-k-1) "\n", a byte at a time, so through the one line
// "PZ" Y*M "\n" each way, while both commands pick from it: a start found in
// one version and an end in another would make Y*k or Y*(M-k-1) from the wrong
// place, or a line no version holds. Every line printed is a line of one of
// the three versions; every failure is one error line.
TEST_F(ReliabilityTest, AFileFlippingBetweenVersionsGivesOnlyTheirLines) {
  constexpr std::size_t kM = 6000;
  constexpr std::size_t kK = 2500;
  const std::string y(kM, 'Y');
  const std::set<std::string> lines = {"P", y, "PZ" + y, "PZ" + y.substr(0, kK),
                                       y.substr(0, kM - kK - 1)};
  const std::string path = file("flip", "P\n" + y + "\n");
  const pid_t writer = ::fork();
  if (writer == 0) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    const std::pair<off_t, char> steps[] = {{1, 'Z'}, {2 + kK, '\n'}, {2 + kK, 'Y'}, {1, '\n'}};
    while (true) {  // until the test ends it
      for (const auto& [offset, byte] : steps) {
        if (::pwrite(fd, &byte, 1, offset) != 1) ::_exit(2);
      }
    }
  }
  struct StopWriter {
    pid_t pid;
    ~StopWriter() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } stop_writer{writer};
  const struct {
    const char* tool;
    std::vector<std::string> options;
    int runs;
  } commands[] = {
      {TAVREL_TOOL, {}, 300},
      {TAVREL_SAMPLE_TOOL, {}, 100},
      {TAVREL_SAMPLE_TOOL, {"-u"}, 100},
      {TAVREL_SAMPLE_TOOL, {"-n", "2"}, 100},
      {TAVREL_SAMPLE_TOOL, {"-n", "2", "-u", "-r"}, 100},
  };
  for (const auto& c : commands) {
    std::vector<std::string> args = c.options;
    args.push_back(path);
    SCOPED_TRACE(::testing::PrintToString(args));
    int printed = 0;
    for (int run = 0; run < c.runs; ++run) {
      const RunResult r = testing::run_tool(c.tool, RunOptions{.args = args});
      ASSERT_FALSE(r.timed_out);
      ASSERT_EQ(r.signal, 0);
      if (r.exit_code != 0) {
        ASSERT_EQ(r.exit_code, 1);
        ASSERT_EQ(r.out, "");
        ASSERT_TRUE(r.err.starts_with("Error: ")) << r.err;
        ASSERT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        continue;
      }
      ++printed;
      ASSERT_EQ(r.err, "");
      std::istringstream out(r.out);
      for (std::string line; std::getline(out, line);) {
        ASSERT_TRUE(lines.contains(line)) << "a line of no version: " << line.size() << " bytes";
      }
    }
    std::cout << c.runs << " runs, " << printed << " printed lines of the file\n";
  }
}

// Two versions of a file of 100,000 lines, "x%06d-" then 40 "a"s in one and
// 40 "b"s in the other, so that every LF is at the same place in both, are
// written over it in turn while samples that end in the pass read it: a line
// the pass joined from two of its reads, one before a write and one after,
// would be "x...-aaabbb", which no version holds, and whose ends the checks
// of its LFs cannot tell. The same for BGZF files of stored blocks, whose
// blocks have the same places in both versions and each its own good CRC.
// Every line printed is of one version (a header is the first line of one);
// a run may fail, with one error line.
TEST_F(ReliabilityTest, TwoVersionsWrittenInTurnNeverJoinInThePass) {
  std::string versions[2];
  for (int v = 0; v < 2; ++v) {
    char head[16];
    for (int i = 0; i < 100000; ++i) {
      std::snprintf(head, sizeof head, "x%06d-", i);
      versions[v] += head + std::string(40, v == 0 ? 'a' : 'b') + "\n";
    }
  }
  const auto of_a_version = [](std::string_view line) {
    if (line.size() != 48 || line[0] != 'x' || line[7] != '-') return false;
    const std::string_view tail = line.substr(8);
    return tail.find_first_not_of(tail[0]) == std::string_view::npos &&
           (tail[0] == 'a' || tail[0] == 'b');
  };
  // An empty gzip member: a stream of no lines.
  const std::string empty_gz =
      file("empty.gz", std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03\x03\0\0\0\0\0\0\0\0\0", 20));
  const bool have_bgzip = std::system("command -v bgzip >/dev/null") == 0;
  ASSERT_TRUE(have_bgzip || std::getenv("CI") == nullptr)
      << "bgzip (Debian's package tabix) makes the BGZF versions";
  struct Kind {
    const char* name;
    std::vector<std::vector<std::string>> commands;
  };
  const Kind kinds[] = {
      {"text",
       {{"-n", "1000000", "-u"},
        {"-p", "1"},
        {"-r", "-n", "100000", "-u"},
        {"-n", "100000"},
        // Read as streams, one input (an empty gzip file) being one, and
        // with its header cut.
        {"-n", "100000", "-u", "EMPTY_GZ"},
        {"--header", "-n", "100000", "EMPTY_GZ"},
        {"--header", "-p", "1"}}},
      {"bgzf", {{"-n", "1000000", "-u"}, {"-p", "1"}}},
  };
  for (const Kind& kind : kinds) {
    const bool bgzf = std::string_view(kind.name) == "bgzf";
    if (bgzf && !have_bgzip) continue;
    std::string bytes[2];
    for (int v = 0; v < 2; ++v) {
      bytes[v] = versions[v];
      if (!bgzf) continue;
      const std::string plain = file(std::string("plain") + char('0' + v), versions[v]);
      const std::string packed = plain + ".bgz";
      ASSERT_EQ(std::system(("bgzip -l 0 -c '" + plain + "' > '" + packed + "'").c_str()), 0);
      std::ifstream in(packed, std::ios::binary);
      bytes[v].assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_EQ(bytes[0].size(), bytes[1].size());
    // In memory (a tmpfs where there is one), so that no writeback holds the
    // writer back in the middle of a version.
    std::string path = file(std::string("versions.") + kind.name, bytes[0]);
    struct statfs shm;
    if (::statfs("/dev/shm", &shm) == 0 && shm.f_type == TMPFS_MAGIC) {
      const std::string in_memory =
          "/dev/shm/tavrel-versions-" + std::to_string(::getpid()) + "." + kind.name;
      std::ofstream(in_memory, std::ios::binary) << bytes[0];
      if (std::ifstream(in_memory, std::ios::binary | std::ios::ate).tellg() ==
          static_cast<std::streamoff>(bytes[0].size())) {
        path = in_memory;
      }
    }
    struct RemoveShm {
      const std::string& path;
      ~RemoveShm() {
        if (path.starts_with("/dev/shm/")) ::unlink(path.c_str());
      }
    } remove_shm{path};
    const pid_t writer = ::fork();
    if (writer == 0) {
      // Ahead of the other processes where the system lets it, so that it is
      // not stopped in the middle of a version, which would leave the file
      // holding a line of neither for as long as it is stopped: the pass
      // would read that line, rightly, as the file held it.
      const sched_param realtime{.sched_priority = 1};
      (void)::sched_setscheduler(0, SCHED_FIFO, &realtime);
      const int fd = ::open(path.c_str(), O_WRONLY);
      for (int v = 1;; v ^= 1) {  // until the test ends it
        const std::string& version = bytes[v];
        if (::pwrite(fd, version.data(), version.size(), 0) !=
            static_cast<ssize_t>(version.size())) {
          ::_exit(2);
        }
        ::usleep(500);
      }
    }
    struct StopWriter {
      pid_t pid;
      ~StopWriter() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    } stop_writer{writer};
    for (const std::vector<std::string>& options : kind.commands) {
      int torn = 0;
      int printed = 0;
      for (int seed = 1; seed <= 20; ++seed) {
        std::vector<std::string> args = options;
        for (std::string& arg : args) {
          if (arg == "EMPTY_GZ") arg = empty_gz;
        }
        args.insert(args.end(), {"-s", std::to_string(seed), path});
        const RunResult r = testing::run_tool(TAVREL_SAMPLE_TOOL, RunOptions{.args = args});
        ASSERT_FALSE(r.timed_out);
        ASSERT_EQ(r.signal, 0);
        if (r.exit_code != 0) {
          ASSERT_EQ(r.exit_code, 1) << r.err;
          ASSERT_TRUE(r.err.starts_with("Error: ")) << r.err;
          ASSERT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
          continue;
        }
        ++printed;
        std::istringstream out(r.out);
        for (std::string line; std::getline(out, line);) {
          if (of_a_version(line)) continue;
          if (torn++ == 0) std::cout << "a line of no version: " << line << "\n";
        }
      }
      std::cout << kind.name << " " << ::testing::PrintToString(options) << ": " << printed
                << " of 20 runs printed, " << torn << " lines of no version\n";
      EXPECT_EQ(torn, 0) << kind.name << " " << ::testing::PrintToString(options);
    }
  }
}

// A writer rewrites, appends to and truncates the file while the tool picks
// from it over and over: for TAVREL_CHURN_SECONDS (3 by default) and at least
// 300 picks however slow the build, with the writer busy all the while. Each
// run prints one line the writer could have written, or one clean error line;
// never a crash, a hang or both streams.
TEST_F(ReliabilityTest, FileChangingUnderfootNeverYieldsForeignBytes) {
  const char* seconds_setting = std::getenv("TAVREL_CHURN_SECONDS");
  const int seconds = seconds_setting ? std::atoi(seconds_setting) : 3;
  const std::string path = file("churn", "start\n");
  const pid_t writer = ::fork();
  if (writer == 0) {
    std::mt19937 rng(::getpid());
    while (true) {  // until the test ends it
      std::string text;
      const int lines = static_cast<int>(rng() % 40);
      for (int i = 0; i < lines; ++i) {
        text += std::string(rng() % 500, static_cast<char>('a' + rng() % 26));
        text += rng() % 4 == 0 ? "\r\n" : "\n";
      }
      switch (rng() % 3) {
        case 0: {  // rewrite
          const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
          if (::write(fd, text.data(), text.size()) < 0) ::_exit(2);
          ::close(fd);
          break;
        }
        case 1: {  // append
          const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
          if (::write(fd, text.data(), text.size()) < 0) ::_exit(2);
          ::close(fd);
          break;
        }
        default: {  // cut anywhere, mid-line too
          struct stat st;
          if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) {
            if (::truncate(path.c_str(), rng() % st.st_size) != 0) ::_exit(2);
          }
        }
      }
    }
  }
  // Ends the writer however the test ends; it must still be running then.
  struct StopWriter {
    pid_t pid;
    int status = 0;
    ~StopWriter() { stop(); }
    void stop() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      pid = 0;
    }
  } stop_writer{writer};
  constexpr int kMinPicks = 300;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int picks = 0;
  int lines = 0;
  while (picks < kMinPicks || std::chrono::steady_clock::now() < until) {
    // The writer never stops by itself: if it has, it failed.
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, WNOHANG), 0) << "the writer stopped with " << status;
    const RunResult r = run({path});
    ++picks;
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.signal, 0);
    if (r.exit_code == 0) {
      ++lines;
      ASSERT_EQ(r.err, "");
      ASSERT_TRUE(r.out.ends_with("\n"));
      const std::string_view line = std::string_view(r.out).substr(0, r.out.size() - 1);
      // The writer only ever writes letters, CR and LF; a NUL would be made up.
      ASSERT_EQ(line.find_first_not_of("abcdefghijklmnopqrstuvwxyz\r"), std::string_view::npos)
          << ::testing::PrintToString(r.out);
    } else {
      ASSERT_EQ(r.exit_code, 1);
      ASSERT_EQ(r.out, "");
      ASSERT_TRUE(r.err.starts_with("Error: ")) << r.err;
      ASSERT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
  }
  stop_writer.stop();
  EXPECT_TRUE(WIFSIGNALED(stop_writer.status) && WTERMSIG(stop_writer.status) == SIGKILL);
  std::cout << picks << " picks while the file changed, " << lines << " printed a line\n";
}

// --index with its temporary files in the way, signals that come while it
// writes, and directories it cannot write: each run leaves the index whole or
// nothing at all, and an index it cannot write is one error line naming it.
class IndexWriteTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    std::string text;
    for (int i = 1; i <= 200000; ++i) text += "line " + std::to_string(i) + "\n";
    file("big.txt", text);
    const RunResult made = shell("bgzip -c big.txt >big.bgz");
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }

  // The tool that `options` run as a user who cannot write where root can:
  // root writes anywhere, so under root `options` run as nobody, with a copy
  // of the tool that nobody can reach (empty if it cannot be made runnable);
  // else the built tool as it is.
  std::string unprivileged(RunOptions& options) const {
    if (::geteuid() != 0) return TAVREL_SAMPLE_TOOL;
    options.uid = 65534;
    const std::string tool = dir_ + "/tavrel-sample";
    std::filesystem::copy_file(TAVREL_SAMPLE_TOOL, tool);
    return ::chmod(tool.c_str(), 0755) == 0 ? tool : std::string();
  }

  // Runs `script` under /bin/sh in the test's directory, with $T the built
  // tavrel-sample and `options`' other settings.
  RunResult shell(const std::string& script, RunOptions options = {}) const {
    options.args = {"-c", script};
    if (options.cwd.empty()) options.cwd = dir_;
    options.env.push_back(std::string("T=") + TAVREL_SAMPLE_TOOL);
    return testing::run_tool("/bin/sh", options);
  }

  // A directory `name` of the test's with a copy of big.bgz in it, and its .gzi
  // too with `with_gzi`; returns its path.
  std::string copy_of_big(const std::string& name, bool with_gzi) const {
    const std::filesystem::path dir = std::filesystem::path(dir_) / name;
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(dir_ + "/big.bgz", dir / "big.bgz");
    if (with_gzi) {
      EXPECT_EQ(shell("bgzip -r '" + name + "/big.bgz'").exit_code, 0);
    }
    return dir.string();
  }

  // The names in the directory `dir`, in order.
  static std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

// A temporary file of an earlier run, under the name the same process id
// gave it (in a container the tool is always PID 1: exec keeps the shell's
// id), does not stop --index: the indexes are written whole, as a run
// without the leftovers writes them, the sample is the plain text's, and a
// later run reads them.
TEST_F(IndexWriteTest, ALeftoverTemporaryDoesNotStopALaterIndex) {
  const std::string reference = copy_of_big("reference", false);
  ASSERT_EQ(shell("cd reference && \"$T\" --index -n 1 big.bgz").exit_code, 0);
  const RunResult plain = shell("\"$T\" -n 3 -u -s 7 big.txt");
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  const struct {
    const char* situation;
    bool unnamed_files;  // whether the file system gives files without names
  } rows[] = {{"files without names", true}, {"named temporary files only", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.situation);
    if (!row.unnamed_files && kFailIoShim == nullptr) {
      std::cout << "skipped, as no shim can be preloaded into this tool: " << row.situation << "\n";
      continue;
    }
    const std::string name = row.unnamed_files ? "unnamed" : "named";
    const std::string dir = copy_of_big(name, false);
    RunOptions options{.cwd = dir};
    if (!row.unnamed_files) options.env = with_shim({"TAVREL_FAIL_TMPFILE=95"});  // EOPNOTSUPP
    const RunResult r = shell(
        "touch big.bgz.gzi.tmp.$$ big.bgz.lfi.tmp.$$ && exec \"$T\" --index -n 3 -u -s 7 big.bgz",
        options);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, plain.out);
    for (const char* index : {"/big.bgz.gzi", "/big.bgz.lfi"}) {
      const std::string written = slurp(dir + index);
      const std::string made_alone = slurp(reference + index);
      EXPECT_TRUE(written == made_alone)
          << index << ": " << written.size() << " bytes, not the " << made_alone.size()
          << " bytes of the same index made without leftovers";
    }
    // The leftovers are another run's, and stay; nothing else is left.
    const std::set<std::string> names = names_in(dir);
    EXPECT_EQ(names.size(), 5u) << ::testing::PrintToString(names);
    EXPECT_EQ(shell("cd " + name + " && \"$T\" -n 3 -u -s 7 big.bgz").out, plain.out);
  }
}

// A file size limit that the .lfi passes: the kernel sends SIGXFSZ in the
// write that passes it, which ends the run with that signal and leaves the
// .gzi, written whole before, and no part of the .lfi. Without the shim too.
TEST_F(IndexWriteTest, AFileSizeLimitPassedLeavesNoPartOfTheIndex) {
  for (const bool unnamed_files : {true, false}) {
    SCOPED_TRACE(unnamed_files ? "files without names" : "named temporary files only");
    if (!unnamed_files && kFailIoShim == nullptr) {
      std::cout << "skipped, as no shim can be preloaded into this tool\n";
      continue;
    }
    const std::string dir = copy_of_big(unnamed_files ? "unnamed" : "named", false);
    RunOptions options{.cwd = dir};
    if (!unnamed_files) options.env = with_shim({"TAVREL_FAIL_TMPFILE=95"});
    // 2 blocks of 512 bytes: the .gzi's 568 bytes fit, the .lfi's 400336 do not.
    const RunResult r = shell("ulimit -f 2 && exec \"$T\" --index -n 1 big.bgz", options);
    expect_outcome(r, Outcome{.out = "", .err = "", .exit_code = 0, .signal = SIGXFSZ});
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"big.bgz", "big.bgz.gzi"}));
  }
}

// SIGINT, SIGTERM, SIGHUP, SIGPIPE or SIGXFSZ, raised in the first write of
// an index (the .gzi, or the .lfi where the .gzi is there), ends the run as
// that signal ends it and leaves no temporary file behind, whether the file
// system gives files without names or the tool names its temporary file. A
// signal ignored when the tool starts stays ignored, and the indexes are
// written whole.
TEST_F(IndexWriteTest, ASignalWhileAnIndexIsWrittenLeavesNoTemporary) {
  if (kFailIoShim == nullptr) {
    GTEST_SKIP() << "a statically linked tool cannot be given a preloaded shim";
  }
  int row = 0;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
    for (const bool with_gzi : {false, true}) {
      for (const bool unnamed_files : {true, false}) {
        SCOPED_TRACE(std::string(strsignal(signal)) + (with_gzi ? ", writing the .lfi" : "") +
                     (unnamed_files ? "" : ", named temporary files only"));
        const std::string dir = copy_of_big("signal" + std::to_string(row++), with_gzi);
        std::vector<std::string> settings = {"TAVREL_FAIL_SIGNAL=" + std::to_string(signal)};
        if (!unnamed_files) settings.push_back("TAVREL_FAIL_TMPFILE=95");
        const RunResult r = testing::run_tool(
            TAVREL_SAMPLE_TOOL,
            RunOptions{
                .args = {"--index", "-n", "1", "big.bgz"}, .cwd = dir, .env = with_shim(settings)});
        expect_outcome(r, Outcome{.out = "", .err = "", .exit_code = 0, .signal = signal});
        std::set<std::string> expected = {"big.bgz"};
        if (with_gzi) expected.insert("big.bgz.gzi");
        EXPECT_EQ(names_in(dir), expected);
      }
    }
  }
  for (const bool unnamed_files : {true, false}) {
    SCOPED_TRACE(unnamed_files ? "SIGPIPE ignored" : "SIGPIPE ignored, named temporary files only");
    const std::string dir = copy_of_big("ignored" + std::to_string(unnamed_files), false);
    std::vector<std::string> settings = {"TAVREL_FAIL_SIGNAL=" + std::to_string(SIGPIPE)};
    if (!unnamed_files) settings.push_back("TAVREL_FAIL_TMPFILE=95");
    const RunResult r =
        testing::run_tool(TAVREL_SAMPLE_TOOL, RunOptions{.args = {"--index", "-n", "1", "big.bgz"},
                                                         .ignore_sigpipe = true,
                                                         .cwd = dir,
                                                         .env = with_shim(settings)});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"big.bgz", "big.bgz.gzi", "big.bgz.lfi"}));
  }
}

// An index the run cannot write is an error: status 1, no sample, and one
// error line that names the index, escaped as names are, and says what
// failed; nothing of it is left. A directory the user cannot write (run as
// nobody where the test is root, who writes anywhere), and a file size limit
// with SIGXFSZ ignored, which holds for root too.
TEST_F(IndexWriteTest, AnIndexThatCannotBeWrittenIsOneErrorLineNamingIt) {
  const std::string strange = "a\nb\x1b";  // a name with an LF and an ESC
  for (const std::string& name : {std::string("ro"), strange}) {
    copy_of_big(name, false);
    copy_of_big(name + "-gzi", true);
    ASSERT_EQ(::chmod((dir_ + "/" + name).c_str(), 0555), 0);
    ASSERT_EQ(::chmod((dir_ + "/" + name + "-gzi").c_str(), 0555), 0);
  }
  RunOptions as_user{.cwd = dir_};
  const std::string tool = unprivileged(as_user);
  ASSERT_FALSE(tool.empty()) << "the copy of the tool could not be made runnable";
  const auto denied = [](const std::string& what, const std::string& name) {
    return failed("Custom { kind: PermissionDenied, error: \"Cannot write the " + what + " " +
                  name + ": Permission denied\" }");
  };
  const struct {
    std::string situation;
    std::string script;  // in the test's directory, $T the tool
    bool as_user;        // run by a user who cannot write the directories
    Outcome outcome;
    std::string dir;  // left as it was
  } rows[] = {
      {"a directory the user cannot write", "exec \"$T\" --index -n 1 ro/big.bgz", true,
       denied("BGZF index", "ro/big.bgz.gzi"), "ro"},
      {"the same, its .gzi there", "exec \"$T\" --index -n 1 ro-gzi/big.bgz", true,
       denied("line index", "ro-gzi/big.bgz.lfi"), "ro-gzi"},
      {"a name with controls", "exec \"$T\" --index -n 1 \"$(printf 'a\\nb\\033')/big.bgz\"", true,
       denied("BGZF index", "a\\nb\\u{1b}/big.bgz.gzi"), strange},
      {"a file size limit, the .lfi over it",
       "cp big.bgz limited.bgz && trap '' XFSZ && ulimit -f 2 && "
       "exec \"$T\" --index -n 1 limited.bgz",
       false,
       failed("Custom { kind: Other, error: \"Cannot write the line index limited.bgz.lfi: File "
              "too large\" }"),
       ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.situation);
    RunOptions options = row.as_user ? as_user : RunOptions{};
    options.env.push_back("T=" + (row.as_user ? tool : std::string(TAVREL_SAMPLE_TOOL)));
    options.args = {"-c", row.script};
    if (options.cwd.empty()) options.cwd = dir_;
    expect_outcome(testing::run_tool("/bin/sh", options), row.outcome);
    if (!row.dir.empty()) {
      std::set<std::string> expected = {"big.bgz"};
      if (row.dir.ends_with("-gzi")) expected.insert("big.bgz.gzi");
      EXPECT_EQ(names_in(dir_ + "/" + row.dir), expected);
    }
  }
  // The limited file's .gzi was written whole before its .lfi failed.
  const std::set<std::string> names = names_in(dir_);
  EXPECT_TRUE(names.contains("limited.bgz.gzi"));
  EXPECT_FALSE(names.contains("limited.bgz.lfi"));
  for (const std::string& name : names) EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
}

// The line index of a plain file that cannot be written is the same one
// error line naming it, with no sample and nothing of it left: a directory
// the user cannot write, and a file size limit. An index there already that
// fits is kept, and one that no longer does is replaced whole.
TEST_F(IndexWriteTest, APlainFileIndexThatCannotBeWrittenIsOneErrorLine) {
  std::string text;
  for (int i = 1; text.size() < (33u << 20); ++i) text += "plain line " + std::to_string(i) + "\n";
  std::filesystem::create_directories(dir_ + "/ro");
  file("ro/plain.txt", text);
  file("plain.txt", text);
  ASSERT_EQ(::chmod((dir_ + "/ro").c_str(), 0555), 0);
  RunOptions as_user{.cwd = dir_};
  const std::string tool = unprivileged(as_user);
  ASSERT_FALSE(tool.empty()) << "the copy of the tool could not be made runnable";
  as_user.env.push_back("T=" + tool);
  as_user.args = {"-c", "exec \"$T\" --index -n 1 -u ro/plain.txt"};
  expect_outcome(testing::run_tool("/bin/sh", as_user),
                 failed("Custom { kind: PermissionDenied, error: \"Cannot write the line index "
                        "ro/plain.txt.lfi: Permission denied\" }"));
  EXPECT_EQ(names_in(dir_ + "/ro"), (std::set<std::string>{"plain.txt"}));
  expect_outcome(shell("cp plain.txt limited.txt && trap '' XFSZ && ulimit -f 2 && "
                       "exec \"$T\" --index -n 1 -u limited.txt"),
                 failed("Custom { kind: Other, error: \"Cannot write the line index "
                        "limited.txt.lfi: File too large\" }"));
  // Written, kept while it fits, and made anew once the file changed.
  // (A file written anew is another inode.)
  ASSERT_EQ(shell("\"$T\" --index -n 1 -u plain.txt >/dev/null && i=$(stat -c %i plain.txt.lfi) && "
                  "cp plain.txt.lfi kept && \"$T\" --index -n 1 -u plain.txt >/dev/null && "
                  "test $(stat -c %i plain.txt.lfi) = $i && echo more >>plain.txt && "
                  "\"$T\" --index -n 1 -u plain.txt >/dev/null && ! cmp -s plain.txt.lfi kept")
                .exit_code,
            0);
  const std::set<std::string> names = names_in(dir_);
  EXPECT_FALSE(names.contains("limited.txt.lfi"));
  for (const std::string& name : names) EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
}

}  // namespace
}  // namespace tavrel
