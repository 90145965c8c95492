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
#include <vector>

#include "run_tool.h"

namespace tavrel {

// The preloaded fault shim (tests/fail_io_shim.cpp), or nullptr where the tool is
// linked statically and no library can be preloaded into it.
#ifdef TAVREL_FAIL_IO_SHIM
inline constexpr const char* kFailIoShim = TAVREL_FAIL_IO_SHIM;
#else
inline constexpr const char* kFailIoShim = nullptr;
#endif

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

  // The child's environment settings that preload the shim with `settings`
  // (TAVREL_FAIL_*=...). Only for a tool that kFailIoShim exists for.
  static std::vector<std::string> with_shim(std::vector<std::string> settings) {
    settings.push_back(std::string("LD_PRELOAD=") + (kFailIoShim ? kFailIoShim : ""));
    settings.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1");
    return settings;
  }

  std::string dir_;
};

}  // namespace tavrel
