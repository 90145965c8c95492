// The table of libbz2's functions, filled once: loaded from libbz2.so.1.0, or
// linked in (codec_library.h).
#include "src/compress/bzip2_library.h"

#include "src/compress/codec_library.h"
#include "src/errors/messages.h"

namespace tavrel::compress {
namespace {

constexpr CodecLibraryName kLibbz2{"libbz2", "libbz2.so.1.0"};

// Once one name is missing the loader skips the later binds, so the failure names the first
// function not found.
void bind(CodecLoader& loader, Bzip2Library& l) {
  loader.bind(&l.bzDecompressInit, TAVREL_CODEC_FUNCTION(BZ2_bzDecompressInit));
  loader.bind(&l.bzDecompress, TAVREL_CODEC_FUNCTION(BZ2_bzDecompress));
  loader.bind(&l.bzDecompressEnd, TAVREL_CODEC_FUNCTION(BZ2_bzDecompressEnd));
}

}  // namespace

std::expected<const Bzip2Library*, IoError> bzip2_library(Format format) {
  // Initialized once even when threads race here; a failure is kept too, so later calls report it
  // again without another load.
  static const LoadedCodec<Bzip2Library> loaded = load_codec(kLibbz2.soname, &bind);
  if (!loaded.failure.empty()) {
    return std::unexpected(
        codec_not_loaded(format_name(format), kLibbz2.library, kLibbz2.soname, loaded.failure));
  }
  // Points into the static above, so callers share one table and must not free it.
  return &loaded.table;
}

}  // namespace tavrel::compress
