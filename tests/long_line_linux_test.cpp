// Long lines on Linux: one that memory cannot hold, under an address-space limit
// in a child process (the kept reads run out of memory, the searches go on in
// blocks, the pick fails as too long to hold); and the kernel's own read-ahead,
// which a long forward search turns on for a file opened by path alone; and the
// place of a long line in its huge pages.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "memory_file.h"
#include "src/tavrel/os_file.h"
#include "src/tavrel/read_ahead.h"
#include "tavrel/tavrel.h"

namespace tavrel {
namespace {

// "head\n", `line` bytes of 'x' and an LF, made as they are read rather than held.
class MadeUpFile final : public RandomAccessFile {
 public:
  explicit MadeUpFile(std::uint64_t line) : length_(5 + line + 1) {}
  std::expected<std::uint64_t, IoError> measure() override { return length_; }
  std::expected<std::size_t, IoError> read_at(std::uint64_t offset, std::span<char> out) override {
    if (offset >= length_) return 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), length_ - offset));
    std::memset(out.data(), 'x', n);
    for (std::uint64_t lf : {std::uint64_t{4}, length_ - 1}) {
      if (lf >= offset && lf < offset + n) out[lf - offset] = '\n';
    }
    for (std::uint64_t i = offset; i < 4 && i < offset + n; ++i) out[i - offset] = "head"[i];
    return n;
  }

 private:
  std::uint64_t length_;
};

// The bytes of address space the process has mapped now.
std::uint64_t mapped_now() {
  std::uint64_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  return pages * 4096;
}

// Picks from the middle of a made-up line of `line` bytes with 96 MiB of address
// space more than the process has mapped, and exits 0 when the pick fails with
// `want`, 1 otherwise (2 when the limit cannot be set), writing what it got.
[[noreturn]] void pick_under_a_limit(std::uint64_t line, const std::string& want) {
  rlimit limit{};
  limit.rlim_cur = mapped_now() + (96u << 20);
  limit.rlim_max = RLIM_INFINITY;
  if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
  auto reader =
      Tavrel::from_file(
          std::make_unique<ReadAheadFile>(std::make_unique<MadeUpFile>(line)),
          [=](std::uint64_t) -> std::expected<std::uint64_t, IoError> { return 5 + line / 2; })
          .value();
  auto picked = reader.read_line();
  const std::string got =
      picked ? "a line of " + std::to_string(picked->size()) : render(picked.error());
  std::fprintf(stderr, "%s\n", got.c_str());
  std::_Exit(got == want ? 0 : 1);
}

TEST(LongLineMemoryTest, LineThatMemoryCannotHoldIsTooLong) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
  constexpr std::uint64_t kLine = std::uint64_t{512} << 20;
  const std::string want =
      "Custom { kind: Other, error: \"The line starting at byte: 5 and ending at byte: " +
      std::to_string(5 + kLine) + " is too long to hold in memory (" + std::to_string(kLine) +
      " bytes)\" }";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(pick_under_a_limit(kLine, want), ::testing::ExitedWithCode(0), "");
}

// The kernel's read-ahead is turned on and off for the platform's file that a
// path opened, alone or under the read-ahead layer, and for no other file.
TEST(LongLineReadAheadTest, SystemReadsAheadOnlyForFilesOpenedByPath) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("tavrel-system-ahead-" + std::to_string(::getpid()));
  { std::ofstream(path, std::ios::binary) << "a line\n"; }
  auto opened = open_file(path.c_str());
  auto own = open_os_file(path.c_str());
  std::filesystem::remove(path);
  ASSERT_TRUE(opened.has_value() && own.has_value());
  for (bool on : {true, false}) {
    EXPECT_TRUE(system_reads_ahead(**opened, on));
    EXPECT_TRUE(system_reads_ahead(**own, on));
    testing::MemoryFile memory("a line\n");
    EXPECT_FALSE(system_reads_ahead(memory, on));
    ReadAheadFile layered(std::make_unique<testing::MemoryFile>("a line\n"));
    EXPECT_FALSE(system_reads_ahead(layered, on));
  }
}

// A line that its backward search met lies in the fewest huge pages (2 MiB,
// aligned) its length allows: its buffer puts the place where the search began
// to keep in the middle of one, so a line of up to 1 MiB, picked anywhere but
// its first bytes, takes one page, where two pages had to be made and zeroed
// whenever the line went on for more than the first kept read below that place.
TEST(LongLineLayoutTest, ALineOfUpToAMebibyteLiesInOneHugePage) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  for (const std::uint64_t line :
       {std::uint64_t{300'000}, std::uint64_t{1'000'000}, std::uint64_t{1} << 20}) {
    for (const std::uint64_t at : {line / 10, line / 4, line / 2, line * 3 / 4, line - 1}) {
      SCOPED_TRACE("a line of " + std::to_string(line) + " picked at " + std::to_string(at));
      auto reader = Tavrel::from_file(
                        std::make_unique<ReadAheadFile>(std::make_unique<MadeUpFile>(line)),
                        [](std::uint64_t) -> std::expected<std::uint64_t, IoError> { return 0; })
                        .value();
      auto picked = reader.line_at(5 + at);
      ASSERT_TRUE(picked.has_value()) << render(picked.error());
      ASSERT_EQ(picked->bytes.size(), line);
      const auto first = reinterpret_cast<std::uintptr_t>(picked->bytes.data());
      EXPECT_EQ(first / kHugePage, (first + line - 1) / kHugePage);
      EXPECT_EQ(picked->bytes.view().find_first_not_of('x'), std::string_view::npos);
    }
  }
}

}  // namespace
}  // namespace tavrel
