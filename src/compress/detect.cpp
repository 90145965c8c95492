// Formats told by their magic bytes: gzip (and BGZF by the extra field of its
// first header), zstd, its first frame a skippable one or not (and the
// seekable format by the footer of its seek table), xz and bzip2.
#include <array>
#include <cstring>

#include "src/compress/compressed.h"
#include "src/compress/file_bytes.h"

namespace tavrel {
namespace {

bool starts(std::string_view bytes, std::string_view magic) { return bytes.starts_with(magic); }

// Whether `head` begins with a zstd skippable frame's magic, 0x184D2A50 to
// 0x184D2A5F: the first frame of pzstd's files and of an empty seekable file.
bool starts_skippable(std::string_view head) {
  return head.size() >= 4 && (little_endian(head.data(), 4) & 0xFFFFFFF0) == 0x184D2A50;
}

}  // namespace

std::string_view format_name(Format format) {
  switch (format) {
    case Format::kText:
      return "text";
    case Format::kGzip:
      return "gzip";
    case Format::kBgzf:
      return "BGZF";
    case Format::kZstd:
      return "zstd";
    case Format::kZstdSeekable:
      return "zstd seekable";
    case Format::kXz:
      return "xz";
    case Format::kBzip2:
      return "bzip2";
  }
  return "text";
}

bool tail_tells_format(std::string_view head) {
  using namespace std::string_view_literals;
  return starts(head, "\x28\xb5\x2f\xfd"sv) || starts_skippable(head);
}

Format detect_format(std::string_view head, std::string_view tail) {
  using namespace std::string_view_literals;
  if (starts(head, "\x1f\x8b\x08"sv)) {
    // FLG.FEXTRA, XLEN 6, and the subfield "BC" of length 2 that holds the
    // block's size: what every BGZF block's header carries.
    const bool bgzf = head.size() >= 18 && (static_cast<unsigned char>(head[3]) & 4) != 0 &&
                      head.substr(10, 6) ==
                          "\x06\x00"
                          "BC\x02\x00"sv;
    return bgzf ? Format::kBgzf : Format::kGzip;
  }
  if (tail_tells_format(head)) {
    // The seek table's footer: frame count, descriptor, and the seekable magic.
    constexpr std::uint32_t kSeekableMagic = 0x8F92EAB1;
    const bool seekable = tail.size() >= 9 && little_endian(tail.data() + 5, 4) == kSeekableMagic;
    return seekable ? Format::kZstdSeekable : Format::kZstd;
  }
  if (starts(head,
             "\xfd"
             "7zXZ\x00"sv))
    return Format::kXz;
  // "BZh" and a level is text a line may begin with: the first block's magic
  // (or the end-of-stream magic of an empty stream) must follow.
  if (starts(head, "BZh"sv) && head.size() >= 10 && head[3] >= '1' && head[3] <= '9' &&
      (head.substr(4, 6) == "\x31\x41\x59\x26\x53\x59"sv ||
       head.substr(4, 6) == "\x17\x72\x45\x38\x50\x90"sv)) {
    return Format::kBzip2;
  }
  return Format::kText;
}

}  // namespace tavrel
