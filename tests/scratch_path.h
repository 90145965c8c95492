// Names for the tests' own files and folders in the system's temporary
// folder: each names the running test and the process, so that two runs of
// the suites at once (two builds on one machine) never share or remove one.
#pragma once

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace tavrel::testing {

// `prefix`, then the process id, the test's suite and its name ('/' of a
// parameterized name made '-'), in `folder` (the temporary folder if empty).
inline std::filesystem::path scratch_path(const std::string& prefix,
                                          const std::filesystem::path& folder = {}) {
#ifdef _WIN32
  const long process = ::_getpid();
#else
  const long process = ::getpid();
#endif
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name =
      prefix + std::to_string(process) + "-" + test->test_suite_name() + "-" + test->name();
  std::replace(name.begin(), name.end(), '/', '-');
  return (folder.empty() ? std::filesystem::temp_directory_path() : folder) / name;
}

}  // namespace tavrel::testing
