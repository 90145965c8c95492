// The codecs' libraries opened with dlopen at their first use, and their
// functions looked up by name: the build that links them dynamically.
#include <dlfcn.h>

#include "src/compress/codec_library.h"

namespace tavrel::compress {

CodecLoader::CodecLoader(const char* soname) {
  handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = ::dlerror();
    failure_ = why != nullptr ? why : "dlopen failed";
  }
}

void* CodecLoader::find(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace tavrel::compress
