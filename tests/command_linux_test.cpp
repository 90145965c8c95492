// End to end: the built `tavrel` run as a child, with real files, odd paths,
// non-regular files and missing or failing standard streams.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include "command_fixture_linux.h"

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
using testing::Sink;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// A process waiting in open(fifo, O_WRONLY) for a reader, and a watch on the
// FIFO that sees every open of it that completes: one for reading would let
// the writer go on.
class WaitingWriter {
 public:
  explicit WaitingWriter(const std::string& fifo) {
    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ < 0 || ::inotify_add_watch(watch_, fifo.c_str(), IN_OPEN) < 0) return;
    pid_ = ::fork();
    if (pid_ == 0) ::_exit(::open(fifo.c_str(), O_WRONLY) < 0 ? 2 : 0);
  }
  WaitingWriter(const WaitingWriter&) = delete;
  WaitingWriter& operator=(const WaitingWriter&) = delete;
  ~WaitingWriter() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (watch_ >= 0) ::close(watch_);
  }

  // Whether the writer has got as far as its open and waits there, in the
  // kernel; gives up when that takes longer than a child's time limit.
  bool waits_in_open() const {
    const std::string path = "/proc/" + std::to_string(pid_) + "/syscall";
    const std::string blocked_in_openat = std::to_string(SYS_openat) + " ";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
      if (slurp(path).starts_with(blocked_in_openat)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Checks that nobody has opened the FIFO since the writer started and that
  // the writer is alive, so it still waits.
  void expect_still_waiting() const {
    char events[4096];
    EXPECT_LT(::read(watch_, events, sizeof events), 0) << "the FIFO was opened";
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, WNOHANG), 0) << "the writer ended with " << status;
  }

 private:
  int watch_ = -1;
  pid_t pid_ = -1;
};

TEST_F(CommandTest, PrintsTheLineOfSmallFiles) {
  const struct {
    std::string bytes;
    std::string line;
  } cases[] = {
      {"hello\n", "hello"},
      {"no line end", "no line end"},
      {"\n", ""},
      {"dos line\r\n", "dos line"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80\n", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) expect_line(run({file("one", c.bytes)}), c.line);
}

// A 100 MB line (a hole of NULs, then its LF) is read into one buffer and
// printed from it, by tavrel and by tavrel-sample alike: each child's minor
// page faults stay far below the line's 24 415 pages. A sample that copied the
// line into its records faulted in every page of the copy (24 603 faults).
TEST_F(CommandTest, AHundredMegabyteLineIsHeldOnce) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory has faults of its own";
#endif
  constexpr std::uint64_t kLine = 100'000'000;
  const std::string path = file("long", "");
  std::filesystem::resize_file(path, kLine);
  { std::ofstream(path, std::ios::binary | std::ios::app) << "\n"; }
  for (const char* program : {TAVREL_TOOL, TAVREL_SAMPLE_TOOL}) {
    SCOPED_TRACE(program);
    const testing::RunResult r =
        testing::run_tool(program, {.args = {path}, .timeout_seconds = 60});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.size(), kLine + 1);
    EXPECT_EQ(r.out.find_first_not_of('\0'), kLine);
    ASSERT_TRUE(r.minor_faults.has_value());
    std::cout << program << ": " << *r.minor_faults << " minor page faults\n";
    EXPECT_LT(*r.minor_faults, kLine / 4096 / 8);
  }
}

// A file of many that no pick reads costs no memory of its own for reads:
// the few bytes that tell its format are read beneath the read-ahead layer,
// whose 8 KiB page is made only for a file a pick reads. A thousand files
// more cost tavrel-sample far fewer than a page fault each; when each file's
// format was read through its page they cost two (about 1,800 faults more).
TEST_F(CommandTest, FilesNoPickReadsHaveNoReadBuffers) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory has faults of its own";
#endif
  constexpr int kFew = 200;
  constexpr int kMany = kFew + 1000;
  std::vector<std::string> paths;
  for (int i = 0; i < kMany; ++i) {
    std::string text;
    for (int j = 0; j < 40; ++j)
      text += "file " + std::to_string(i) + " line " + std::to_string(j) + "\n";
    paths.push_back(file("f" + std::to_string(i), text));
  }
  for (const char* options : {"-u", "-r"}) {
    SCOPED_TRACE(options);
    std::uint64_t faults[2] = {};
    for (const int count : {kFew, kMany}) {
      std::vector<std::string> args = {"-n", "1", options, "-s", "1"};
      args.insert(args.end(), paths.begin(), paths.begin() + count);
      const testing::RunResult r =
          testing::run_tool(TAVREL_SAMPLE_TOOL, {.args = args, .timeout_seconds = 60});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      ASSERT_TRUE(r.minor_faults.has_value());
      faults[count == kMany] = *r.minor_faults;
    }
    std::cout << options << ": " << faults[0] << " minor page faults over " << kFew << " files, "
              << faults[1] << " over " << kMany << "\n";
    EXPECT_LT(faults[1], faults[0] + (kMany - kFew) / 2);
  }
}

