// Writes a zstd seekable file for bench/run: the input cut into frames of
// FRAME bytes (the last one shorter), each compressed on its own by
// ZSTD_compress, then the seek table as a skippable frame: its magic
// 0x184D2A5E and length 8 * N + 9 (u32 LE each), for every frame its
// compressed and decompressed sizes (u32 LE each, no checksums), and the
// footer: the frame count (u32 LE), the descriptor (one byte, 0) and the
// seekable magic 0x8F92EAB1 (u32 LE).
// Usage: tavrel_bench_zstd_seekable IN OUT [FRAME [LEVEL]]; FRAME in bytes, or
// with K or M (default 64K); LEVEL zstd's (default 3). OUT is written as
// OUT.new and renamed when whole.
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::uint64_t parse_size(const char* text) {
  char* end = nullptr;
  std::uint64_t value = std::strtoull(text, &end, 10);
  if (*end == 'K') value <<= 10, ++end;
  else if (*end == 'M') value <<= 20, ++end;
  if (*end != '\0' || value == 0 || value > (std::uint64_t{1} << 30)) {
    std::fprintf(stderr, "tavrel_bench_zstd_seekable: bad frame size %s\n", text);
    std::exit(2);
  }
  return value;
}

void put32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

[[noreturn]] void fail(const char* what, const std::string& name) {
  std::fprintf(stderr, "tavrel_bench_zstd_seekable: %s %s\n", what, name.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: tavrel_bench_zstd_seekable IN OUT [FRAME [LEVEL]]\n");
    return 2;
  }
  const std::string in_name = argv[1];
  const std::string out_name = argv[2];
  const std::string temp_name = out_name + ".new";
  const std::uint64_t frame = argc > 3 ? parse_size(argv[3]) : std::uint64_t{64} << 10;
  const int level = argc > 4 ? std::atoi(argv[4]) : 3;

  std::FILE* in = std::fopen(in_name.c_str(), "rb");
  if (in == nullptr) fail("cannot open", in_name);
  std::FILE* out = std::fopen(temp_name.c_str(), "wb");
  if (out == nullptr) fail("cannot create", temp_name);
  ZSTD_CCtx* zstd = ZSTD_createCCtx();
  if (zstd == nullptr) fail("no memory for", in_name);

  std::vector<char> plain(frame);
  std::vector<char> packed(ZSTD_compressBound(frame));
  std::string table;
  std::uint32_t frames = 0;
  for (;;) {
    std::size_t got = std::fread(plain.data(), 1, plain.size(), in);
    if (got == 0) break;
    std::size_t size = ZSTD_compressCCtx(zstd, packed.data(), packed.size(), plain.data(), got, level);
    if (ZSTD_isError(size)) fail(ZSTD_getErrorName(size), in_name);
    if (std::fwrite(packed.data(), 1, size, out) != size) fail("cannot write", temp_name);
    put32(table, static_cast<std::uint32_t>(size));
    put32(table, static_cast<std::uint32_t>(got));
    ++frames;
    if (got < plain.size()) break;
  }
  if (std::ferror(in)) fail("cannot read", in_name);

  std::string skippable;
  put32(skippable, 0x184D2A5E);
  put32(skippable, static_cast<std::uint32_t>(table.size() + 9));
  skippable += table;
  put32(skippable, frames);
  skippable.push_back('\0');
  put32(skippable, 0x8F92EAB1);
  if (std::fwrite(skippable.data(), 1, skippable.size(), out) != skippable.size() ||
      std::fclose(out) != 0)
    fail("cannot write", temp_name);
  std::fclose(in);
  ZSTD_freeCCtx(zstd);
  if (std::rename(temp_name.c_str(), out_name.c_str()) != 0) fail("cannot rename to", out_name);
  return 0;
}
