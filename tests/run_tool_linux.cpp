// Linux's child-process runner for the end-to-end tests: fork, set up the
// descriptors, exec, and wait with a time limit, emptying slow pipes meanwhile.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "run_tool.h"

namespace tavrel::testing {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string temp_path() {
  char name[] = "/tmp/tavrel-run-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd >= 0) ::close(fd);
  return name;
}

// The runner's end of a kSlowPipe or kQuittingPipe: a pipe, non-blocking at
// both ends, that was filled before the child started.
class SlowPipe {
 public:
  // Bytes the runner takes per pass of its wait, and the child's bytes after
  // which the reader of a kQuittingPipe goes away.
  static constexpr std::size_t kTakePerPass = 4096;
  static constexpr std::size_t kQuitAfter = 64 * 1024;

  explicit SlowPipe(Sink sink) : quits_(sink == Sink::kQuittingPipe) {
    if (sink != Sink::kSlowPipe && !quits_) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
    read_end_ = fds[0];
    write_end_ = fds[1];
    static const char kFiller[4096] = {};
    for (std::size_t chunk : {sizeof kFiller, std::size_t{1}}) {
      ssize_t n;
      while ((n = ::write(write_end_, kFiller, chunk)) > 0) filler_ += static_cast<std::size_t>(n);
    }
  }
  SlowPipe(const SlowPipe&) = delete;
  SlowPipe& operator=(const SlowPipe&) = delete;
  ~SlowPipe() {
    close_write_end();
    if (read_end_ >= 0) ::close(read_end_);
  }

  // The descriptor the child gets, or -1 when the stream is no slow pipe.
  int write_end() const { return write_end_; }

  // In the runner once the child runs: its copy of the writing end goes.
  void close_write_end() {
    if (write_end_ >= 0) ::close(write_end_);
    write_end_ = -1;
  }

  // Takes up to `most` bytes that are waiting; a quitting reader closes its end
  // once it has had its share.
  void take(std::size_t most) {
    char buffer[kTakePerPass];
    while (read_end_ >= 0 && most > 0) {
      const ssize_t n = ::read(read_end_, buffer, most < sizeof buffer ? most : sizeof buffer);
      if (n <= 0) return;  // nothing waiting yet, or the child's end is closed
      taken_.append(buffer, static_cast<std::size_t>(n));
      most -= static_cast<std::size_t>(n);
      if (quits_ && taken_.size() >= filler_ + kQuitAfter) {
        ::close(read_end_);
        read_end_ = -1;
      }
    }
  }

  // What the child wrote: for a kSlowPipe all of it, taken once the child has
  // ended and closed its end; for a kQuittingPipe nothing.
  std::string rest() {
    take(SIZE_MAX);
    return quits_ || taken_.size() < filler_ ? std::string() : taken_.substr(filler_);
  }

 private:
  bool quits_;
  int read_end_ = -1;
  int write_end_ = -1;
  std::size_t filler_ = 0;
  std::string taken_;
};

// Whether the process `pid` sleeps, as one does waiting for room in a pipe.
bool sleeps(pid_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name_end = stat.rfind(')');  // the state follows the name in parentheses
  return name_end != std::string::npos && stat.compare(name_end, 3, ") S") == 0;
}

// In the child: makes `fd` the descriptor `target`.
void move_to(int fd, int target) {
  if (fd < 0) ::_exit(126);
  if (fd == target) {
    ::fcntl(fd, F_SETFD, 0);  // it may have been opened close-on-exec
    return;
  }
  if (::dup2(fd, target) < 0) ::_exit(126);
  ::close(fd);
}

// In the child: connects descriptor `target` to `sink`.
void connect(int target, Sink sink, const std::string& capture, int closed_pipe, int slow_pipe) {
  switch (sink) {
    case Sink::kCapture:
      return move_to(::open(capture.c_str(), O_WRONLY | O_TRUNC), target);
    case Sink::kClosed:
      ::close(target);
      return;
    case Sink::kDevFull:
      return move_to(::open("/dev/full", O_WRONLY), target);
    case Sink::kClosedPipe:
      return move_to(::dup(closed_pipe), target);
    case Sink::kReadOnly:
      return move_to(::open(capture.c_str(), O_RDONLY), target);
    case Sink::kDirectory:
      return move_to(::open("/", O_RDONLY | O_DIRECTORY), target);
    case Sink::kPathOnly:
      return move_to(::open(capture.c_str(), O_PATH), target);
    case Sink::kSlowPipe:
    case Sink::kQuittingPipe:
      return move_to(::dup(slow_pipe), target);
  }
}

}  // namespace

RunResult run_tool(const std::string& program, const RunOptions& options) {
  const std::string in_path = temp_path();
  const std::string out_path = temp_path();
  const std::string err_path = temp_path();
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::abort();
  ::close(pipe_fds[0]);  // nobody will ever read it
  SlowPipe out_pipe(options.out);
  SlowPipe err_pipe(options.err);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    connect(STDIN_FILENO, options.in, in_path, -1, -1);
    connect(STDOUT_FILENO, options.out, out_path, pipe_fds[1], out_pipe.write_end());
    connect(STDERR_FILENO, options.err, err_path, pipe_fds[1], err_pipe.write_end());
    ::close(pipe_fds[1]);
    ::signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    for (const std::string& setting : options.env) ::putenv(const_cast<char*>(setting.c_str()));
    if (options.open_files_limit) {
      // Only the standard streams count against the limit, whatever the runner holds.
      ::close_range(STDERR_FILENO + 1, ~0U, 0);
      const rlimit limit{*options.open_files_limit, *options.open_files_limit};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
    }
    if (options.address_space_limit) {
      const rlimit limit{*options.address_space_limit, *options.address_space_limit};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
    }
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    // The user's own group alone: none of root's supplementary groups stays.
    if (options.uid && (::setgroups(0, nullptr) != 0 || ::setgid(*options.uid) != 0 ||
                        ::setuid(*options.uid) != 0)) {
      ::_exit(126);
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  out_pipe.close_write_end();
  err_pipe.close_write_end();

  RunResult result;
  int status = 0;
  // Slow pipes stay full until the child has had to wait for room.
  bool emptying = false;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  struct rusage usage {};
  while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      result.timed_out = true;
      break;
    }
    emptying = emptying || sleeps(pid);
    if (emptying) {
      out_pipe.take(SlowPipe::kTakePerPass);
      err_pipe.take(SlowPipe::kTakePerPass);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.minor_faults = static_cast<std::uint64_t>(usage.ru_minflt);
  const bool out_piped = options.out == Sink::kSlowPipe || options.out == Sink::kQuittingPipe;
  const bool err_piped = options.err == Sink::kSlowPipe || options.err == Sink::kQuittingPipe;
  result.out = out_piped ? out_pipe.rest() : slurp(out_path);
  result.err = err_piped ? err_pipe.rest() : slurp(err_path);
  for (const std::string& path : {in_path, out_path, err_path}) std::remove(path.c_str());
  return result;
}

}  // namespace tavrel::testing