TEST_F(CommandTest, PicksOnlyLinesOfTheFile) {
  const std::string path = file("three", "alpha\r\nbeta\ngamma");
  std::set<std::string> seen;
  for (int i = 0; i < 40; ++i) {
    const RunResult r = run({path});
    ASSERT_EQ(r.exit_code, 0);
    seen.insert(r.out);
  }
  for (const std::string& out : seen) {
    EXPECT_TRUE(out == "alpha\n" || out == "beta\n" || out == "gamma\n") << out;
  }
  EXPECT_GE(seen.size(), 2u);  // 40 picks missing two of three lines: about 1e-7
}

TEST_F(CommandTest, ReportsFailuresAsOneErrorLine) {
  expect_error(run({dir_ + "/missing"}),
               R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })");
  expect_error(run({file("empty", "")}), R"(Custom { kind: UnexpectedEof, error: "Empty file" })");
  expect_error(run({file("latin1",
                         "a\xFF"
                         "b\n")}),
               R"(Custom { kind: Other, error: "The line starting at byte: 0 and ending at byte: )"
               R"(3 is not valid UTF-8. Conversion error: invalid utf-8 sequence of 1 bytes )"
               R"(from index 1" })");
  expect_error(run(std::vector<std::string>{}),
               R"(Custom { kind: InvalidInput, error: "Usage: tavrel FILE" })");
}

// A path with control characters, a line break or ill-formed bytes fails as
// one line that does not repeat it, and is read like any other when it exists.
TEST_F(CommandTest, APathWithControlsIsOneErrorLineOrItsLine) {
  for (const std::string name : {"evil\x1b[31mRED\nnl\xFF",
                                 "a\x1b]0;title\x07"
                                 "b",
                                 "tab\there", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"}) {
    SCOPED_TRACE(name);
    expect_error(run({dir_ + "/missing " + name}),
                 R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })");
    expect_line(run({file(name, "found\n")}), "found");
  }
}

TEST_F(CommandTest, IgnoresArgumentsAfterThePath) {
  expect_line(run({file("f", "only\n"), "second", "--third", "\xFF\xFE"}), "only");
}

TEST_F(CommandTest, TakesAnyPathAsTheBytesGiven) {
  for (const std::string name :
       {"with  spaces.txt", "na\xC3\xAFve \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB", "not utf-8 \xFF\xFE",
        "--help", "-"}) {
    expect_line(run({file(name, "found\n")}), "found");
  }
}

TEST_F(CommandTest, ResolvesARelativePathAgainstTheWorkingDirectory) {
  file("relative.txt", "here\n");
  expect_line(run(RunOptions{.args = {"relative.txt"}, .cwd = dir_}), "here");
  expect_line(run(RunOptions{.args = {"./relative.txt"}, .cwd = dir_}), "here");
}

TEST_F(CommandTest, RefusesWhatIsNotARegularFile) {
  expect_error(run({dir_}), R"(Os { code: 21, kind: Other, message: "Is a directory" })");
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Without a writer, an open that waits would hang here until the time limit.
  expect_error(run(RunOptions{.args = {fifo}, .timeout_seconds = 5}),
               R"(Os { code: 29, kind: Other, message: "Illegal seek" })");
  expect_error(run({"/dev/null"}), R"(Custom { kind: UnexpectedEof, error: "Empty file" })");
  // A file of /proc, whose end lseek cannot find: tavrel-sample reads it once as
  // a stream, but tavrel, which reads only at random, refuses it.
  expect_error(run({"/proc/self/status"}),
               R"(Os { code: 22, kind: InvalidInput, message: "Invalid argument" })");
  // A terminal: the far side of a new pseudo-terminal, which nobody writes to.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  expect_error(run(RunOptions{.args = {::ptsname(master)}, .timeout_seconds = 5}),
               R"(Os { code: 29, kind: Other, message: "Illegal seek" })");
  ::close(master);
}

