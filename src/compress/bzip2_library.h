// libbz2's functions as the bzip2 streams call them, through a table loaded
// at the first bzip2 input (codec_library.h).
#pragma once

#include <bzlib.h>

#include <expected>

#include "src/compress/compressed.h"
#include "tavrel/io_error.h"

namespace tavrel::compress {

// The functions of libbz2 that tavrel-sample calls, by their names less "BZ2_".
struct Bzip2Library {
  decltype(&BZ2_bzDecompressInit) bzDecompressInit;
  decltype(&BZ2_bzDecompress) bzDecompress;
  decltype(&BZ2_bzDecompressEnd) bzDecompressEnd;
};

// libbz2 (libbz2.so.1.0), loaded on the first call and kept for the run.
// Fails with Other "FORMAT inputs need libbz2 (libbz2.so.1.0), which cannot
// be loaded: WHY" (codec_not_loaded()), FORMAT that of `format`.
[[nodiscard]] std::expected<const Bzip2Library*, IoError> bzip2_library(Format format);

}  // namespace tavrel::compress
