// Linux's child-process runner for the end-to-end tests: fork, set up the
// descriptors, exec, and wait with a time limit.
#include <fcntl.h>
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

// In the child: connects descriptor `target` to `sink`.
void connect(int target, Sink sink, const std::string& capture, int closed_pipe) {
  int fd = -1;
  switch (sink) {
    case Sink::kCapture:
      fd = ::open(capture.c_str(), O_WRONLY | O_TRUNC);
      break;
    case Sink::kClosed:
      ::close(target);
      return;
    case Sink::kDevFull:
      fd = ::open("/dev/full", O_WRONLY);
      break;
    case Sink::kClosedPipe:
      fd = ::dup(closed_pipe);
      break;
  }
  if (fd < 0) ::_exit(126);
  ::dup2(fd, target);
  ::close(fd);
}

}  // namespace

RunResult run_tool(const std::string& program, const RunOptions& options) {
  const std::string out_path = temp_path();
  const std::string err_path = temp_path();
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::abort();
  ::close(pipe_fds[0]);  // nobody will ever read it

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(STDIN_FILENO);
    connect(STDOUT_FILENO, options.out, out_path, pipe_fds[1]);
    connect(STDERR_FILENO, options.err, err_path, pipe_fds[1]);
    ::close(pipe_fds[1]);
    ::signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    for (const std::string& setting : options.env) ::putenv(const_cast<char*>(setting.c_str()));
    if (options.address_space_limit) {
      const rlimit limit{*options.address_space_limit, *options.address_space_limit};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
    }
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    if (options.uid && (::setgid(*options.uid) != 0 || ::setuid(*options.uid) != 0)) {
      ::_exit(126);
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);

  RunResult result;
  int status = 0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      result.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return result;
}

}  // namespace tavrel::testing
