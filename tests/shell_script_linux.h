// Runs a line of /bin/sh in a test's directory with $T naming a built tool,
// for the end-to-end tests written as shell lines, and reads back what the
// line wrote to its standard output and error and how it ended.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tavrel::testing {

struct Ran {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or -1 where a signal ended it
};

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Runs `script` in `dir` with $T the tool at `tool`; its output goes through
// the files .out and .err of `dir`.
inline Ran run_script(const std::filesystem::path& dir, const std::string& tool,
                      const std::string& script) {
  const std::string command =
      "cd '" + dir.string() + "' && T='" + tool + "' && (" + script + ") >.out 2>.err";
  const int status = std::system(command.c_str());
  return {slurp(dir / ".out"), slurp(dir / ".err"), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace tavrel::testing
