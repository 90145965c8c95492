// Tries on a file whose pages are not in memory: the file tells the system of
// all of them before it reads any, and answers them all at once; tries on
// pages in memory are answered in turn up to the first that starts a line,
// none read past it.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "src/tavrel/sampling_hints.h"
#include "tavrel/file.h"

namespace tavrel {
namespace {

// Whether the page holding `offset` of `path` is out of memory, as mincore
// says of a mapping (a read that may not wait would start reading it).
bool page_out_of_memory(const std::string& path, std::uint64_t offset) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  void* mapped =
      ::mmap(nullptr, page, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset / page * page));
  ::close(fd);
  if (mapped == MAP_FAILED) return false;
  unsigned char in_memory = 1;
  const bool out = ::mincore(mapped, page, &in_memory) == 0 && (in_memory & 1) == 0;
  ::munmap(mapped, page);
  return out;
}

// Drops the pages of `path` from memory, where its file system lets them go.
void evict(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::fsync(fd);
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

TEST(ColdTries, AreAnsweredTogetherAndWarmOnesUpToALine) {
  // Lines of 1 to 97 bytes over 8 MiB, so that the tries land on many pages.
  std::string bytes;
  for (std::uint64_t i = 0; bytes.size() < (8u << 20); ++i) {
    bytes += std::string(i * 37 % 97, 'x') + "\n";
  }
  const std::string path =
      (std::filesystem::temp_directory_path() / ("tavrel-cold-" + std::to_string(::getpid())))
          .string();
  std::ofstream(path, std::ios::binary) << bytes;
  std::vector<std::uint64_t> offsets;
  for (std::uint64_t i = 1; i <= 64; ++i) offsets.push_back(i * 131071 % bytes.size());
  evict(path);
  if (!page_out_of_memory(path, offsets[0] - 1)) {
    std::remove(path.c_str());
    GTEST_SKIP() << "this file system keeps the file's pages in memory";
  }
  auto file = open_file(path.c_str());
  ASSERT_TRUE(file.has_value());
  std::array<bool, 64> starts{};
  auto cold = starts_lines_of(**file, offsets, starts);
  ASSERT_TRUE(cold.has_value());
  EXPECT_EQ(*cold, offsets.size());
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    EXPECT_EQ(starts[i], bytes[offsets[i] - 1] == '\n') << offsets[i];
  }
  // Now in memory: each call answers the tries up to the first that starts
  // a line, that one included, each as its byte says.
  std::size_t calls = 0;
  for (std::size_t i = 0; i < offsets.size(); ++calls) {
    std::array<bool, 64> warm_starts{};
    auto warm = starts_lines_of(**file, std::span(offsets).subspan(i), warm_starts);
    ASSERT_TRUE(warm.has_value());
    ASSERT_GE(*warm, 1u);
    for (std::size_t k = 0; k < *warm; ++k) {
      EXPECT_EQ(warm_starts[k], starts[i + k]) << offsets[i + k];
      if (k + 1 < *warm) {
        EXPECT_FALSE(warm_starts[k]) << "read past a line's start";
      }
    }
    i += *warm;
    if (i < offsets.size()) {
      EXPECT_TRUE(warm_starts[*warm - 1]) << "stopped short of a line";
    }
  }
  EXPECT_EQ(calls, static_cast<std::size_t>(std::count(starts.begin(), starts.end(), true)) +
                       (starts[offsets.size() - 1] ? 0 : 1));
  std::remove(path.c_str());
}

// Tries read together see the file as it is when they are read: a file cut
// short after it was measured answers its tries past the new end as not
// starting lines, as single reads do (they read nothing there), and those
// before it by their bytes, whether its pages are in memory or not.
TEST(ColdTries, TriesSeeAFileCutShort) {
  std::string bytes;
  for (std::uint64_t i = 0; bytes.size() < (4u << 20); ++i) {
    bytes += std::string(i * 53 % 89, 'y') + "\n";
  }
  const std::string path =
      (std::filesystem::temp_directory_path() / ("tavrel-cut-" + std::to_string(::getpid())))
          .string();
  std::vector<std::uint64_t> offsets;
  for (std::uint64_t i = 1; i <= 64; ++i) offsets.push_back(i * 65519 % bytes.size());
  for (const bool cold : {true, false}) {
    SCOPED_TRACE(cold ? "cold" : "warm");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    auto file = open_file(path.c_str());
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE((*file)->measure().has_value());
    const std::uint64_t kept = bytes.size() / 2;
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kept)), 0);
    if (cold) {
      evict(path);
      if (!page_out_of_memory(path, offsets[0] - 1)) {
        std::remove(path.c_str());
        GTEST_SKIP() << "this file system keeps the file's pages in memory";
      }
    }
    std::array<bool, 64> starts{};
    for (std::size_t i = 0; i < offsets.size();) {
      auto got = starts_lines_of(**file, std::span(offsets).subspan(i), starts);
      ASSERT_TRUE(got.has_value()) << got.error().message();
      if (cold && i == 0) {
        EXPECT_EQ(*got, offsets.size()) << "cold tries answered together";
      }
      for (std::size_t k = 0; k < *got; ++k) {
        const std::uint64_t before = offsets[i + k] - 1;
        EXPECT_EQ(starts[k], before < kept && bytes[before] == '\n') << offsets[i + k];
      }
      i += *got;
    }
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace tavrel
