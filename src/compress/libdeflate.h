// libdeflate's functions as the BGZF blocks read at random call them, through
// a table loaded at the first BGZF file (codec_library.h).
#pragma once

#include <libdeflate.h>

#include <expected>

#include "src/compress/compressed.h"
#include "tavrel/io_error.h"

namespace tavrel::compress {

// The functions of libdeflate that tavrel-sample calls, by their names less
// "libdeflate_".
struct Libdeflate {
  decltype(&libdeflate_alloc_decompressor) alloc_decompressor;
  decltype(&libdeflate_free_decompressor) free_decompressor;
  decltype(&libdeflate_deflate_decompress_ex) deflate_decompress_ex;
  decltype(&libdeflate_crc32) crc32;
};

// libdeflate (libdeflate.so.0), loaded on the first call and kept for the
// run. Fails with Other "FORMAT inputs need libdeflate (libdeflate.so.0),
// which cannot be loaded: WHY" (codec_not_loaded()), FORMAT that of `format`.
[[nodiscard]] std::expected<const Libdeflate*, IoError> libdeflate(Format format);

}  // namespace tavrel::compress
