// The Windows build has zlib alone: zstd, its seekable files, xz and bzip2
// are refused by name, as streams and as files that seek.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "compressed_fixture.h"
#include "memory_file.h"
#include "src/compress/compressed.h"

namespace tavrel {
namespace {

using testing::error_text;
using testing::outcome;

TEST(CodecStream, RefusesTheFormatsThisBuildHasNoDecoderFor) {
  const std::vector<std::pair<Format, std::string>> cases = {
      {Format::kZstd, "This build reads no zstd input"},
      {Format::kZstdSeekable, "This build reads no zstd seekable input"},
      {Format::kXz, "This build reads no xz input"},
      {Format::kBzip2, "This build reads no bzip2 input"},
  };
  for (const auto& [format, message] : cases) {
    SCOPED_TRACE(message);
    EXPECT_EQ(outcome(testing::decompress(format, "any bytes")),
              error_text(ErrorKind::Other, message));
  }
}

TEST(CodecStream, RefusesZstdSeekableFiles) {
  auto file = open_zstd_seekable(std::make_unique<testing::MemoryFile>("any bytes"), 9);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(outcome(std::unexpected(std::move(file.error()))),
            error_text(ErrorKind::Other, "This build reads no zstd seekable input"));
}

}  // namespace
}  // namespace tavrel
