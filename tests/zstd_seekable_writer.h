// Writes zstd frames and zstd seekable files for the tests with libzstd: each
// text its own frame, then the seek table as a skippable frame of entries
// and a footer, with the offsets of its parts so that tests can spoil them.
#pragma once

#include <zstd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::testing {

// Appends `value` as 4 bytes, least significant first.
inline void put_32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Writes `value` as 4 bytes, least significant first, at `offset` of `bytes`.
inline void set_32(std::string& bytes, std::size_t offset, std::uint32_t value) {
  std::string le;
  put_32(le, value);
  bytes.replace(offset, 4, le);
}

// One zstd frame of `text`, at level 3, with its content checksum when
// `checksum`; empty when libzstd fails.
inline std::string zstd_frame(std::string_view text, bool checksum = true) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  std::string out(ZSTD_compressBound(text.size()), '\0');
  const std::size_t n = ZSTD_compress2(cctx, out.data(), out.size(), text.data(), text.size());
  ZSTD_freeCCtx(cctx);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

// A skippable frame of `content`, with the magic number 0x184D2A50 + `variant`.
inline std::string skippable_frame(std::string_view content, unsigned variant = 0) {
  std::string out;
  put_32(out, 0x184D2A50 + variant);
  put_32(out, static_cast<std::uint32_t>(content.size()));
  out += content;
  return out;
}

// The low 32 bits of the XXH64 of `text`: the content checksum libzstd writes
// as a frame's last 4 bytes.
inline std::uint32_t content_checksum(std::string_view text) {
  const std::string frame = zstd_frame(text, true);
  const auto* p = reinterpret_cast<const unsigned char*>(frame.data() + frame.size() - 4);
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}

struct SeekableOptions {
  bool table_checksums = true;  // the table gives each frame's checksum
  bool frame_checksums = true;  // each frame carries its own
};

// A seekable file and where its parts are.
struct SeekableFile {
  std::string bytes;
  std::vector<std::uint64_t> frame_at;  // each frame's offset
  std::uint64_t table_at = 0;           // the skippable frame of the table
  std::uint64_t entry_size = 0;         // 12 with checksums, else 8
  // The offset of field `field` (0 compressed size, 1 decompressed size, 2
  // checksum) of the entry of frame `frame`.
  std::uint64_t entry(std::size_t frame, std::size_t field) const {
    return table_at + 8 + frame * entry_size + field * 4;
  }
  std::uint64_t footer_at() const { return bytes.size() - 9; }
};

// `texts` as a seekable file, one frame each.
inline SeekableFile zstd_seekable(const std::vector<std::string>& texts,
                                  SeekableOptions options = {}) {
  SeekableFile file;
  std::string entries;
  for (const std::string& text : texts) {
    const std::string frame = zstd_frame(text, options.frame_checksums);
    file.frame_at.push_back(file.bytes.size());
    file.bytes += frame;
    put_32(entries, static_cast<std::uint32_t>(frame.size()));
    put_32(entries, static_cast<std::uint32_t>(text.size()));
    if (options.table_checksums) put_32(entries, content_checksum(text));
  }
  file.table_at = file.bytes.size();
  file.entry_size = options.table_checksums ? 12 : 8;
  put_32(entries, static_cast<std::uint32_t>(texts.size()));
  entries.push_back(options.table_checksums ? '\x80' : '\0');
  put_32(entries, 0x8F92EAB1);
  file.bytes += skippable_frame(entries, 0xE);
  return file;
}

}  // namespace tavrel::testing
