// The codecs linked into the command (the portable and Windows builds): there
// is nothing to open, and every function comes from the linker.
#include "src/compress/codec_library.h"

namespace tavrel::compress {

CodecLoader::CodecLoader(const char*) {}

void* CodecLoader::find(const char*) const { return nullptr; }

}  // namespace tavrel::compress
