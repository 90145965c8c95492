// zlib's functions as the gzip streams (and, on Windows, the BGZF blocks)
// call them, through a table loaded at the first gzip input (codec_library.h).
#pragma once

#include <zlib.h>

#include <expected>

#include "src/compress/compressed.h"
#include "tavrel/io_error.h"

namespace tavrel::compress {

// The functions of zlib that tavrel-sample calls, by their own names
// (inflateInit2_ is what zlib's macro inflateInit2 calls).
struct ZlibLibrary {
  decltype(&::inflateInit2_) inflateInit2_;
  decltype(&::inflate) inflate;
  decltype(&::inflateReset) inflateReset;
  decltype(&::inflateEnd) inflateEnd;
  decltype(&::zError) zError;
  decltype(&::crc32) crc32;

  // zlib's inflateInit2(), which gives the library the version and the size
  // of z_stream that this code was compiled against.
  int inflate_init2(z_stream* stream, int window_bits) const {
    return inflateInit2_(stream, window_bits, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
  }
};

// zlib (libz.so.1), loaded on the first call and kept for the run. Fails with
// Other "FORMAT inputs need zlib (libz.so.1), which cannot be loaded: WHY"
// (codec_not_loaded()), FORMAT that of `format`.
[[nodiscard]] std::expected<const ZlibLibrary*, IoError> zlib_library(Format format);

}  // namespace tavrel::compress
