// The ring of one-byte reads made together: each byte and result as pread
// gives them, past the end of the file too; a ring of each thread, threads
// reading at once; and a child that fork() made reading with a ring of its own.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "src/os/posix_io.h"
#include "src/os/read_ring.h"

namespace tavrel {
namespace {

class ReadRingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::uint64_t i = 0; bytes_.size() < 300'000; ++i) {
      bytes_ += std::string(i * 31 % 71, static_cast<char>('a' + i % 26)) + "\n";
    }
    path_ = (std::filesystem::temp_directory_path() /
             ("tavrel-ring-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                .string();
    std::ofstream(path_, std::ios::binary) << bytes_;
  }
  void TearDown() override { std::remove(path_.c_str()); }

  // Whether the ring reads `offsets` of the file as pread does: false also
  // where this system has no ring (the caller's own reads then).
  bool reads_as_pread(int fd, const std::vector<std::uint64_t>& offsets) {
    std::array<char, kMostReadTogether> got{};
    std::array<int, kMostReadTogether> results{};
    if (!read_bytes_together(fd, offsets, got, results)) return false;
    bool same = true;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      char byte = 0;
      const ssize_t read = ::pread(fd, &byte, 1, static_cast<off_t>(offsets[i]));
      EXPECT_EQ(results[i], read) << offsets[i];
      if (read == 1) {
        EXPECT_EQ(got[i], byte) << offsets[i];
      }
      same = same && results[i] == read && (read != 1 || got[i] == byte);
    }
    return same;
  }

  std::vector<std::uint64_t> offsets(std::uint64_t step, std::uint64_t beyond = 0) const {
    std::vector<std::uint64_t> at;
    for (std::uint64_t i = 1; at.size() < kMostReadTogether; ++i) {
      at.push_back(i * step % (bytes_.size() + beyond));
    }
    return at;
  }

  std::string bytes_;
  std::string path_;
};

TEST_F(ReadRingTest, ReadsEachByteAsPreadDoesPastTheEndToo) {
  Descriptor fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(fd.get(), 0);
  std::array<char, 1> probe{};
  std::array<int, 1> result{};
  const std::uint64_t first = 0;
  if (!read_bytes_together(fd.get(), {&first, 1}, probe, result)) {
    GTEST_SKIP() << "this system sets up no rings";
  }
  EXPECT_TRUE(reads_as_pread(fd.get(), offsets(4099)));
  // A quarter of these lie past the end, where a read gives nothing.
  EXPECT_TRUE(reads_as_pread(fd.get(), offsets(7919, bytes_.size() / 3)));
}

TEST_F(ReadRingTest, ThreadsReadAtOnceEachWithItsOwnRing) {
  std::vector<std::thread> threads;
  std::array<int, 4> wrong{};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      Descriptor fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
      if (fd.get() < 0) {
        wrong[t] = -1;
        return;
      }
      for (int round = 0; round < 200; ++round) {
        std::array<char, kMostReadTogether> got{};
        std::array<int, kMostReadTogether> results{};
        const auto at = offsets(4099 + 2 * static_cast<std::uint64_t>(t * 200 + round));
        if (!read_bytes_together(fd.get(), at, got, results)) return;  // no rings here
        for (std::size_t i = 0; i < at.size(); ++i) {
          if (results[i] != 1 || got[i] != bytes_[at[i]]) ++wrong[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST_F(ReadRingTest, AChildOfForkReadsWithARingOfItsOwn) {
  Descriptor fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(fd.get(), 0);
  if (!reads_as_pread(fd.get(), offsets(4099))) GTEST_SKIP() << "this system sets up no rings";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The parent's ring is still the parent's: the child's reads must not
    // go through it, nor take the completions the parent waits for.
    bool same = true;
    for (int round = 0; round < 50 && same; ++round) {
      std::array<char, kMostReadTogether> got{};
      std::array<int, kMostReadTogether> results{};
      const auto at = offsets(4099 + 2 * static_cast<std::uint64_t>(round));
      if (!read_bytes_together(fd.get(), at, got, results)) ::_exit(2);
      for (std::size_t i = 0; i < at.size(); ++i) {
        same = same && results[i] == 1 && got[i] == bytes_[at[i]];
      }
    }
    ::_exit(same ? 0 : 1);
  }
  // The parent reads with its ring meanwhile.
  for (int round = 0; round < 50; ++round) {
    EXPECT_TRUE(reads_as_pread(fd.get(), offsets(6007 + 2 * static_cast<std::uint64_t>(round))));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tavrel
