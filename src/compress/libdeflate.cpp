// The table of libdeflate's functions, filled once: loaded from
// libdeflate.so.0, or linked in (codec_library.h).
#include "src/compress/libdeflate.h"

#include "src/compress/codec_library.h"
#include "src/errors/messages.h"

namespace tavrel::compress {
namespace {

// Resolves libdeflate's functions into one shared table: bind() pairs each field with its
// function, load_codec() is given it together with the library's name, and libdeflate() hands out
// the table or the reason it could not be loaded.
constexpr CodecLibraryName kLibdeflate{"libdeflate", "libdeflate.so.0"};

void bind(CodecLoader& loader, Libdeflate& l) {
  loader.bind(&l.alloc_decompressor, TAVREL_CODEC_FUNCTION(libdeflate_alloc_decompressor));
  loader.bind(&l.free_decompressor, TAVREL_CODEC_FUNCTION(libdeflate_free_decompressor));
  loader.bind(&l.deflate_decompress_ex, TAVREL_CODEC_FUNCTION(libdeflate_deflate_decompress_ex));
  loader.bind(&l.crc32, TAVREL_CODEC_FUNCTION(libdeflate_crc32));
}

}  // namespace

std::expected<const Libdeflate*, IoError> libdeflate(Format format) {
  // Initialised once, even when threads make the first call together. A failure is kept too: later
  // calls report it again, each with its own format's name.
  static const LoadedCodec<Libdeflate> loaded = load_codec(kLibdeflate.soname, &bind);
  if (!loaded.failure.empty()) {
    return std::unexpected(codec_not_loaded(format_name(format), kLibdeflate.library,
                                            kLibdeflate.soname, loaded.failure));
  }
  return &loaded.table;
}

}  // namespace tavrel::compress
