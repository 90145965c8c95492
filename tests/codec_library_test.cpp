// The loading of a codec's library at its first use: a library opened by its
// soname and its functions found by name, or the loader's words for the first
// thing missing, which the codec's error then quotes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/compress/codec_library.h"

namespace tavrel::compress {
namespace {

using Function = int (*)();

TEST(CodecLoaderTest, SaysWhatTheLibraryLacks) {
  if (kCodecsLinked) GTEST_SKIP() << "this build links the codecs in";
  struct Case {
    const char* soname;
    std::vector<const char*> functions;  // bound in this order
    std::string failure;                 // empty: every function was found
  };
  const Case cases[] = {
      {"libz.so.1", {"inflate", "inflateEnd"}, ""},
      {"libz.so.1", {"inflate", "ZSTD_decompressStream"}, "it has no ZSTD_decompressStream"},
      // The first function missing is the one named.
      {"libz.so.1", {"lzma_code", "inflate", "BZ2_bzDecompress"}, "it has no lzma_code"},
      {"libtavrel-no-such-codec.so.0",
       {"inflate"},
       "libtavrel-no-such-codec.so.0: cannot open shared object file: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.soname + std::string(" ") + c.functions.back());
    CodecLoader loader(c.soname);
    std::vector<Function> slots(c.functions.size(), nullptr);
    for (std::size_t i = 0; i < c.functions.size(); ++i) {
      loader.bind(&slots[i], c.functions[i], nullptr);
    }
    EXPECT_EQ(loader.failure(), c.failure);
    if (c.failure.empty()) {
      for (Function slot : slots) EXPECT_NE(slot, nullptr);
    }
  }
}

}  // namespace
}  // namespace tavrel::compress
