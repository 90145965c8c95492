// Runs the built tavrel as a child process with chosen standard streams and
// captures what it writes and how it ends, for the end-to-end tests.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tavrel::testing {

// What a standard stream of the child is connected to.
enum class Sink {
  kCapture,     // a file whose content is returned
  kClosed,      // no descriptor at all
  kDevFull,     // /dev/full: every write fails with ENOSPC
  kClosedPipe,  // a pipe whose reading end is already closed
};

struct RunOptions {
  std::vector<std::string> args = {};  // after the program's name; any bytes
  Sink out = Sink::kCapture;
  Sink err = Sink::kCapture;
  bool ignore_sigpipe = false;              // start the child with SIGPIPE ignored
  std::optional<uid_t> uid = std::nullopt;  // run as this user (needs root)
  std::string cwd = {};                     // working directory, if not empty
  int timeout_seconds = 10;                 // the child is killed after this long
};

struct RunResult {
  std::string out;
  std::string err;
  int exit_code = -1;  // when it exited
  int signal = 0;      // when a signal ended it
  bool timed_out = false;
};

// Runs `program` with `options` and waits for it.
RunResult run_tool(const std::string& program, const RunOptions& options);

}  // namespace tavrel::testing
