// libzstd's functions as the zstd streams and the zstd seekable files call
// them, through a table loaded at the first zstd input (codec_library.h).
#pragma once

#include <zstd.h>
#include <zstd_errors.h>

#include <expected>

#include "src/compress/compressed.h"
#include "tavrel/io_error.h"

namespace tavrel::compress {

// The functions of libzstd that tavrel-sample calls, by their names less "ZSTD_".
struct ZstdLibrary {
  decltype(&ZSTD_createDStream) createDStream;
  decltype(&ZSTD_freeDStream) freeDStream;
  decltype(&ZSTD_decompressStream) decompressStream;
  decltype(&ZSTD_createDCtx) createDCtx;
  decltype(&ZSTD_freeDCtx) freeDCtx;
  decltype(&ZSTD_decompressDCtx) decompressDCtx;
  decltype(&ZSTD_findFrameCompressedSize) findFrameCompressedSize;
  decltype(&ZSTD_isError) isError;
  decltype(&ZSTD_getErrorCode) getErrorCode;
  decltype(&ZSTD_getErrorName) getErrorName;
  decltype(&ZSTD_getErrorString) getErrorString;
};

// libzstd (libzstd.so.1), loaded on the first call and kept for the run.
// Fails with Other "FORMAT inputs need libzstd (libzstd.so.1), which cannot
// be loaded: WHY" (codec_not_loaded()), FORMAT that of `format`, the input
// that needs it.
[[nodiscard]] std::expected<const ZstdLibrary*, IoError> zstd_library(Format format);

}  // namespace tavrel::compress
