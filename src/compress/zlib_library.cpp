// The table of zlib's functions, filled once: loaded from libz.so.1, or
// linked in (codec_library.h; the Windows build links zlib).
#include "src/compress/zlib_library.h"

#include "src/compress/codec_library.h"
#include "src/errors/messages.h"

namespace tavrel::compress {
namespace {

constexpr CodecLibraryName kZlib{"zlib", "libz.so.1"};

void bind(CodecLoader& loader, ZlibLibrary& l) {
  loader.bind(&l.inflateInit2_, TAVREL_CODEC_FUNCTION(inflateInit2_));
  loader.bind(&l.inflate, TAVREL_CODEC_FUNCTION(inflate));
  loader.bind(&l.inflateReset, TAVREL_CODEC_FUNCTION(inflateReset));
  loader.bind(&l.inflateEnd, TAVREL_CODEC_FUNCTION(inflateEnd));
  loader.bind(&l.zError, TAVREL_CODEC_FUNCTION(zError));
  loader.bind(&l.crc32, TAVREL_CODEC_FUNCTION(crc32));
}

}  // namespace

std::expected<const ZlibLibrary*, IoError> zlib_library(Format format) {
  static const LoadedCodec<ZlibLibrary> loaded = load_codec(kZlib.soname, &bind);
  if (!loaded.failure.empty()) {
    return std::unexpected(
        codec_not_loaded(format_name(format), kZlib.library, kZlib.soname, loaded.failure));
  }
  return &loaded.table;
}

}  // namespace tavrel::compress
