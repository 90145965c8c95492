// The table of libzstd's functions, filled once: loaded from libzstd.so.1,
// or linked in (codec_library.h).
#include "src/compress/zstd_library.h"

#include <utility>

#include "src/compress/codec_library.h"
#include "src/errors/messages.h"

namespace tavrel::compress {
namespace {

// Gives every caller the same table of libzstd's functions, which the first call has load_codec
// fill through bind and later calls reuse.
constexpr CodecLibraryName kLibzstd{"libzstd", "libzstd.so.1"};

// A field added to ZstdLibrary needs its own line here, or nothing in this function sets it.
void bind(CodecLoader& loader, ZstdLibrary& l) {
  loader.bind(&l.createDStream, TAVREL_CODEC_FUNCTION(ZSTD_createDStream));
  loader.bind(&l.freeDStream, TAVREL_CODEC_FUNCTION(ZSTD_freeDStream));
  loader.bind(&l.decompressStream, TAVREL_CODEC_FUNCTION(ZSTD_decompressStream));
  loader.bind(&l.createDCtx, TAVREL_CODEC_FUNCTION(ZSTD_createDCtx));
  loader.bind(&l.freeDCtx, TAVREL_CODEC_FUNCTION(ZSTD_freeDCtx));
  loader.bind(&l.decompressDCtx, TAVREL_CODEC_FUNCTION(ZSTD_decompressDCtx));
  loader.bind(&l.findFrameCompressedSize, TAVREL_CODEC_FUNCTION(ZSTD_findFrameCompressedSize));
  loader.bind(&l.isError, TAVREL_CODEC_FUNCTION(ZSTD_isError));
  loader.bind(&l.getErrorCode, TAVREL_CODEC_FUNCTION(ZSTD_getErrorCode));
  loader.bind(&l.getErrorName, TAVREL_CODEC_FUNCTION(ZSTD_getErrorName));
  loader.bind(&l.getErrorString, TAVREL_CODEC_FUNCTION(ZSTD_getErrorString));
}

}  // namespace

std::expected<const ZstdLibrary*, IoError> zstd_library(Format format) {
  // Initialized once, even when threads arrive together; a failed load is kept too, so later calls
  // report it without trying again.
  static const LoadedCodec<ZstdLibrary> loaded = load_codec(kLibzstd.soname, &bind);
  if (!loaded.failure.empty()) {
    // Built on each call from the kept failure, so the error names this caller's format, not that
    // of the first.
    return std::unexpected(
        codec_not_loaded(format_name(format), kLibzstd.library, kLibzstd.soname, loaded.failure));
  }
  // Points into the static above, so callers must not free it.
  return &loaded.table;
}

}  // namespace tavrel::compress
