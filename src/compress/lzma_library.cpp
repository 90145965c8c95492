// The table of liblzma's functions, filled once: loaded from liblzma.so.5, or
// linked in (codec_library.h).
#include "src/compress/lzma_library.h"

#include "src/compress/codec_library.h"
#include "src/errors/messages.h"

namespace tavrel::compress {
namespace {

// Fills a table of liblzma entry points: load_codec() is handed bind(), which sets one member per
// function, and lzma_library() returns that table or turns the load's failure text into an error.
constexpr CodecLibraryName kLiblzma{"liblzma", "liblzma.so.5"};

void bind(CodecLoader& loader, LzmaLibrary& l) {
  loader.bind(&l.stream_decoder, TAVREL_CODEC_FUNCTION(lzma_stream_decoder));
  loader.bind(&l.code, TAVREL_CODEC_FUNCTION(lzma_code));
  loader.bind(&l.end, TAVREL_CODEC_FUNCTION(lzma_end));
}

}  // namespace

std::expected<const LzmaLibrary*, IoError> lzma_library(Format format) {
  // Initialised once, even when several threads call first together; a failure is kept as well, so
  // later calls report it without another load.
  static const LoadedCodec<LzmaLibrary> loaded = load_codec(kLiblzma.soname, &bind);
  if (!loaded.failure.empty()) {
    return std::unexpected(
        codec_not_loaded(format_name(format), kLiblzma.library, kLiblzma.soname, loaded.failure));
  }
  return &loaded.table;
}

}  // namespace tavrel::compress
