// zstd, xz and bzip2 read as streams, as only the Linux build reads them: the
// bytes of every frame or stream, from the libraries and from the commands
// (gzip's too), and the errors of data cut short, corrupt or followed by more.
#include <bzlib.h>
#include <lzma.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "compressed_fixture.h"
#include "src/compress/compressed.h"
#include "zstd_seekable_writer.h"

namespace tavrel {
namespace {

using testing::decompress;
using testing::error_text;
using testing::outcome;
using testing::random_text;
using testing::skippable_frame;
using testing::zstd_frame;

// One xz stream of `text`, with a CRC64 as the xz command writes it.
std::string xz_stream(std::string_view text) {
  std::string out(lzma_stream_buffer_bound(text.size()), '\0');
  std::size_t size = 0;
  const lzma_ret rc = lzma_easy_buffer_encode(
      6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
      reinterpret_cast<std::uint8_t*>(out.data()), &size, out.size());
  out.resize(rc == LZMA_OK ? size : 0);
  return out;
}

// One bzip2 stream of `text`, in blocks of 100 KB.
std::string bzip2_stream(std::string_view text) {
  std::string out(text.size() + text.size() / 100 + 600, '\0');
  auto size = static_cast<unsigned>(out.size());
  const int rc = BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(text.data()),
                                          static_cast<unsigned>(text.size()), 1, 0, 0);
  out.resize(rc == BZ_OK ? size : 0);
  return out;
}

// What `command` writes when given `input` on its standard input; nothing
// when it cannot be run.
std::optional<std::string> through(const std::string& command, const std::string& input) {
  char path[] = "/tmp/tavrel-codecs-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return std::nullopt;
  close(fd);
  std::ofstream(path, std::ios::binary) << input;
  std::string out;
  FILE* pipe = popen((command + " <" + path + " 2>/dev/null").c_str(), "r");
  if (pipe != nullptr) {
    char buffer[65536];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  }
  const int status = pipe != nullptr ? pclose(pipe) : -1;
  std::remove(path);
  if (status != 0) return std::nullopt;
  return out;
}

struct Case {
  const char* name;
  Format format;
  std::string bytes;
  std::string text;
};

TEST(CodecStream, GivesTheBytesOfEveryFrameOrStream) {
  const std::string big = random_text(300 * 1024, 2);
  const std::string seekable = testing::zstd_seekable({"one\n", "two\n", "", "three"}).bytes;
  const std::vector<Case> cases = {
      {"zstd frames", Format::kZstd, zstd_frame("a\n") + zstd_frame("bc\n") + zstd_frame("d"),
       "a\nbc\nd"},
      {"zstd frames without checksums", Format::kZstd,
       zstd_frame("a\n", false) + zstd_frame("b\n", false), "a\nb\n"},
      {"an empty zstd frame among them", Format::kZstd,
       zstd_frame("x\n") + zstd_frame("") + zstd_frame("y\n"), "x\ny\n"},
      {"skippable frames before, between and after", Format::kZstd,
       skippable_frame("meta", 3) + zstd_frame("x\n") + skippable_frame("") + zstd_frame("y\n") +
           skippable_frame(std::string(100000, 's'), 15),
       "x\ny\n"},
      {"a seekable file", Format::kZstdSeekable, seekable, "one\ntwo\nthree"},
      {"large zstd frames", Format::kZstd, zstd_frame(big) + zstd_frame(big), big + big},
      {"an xz stream", Format::kXz, xz_stream("one\ntwo\n"), "one\ntwo\n"},
      {"xz streams and their padding", Format::kXz,
       xz_stream("a\n") + std::string(8, '\0') + xz_stream("b\n"), "a\nb\n"},
      {"a large xz stream", Format::kXz, xz_stream(big), big},
      {"a bzip2 stream", Format::kBzip2, bzip2_stream("one\ntwo\n"), "one\ntwo\n"},
      {"bzip2 streams", Format::kBzip2, bzip2_stream("a\n") + bzip2_stream("b\n"), "a\nb\n"},
      {"a bzip2 stream of several blocks", Format::kBzip2, bzip2_stream(big) + bzip2_stream(big),
       big + big},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    EXPECT_EQ(outcome(decompress(c.format, c.bytes)), c.text);
    EXPECT_EQ(outcome(decompress(c.format, c.bytes, 1, 3)), c.text) << "byte by byte";
    EXPECT_EQ(outcome(decompress(c.format, c.bytes, 5000, 1 << 20)), c.text) << "large reads";
  }
}

TEST(CodecStream, ReadsWhatTheCommandsWrite) {
  const std::string text = random_text(200 * 1024, 3);
  const std::vector<std::pair<const char*, Format>> commands = {
      {"gzip -c", Format::kGzip},
      {"zstd -q -c", Format::kZstd},
      {"xz -c", Format::kXz},
      {"bzip2 -c", Format::kBzip2},
  };
  int ran = 0;
  for (const auto& [command, format] : commands) {
    SCOPED_TRACE(command);
    const auto once = through(command, text);
    const auto small = through(command, "last line\n");
    if (!once || !small) continue;  // the command is not installed
    ++ran;
    EXPECT_EQ(detect_format(once->substr(0, kHeadBytes), ""), format);
    EXPECT_EQ(outcome(decompress(format, *once + *small, 999, 4000)), text + "last line\n");
  }
  if (ran == 0) GTEST_SKIP() << "none of gzip, zstd, xz and bzip2 is installed";
}

TEST(CodecStream, FailsOnDataCutShortCorruptOrFollowedByOtherBytes) {
  const auto at = [](std::size_t offset) { return std::to_string(offset); };
  const auto cut = [&](const char* format, std::size_t offset) {
    return error_text(
        ErrorKind::UnexpectedEof,
        std::string("The ") + format + " data is cut short at compressed byte: " + at(offset));
  };
  const auto trailing = [&](const char* format, std::size_t offset) {
    return error_text(ErrorKind::InvalidData, std::string("The ") + format +
                                                  " data is followed at compressed byte: " +
                                                  at(offset) + " by bytes that are not " + format);
  };
  const auto corrupt_at = [&](const char* format, std::string offset, const char* detail) {
    return error_text(ErrorKind::InvalidData, std::string("The ") + format +
                                                  " data at compressed byte: " + offset +
                                                  " is corrupt (" + detail + ")");
  };
  // Where a decoder stops at bad bytes depends on how much it takes at once:
  // the table gives the bad byte, and the error names it or a byte after it.
  // zstd names the frame that holds them.
  const auto corrupt = [&](const char* format, const char* detail) {
    return corrupt_at(format, "N", detail);
  };
  const auto flipped = [](std::string bytes, std::size_t offset) {
    bytes[offset] ^= 0x20;
    return bytes;
  };
  const std::string z1 = zstd_frame("first\n");
  const std::string z2 = zstd_frame(random_text(5000, 4));
  const std::string zz = z1 + z2;
  const std::string x1 = xz_stream("first\n");
  const std::string b1 = bzip2_stream("first\n");
  struct Bad {
    const char* name;
    Format format;
    std::string bytes;
    std::string error;
    std::size_t bad_at = 0;  // for a corrupt input, the first byte that is wrong
  };
  const std::vector<Bad> cases = {
      {"no zstd bytes", Format::kZstd, "", cut("zstd", 0)},
      {"zstd cut inside a frame header", Format::kZstd, zz.substr(0, z1.size() + 3),
       cut("zstd", z1.size() + 3)},
      {"zstd cut inside a block", Format::kZstd, zz.substr(0, z1.size() + 100),
       cut("zstd", z1.size() + 100)},
      {"zstd cut inside a checksum", Format::kZstd, zz.substr(0, zz.size() - 2),
       cut("zstd", zz.size() - 2)},
      {"zstd cut inside a skippable frame", Format::kZstd,
       z1 + skippable_frame("meta").substr(0, 9), cut("zstd", z1.size() + 9)},
      {"a zstd checksum that differs", Format::kZstd, flipped(zz, zz.size() - 1),
       error_text(ErrorKind::InvalidData,
                  "The zstd frame at compressed byte: " + at(z1.size()) + " fails its checksum")},
      {"other bytes after zstd frames", Format::kZstd, zz + "junk", trailing("zstd", zz.size())},
      {"a reserved bit of a zstd frame header", Format::kZstd,
       zz.substr(0, z1.size() + 4) + static_cast<char>(zz[z1.size() + 4] | 0x08) +
           zz.substr(z1.size() + 5),
       corrupt_at("zstd", at(z1.size()), "Unsupported frame parameter")},
      // A header of no options and the smallest window, then a last block of
      // the reserved type 3.
      {"a zstd block of the reserved type", Format::kZstd,
       z1 + std::string("\x28\xb5\x2f\xfd\x00\x00\x07\x00\x00", 9),
       corrupt_at("zstd", at(z1.size()), "Data corruption detected")},
      {"no xz bytes", Format::kXz, "", cut("xz", 0)},
      {"xz cut short", Format::kXz, x1.substr(0, x1.size() - 5), cut("xz", x1.size() - 5)},
      // The block's CRC64, 8 bytes before an index of 8 and a footer of 12.
      {"a wrong xz check", Format::kXz, flipped(x1, x1.size() - 28),
       corrupt("xz", "LZMA_DATA_ERROR"), x1.size() - 28},
      // liblzma takes what follows a stream as the next stream's header.
      {"other bytes after an xz stream", Format::kXz, x1 + "junk junk junk",
       corrupt("xz", "LZMA_DATA_ERROR"), x1.size()},
      {"fewer other bytes than a header after an xz stream", Format::kXz, x1 + "junk",
       cut("xz", x1.size() + 4)},
      {"xz padding not of whole 4 bytes", Format::kXz, x1 + std::string(3, '\0'),
       corrupt("xz", "LZMA_DATA_ERROR"), x1.size()},
      {"no bzip2 bytes", Format::kBzip2, "", cut("bzip2", 0)},
      {"bzip2 cut short", Format::kBzip2, b1.substr(0, b1.size() - 3), cut("bzip2", b1.size() - 3)},
      // The first block's CRC, after "BZh1" and the block's magic of 6 bytes.
      {"a wrong bzip2 block CRC", Format::kBzip2, flipped(b1, 10),
       corrupt("bzip2", "BZ_DATA_ERROR"), 10},
      {"other bytes after a bzip2 stream", Format::kBzip2, b1 + "BZh0",
       trailing("bzip2", b1.size())},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t piece : {SIZE_MAX, std::size_t{1}}) {
      SCOPED_TRACE(piece);
      std::string got = outcome(decompress(c.format, c.bytes, piece, piece == 1 ? 1 : 4096));
      if (c.bad_at > 0) {
        const auto offset = testing::take_offset(got);
        EXPECT_GE(offset, c.bad_at);
        EXPECT_LE(offset, c.bytes.size());
      }
      EXPECT_EQ(got, c.error);
    }
  }
}

}  // namespace
}  // namespace tavrel
