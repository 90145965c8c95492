// The fixture of the Linux end-to-end tests: a scratch directory of files,
// and the built tool run as a child process.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "run_tool.h"

namespace tavrel {

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/tavrel-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
    ::chmod(name, 0755);  // reachable by the unprivileged user of one test
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes `bytes` to the file `name` in the test's directory; returns its path.
  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  static testing::RunResult run(testing::RunOptions options) {
    return testing::run_tool(TAVREL_TOOL, options);
  }
  static testing::RunResult run(std::vector<std::string> args) {
    return run(testing::RunOptions{.args = args});
  }

  std::string dir_;
};

}  // namespace tavrel