TEST_F(CommandTest, PermissionDenied) {
  const std::string path = file("secret", "hidden\n");
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  RunOptions options{.args = {path}, .cwd = dir_};
  std::string tool = TAVREL_TOOL;
  if (::geteuid() == 0) {
    // Root reads anything; nobody does not. Nobody may not reach the build tree
    // either (a checkout under /root, mode 700), so it runs a copy of the tool
    // in the test's directory, which it can reach.
    options.uid = 65534;
    tool = dir_ + "/tavrel";
    std::filesystem::copy_file(TAVREL_TOOL, tool);
    ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
  }
  expect_error(testing::run_tool(tool, options),
               R"(Os { code: 13, kind: PermissionDenied, message: "Permission denied" })");
}

TEST_F(CommandTest, MissingStandardStreamsDropTheirLineButKeepTheStatus) {
  const RunResult no_out = run(RunOptions{.args = {file("f", "line\n")}, .out = Sink::kClosed});
  EXPECT_EQ(no_out.exit_code, 0);
  EXPECT_EQ(no_out.err, "");

  const RunResult no_err = run(RunOptions{.args = {dir_ + "/missing"}, .err = Sink::kClosed});
  EXPECT_EQ(no_err.exit_code, 1);
  EXPECT_EQ(no_err.out, "");
}

TEST_F(CommandTest, FailedWriteOfTheLineIsAnError) {
  const std::string path = file("f", "line\n");
  expect_error(run(RunOptions{.args = {path}, .out = Sink::kDevFull}),
               R"(Os { code: 28, kind: Other, message: "No space left on device" })");
  expect_error(run(RunOptions{.args = {path}, .out = Sink::kClosedPipe, .ignore_sigpipe = true}),
               R"(Os { code: 32, kind: BrokenPipe, message: "Broken pipe" })");
  // With SIGPIPE left at its default, the signal ends the tool as it ends other filters.
  const RunResult killed = run(RunOptions{.args = {path}, .out = Sink::kClosedPipe});
  EXPECT_EQ(killed.signal, SIGPIPE);
  EXPECT_EQ(killed.err, "");
}

TEST_F(CommandTest, ErrorLineLostToAFullStandardErrorKeepsTheStatus) {
  const RunResult r = run(RunOptions{.args = {dir_ + "/missing"}, .err = Sink::kDevFull});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
}

