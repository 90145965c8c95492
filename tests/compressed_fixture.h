// What the tests of compressed inputs share: the pieced stream
// (pieced_stream.h), reading a decompressing stream to its end,
// text that compresses poorly, and gzip members made with zlib.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pieced_stream.h"
#include "src/compress/compressed.h"
#include "tavrel/file.h"
#include "tavrel/io_error.h"

namespace tavrel::testing {

// A result as the tables write it: the bytes, or "Kind: message" of the error.
inline std::string outcome(std::expected<std::string, IoError> result) {
  if (result) return *result;
  const IoError& error = result.error();
  if (error.is_os()) return "Os " + std::to_string(error.os_code());
  return std::string(kind_name(error.kind())) + ": " + std::string(error.message());
}

// The error as the tables write it.
inline std::string error_text(ErrorKind kind, std::string_view message) {
  return std::string(kind_name(kind)) + ": " + std::string(message);
}

// `stream`, when it was made, read `size` bytes at a time to its end.
inline std::expected<std::string, IoError> read_all(
    std::expected<std::unique_ptr<ByteStream>, IoError> stream, std::size_t size = 4096) {
  if (!stream) return std::unexpected(std::move(stream.error()));
  std::string all;
  std::string buffer(size, '\0');
  for (;;) {
    auto got = (*stream)->read(buffer);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return all;
    if (*got > size) return std::unexpected(IoError::custom(ErrorKind::Other, "overran"));
    all.append(buffer.data(), *got);
  }
}

// The offset that `text` names after "compressed byte: ", replaced there by
// N; 0 when it names none.
inline std::uint64_t take_offset(std::string& text) {
  constexpr std::string_view kLabel = "compressed byte: ";
  const std::size_t label = text.find(kLabel);
  if (label == std::string::npos) return 0;
  const std::size_t from = label + kLabel.size();
  std::size_t to = from;
  std::uint64_t offset = 0;
  for (; to < text.size() && text[to] >= '0' && text[to] <= '9'; ++to) {
    offset = offset * 10 + static_cast<std::uint64_t>(text[to] - '0');
  }
  text.replace(from, to - from, "N");
  return offset;
}

// `compressed` read through decompressing_stream() as `format`, handed over
// `piece` bytes at a time and read `size` bytes at a time, to its end.
inline std::expected<std::string, IoError> decompress(Format format, std::string compressed,
                                                      std::size_t piece = SIZE_MAX,
                                                      std::size_t size = 4096) {
  return read_all(
      decompressing_stream(format, std::make_unique<PiecedStream>(std::move(compressed), piece)),
      size);
}

// `size` bytes of lines of random lowercase letters, the same for a `seed`:
// they shrink to about two thirds when compressed, so inputs of a few hundred
// KiB span many chunks of the readers.
inline std::string random_text(std::size_t size, std::uint64_t seed = 1) {
  std::string text;
  text.reserve(size);
  std::uint64_t x = seed * 0x9E3779B97F4A7C15u + 1;
  while (text.size() < size) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    text.push_back(x % 40 == 0 ? '\n' : static_cast<char>('a' + x % 26));
  }
  return text;
}

// One gzip member of `data` made by zlib; with `bgzf`, its header carries the
// extra field "BC" of BGZF blocks, which gives the block's size less one.
inline std::string gzip_member(std::string_view data, bool bgzf = false) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  gz_header header{};
  unsigned char extra[6] = {'B', 'C', 2, 0, 0, 0};
  if (bgzf) {
    header.extra = extra;
    header.extra_len = sizeof extra;
    header.os = 255;
    deflateSetHeader(&z, &header);
  }
  std::string out(deflateBound(&z, data.size()) + (bgzf ? 64 : 0), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return {};
  if (bgzf) {
    // BSIZE, at bytes 16 and 17 after the 12 bytes of header and "BC" 2 0.
    out[16] = static_cast<char>((out.size() - 1) & 0xff);
    out[17] = static_cast<char>((out.size() - 1) >> 8);
  }
  return out;
}

}  // namespace tavrel::testing
