// liblzma's functions as the xz streams call them, through a table loaded at
// the first xz input (codec_library.h).
#pragma once

#include <lzma.h>

#include <expected>

#include "src/compress/compressed.h"
#include "tavrel/io_error.h"

namespace tavrel::compress {

// The functions of liblzma that tavrel-sample calls, by their names less "lzma_".
struct LzmaLibrary {
  decltype(&lzma_stream_decoder) stream_decoder;
  decltype(&lzma_code) code;
  decltype(&lzma_end) end;
};

// liblzma (liblzma.so.5), loaded on the first call and kept for the run.
// Fails with Other "FORMAT inputs need liblzma (liblzma.so.5), which cannot
// be loaded: WHY" (codec_not_loaded()), FORMAT that of `format`.
[[nodiscard]] std::expected<const LzmaLibrary*, IoError> lzma_library(Format format);

}  // namespace tavrel::compress