// One row per situation of the standard streams (what each descriptor is, or
// that it is closed) and of inputs that are not plain files: how the run ends.
// A stream that is not open is missing and drops its line; one that is open
// but refuses the write is a failed write.
TEST_F(CommandTest, StandardStreamsAndSpecialInputsEndAsTheRulesSay) {
  const std::string line = "the line";
  const std::string good = file("good", line + "\n");
  const std::string bad_bytes =
      "a\xFF"
      "b\n";
  const std::string bad = file("latin1", bad_bytes);
  const Outcome bad_pick = failed(
      R"(Custom { kind: Other, error: "The line starting at byte: 0 and ending at byte: 3 is )"
      R"(not valid UTF-8. Conversion error: invalid utf-8 sequence of 1 bytes from index 1" })");
  const std::string long_line(300'000, 'w');  // several times what a pipe holds
  const std::string long_path = file("long", long_line + "\n");
  const Outcome bad_descriptor =
      failed(R"(Os { code: 9, kind: Other, message: "Bad file descriptor" })");
  const Outcome lost_error_line{"", "", 1};
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const WaitingWriter writer(fifo);
  ASSERT_TRUE(writer.waits_in_open());

  struct Row {
    std::string situation;
    RunOptions options;
    // The outcome; a pick that may land on a line or not has one per status.
    std::vector<Outcome> outcomes;
    bool needs_shim = false;
  };
  std::vector<Row> rows = {
      {"stdout opened read-only", {.args = {good}, .out = Sink::kReadOnly}, {bad_descriptor}},
      {"stdout a directory", {.args = {good}, .out = Sink::kDirectory}, {bad_descriptor}},
      {"stdout an O_PATH descriptor", {.args = {good}, .out = Sink::kPathOnly}, {bad_descriptor}},
      {"stderr opened read-only, a pick that fails",
       {.args = {bad}, .err = Sink::kReadOnly},
       {lost_error_line}},
      {"stderr opened read-only, a pick that succeeds",
       {.args = {good}, .err = Sink::kReadOnly},
       {printed(line)}},
      {"stdout and stderr opened read-only",
       {.args = {good}, .out = Sink::kReadOnly, .err = Sink::kReadOnly},
       {lost_error_line}},
      {"stdout a full non-blocking pipe, emptied slowly, a line longer than it holds",
       {.args = {long_path}, .out = Sink::kSlowPipe},
       {printed(long_line)}},
      {"stderr a full non-blocking pipe, emptied slowly",
       {.args = {bad}, .err = Sink::kSlowPipe},
       {bad_pick}},
      {"stdout a non-blocking pipe whose reader goes away mid-line",
       {.args = {long_path}, .out = Sink::kQuittingPipe},
       {Outcome{"", "", 0, SIGPIPE}}},
      {"stdout a non-blocking pipe whose reader goes away mid-line, SIGPIPE ignored",
       {.args = {long_path}, .out = Sink::kQuittingPipe, .ignore_sigpipe = true},
       {failed(R"(Os { code: 32, kind: BrokenPipe, message: "Broken pipe" })")}},
      {"stderr a pipe without a reader, a pick that fails",
       {.args = {bad}, .err = Sink::kClosedPipe},
       {Outcome{"", "", 0, SIGPIPE}}},
      {"stderr a pipe without a reader, a pick that fails, SIGPIPE ignored",
       {.args = {bad}, .err = Sink::kClosedPipe, .ignore_sigpipe = true},
       {lost_error_line}},
      {"stderr a pipe without a reader, a pick that succeeds",
       {.args = {good}, .err = Sink::kClosedPipe},
       {printed(line)}},
      {"a FIFO with a writer waiting in its open",
       {.args = {fifo}},
       {failed(R"(Os { code: 29, kind: Other, message: "Illegal seek" })")}},
      {"a file that holds fewer bytes than its measured length",
       {.args = {file("short", "no line feed")}, .env = with_shim({"TAVREL_FAIL_LENGTH=1000"})},
       {failed("Custom { kind: UnexpectedEof, error: \"The line starting at byte: 0 and ending "
               "at byte: 1000 cannot be read whole: the file holds fewer bytes than its "
               "measured length of 1000 bytes\" }")},
       true},
  };
  // sysfs reports a length of 4096 for a file of a few bytes, here one line.
  const std::string online = "/sys/devices/system/cpu/online";
  if (const std::string held = slurp(online); !held.empty() && held.find('\n') == held.size() - 1) {
    const std::string measured = std::to_string(std::filesystem::file_size(online));
    rows.push_back({"a sysfs file",
                    {.args = {online}},
                    {printed(held.substr(0, held.size() - 1)),
                     failed("Custom { kind: UnexpectedEof, error: \"The line starting at byte: " +
                            std::to_string(held.size()) + " and ending at byte: " + measured +
                            " cannot be read whole: the file holds fewer bytes than its "
                            "measured length of " +
                            measured + " bytes\" }")}});
  }
  // Descriptors 0, 1 and 2 closed in every combination; open ones are an empty
  // file for reading and captures. The tool's own file never takes their place.
  for (int closed = 0; closed < 8; ++closed) {
    const bool in = closed & 1, out = closed & 2, err = closed & 4;
    RunOptions options{.in = in ? Sink::kClosed : Sink::kReadOnly,
                       .out = out ? Sink::kClosed : Sink::kCapture,
                       .err = err ? Sink::kClosed : Sink::kCapture};
    const std::string which = std::string(in ? " 0" : "") + (out ? " 1" : "") + (err ? " 2" : "");
    options.args = {good};
    rows.push_back({"closed:" + which + ", a pick that succeeds",
                    options,
                    {Outcome{out ? "" : line + "\n", "", 0}}});
    options.args = {bad};
    rows.push_back({"closed:" + which + ", a pick that fails",
                    options,
                    {Outcome{"", err ? "" : bad_pick.err, 1}}});
  }

  for (const Row& row : rows) {
    SCOPED_TRACE(row.situation);
    if (row.needs_shim && kFailIoShim == nullptr) {
      std::cout << "skipped, as no shim can be preloaded into this tool: " << row.situation << "\n";
      continue;
    }
    const RunResult r = run(row.options);
    const Outcome* expected = &row.outcomes.front();
    for (const Outcome& o : row.outcomes) {
      if (o.exit_code == r.exit_code && o.signal == r.signal) expected = &o;
    }
    expect_outcome(r, *expected);
  }
  writer.expect_still_waiting();
  EXPECT_EQ(slurp(good), line + "\n");
  EXPECT_EQ(slurp(bad), bad_bytes);
  EXPECT_EQ(slurp(long_path), long_line + "\n");
}

}  // namespace
}  // namespace tavrel
