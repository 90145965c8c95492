// The codecs' libraries reached through a table of their functions each: where
// tavrel-sample links them dynamically, a library is loaded at its first use,
// so that a run without compressed inputs loads none; the static builds
// (portable, Windows) fill the tables with the functions linked in.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

namespace tavrel::compress {

// The name of a codec's function and, where the build links the codecs
// (TAVREL_CODECS_LINKED), its address; elsewhere nothing of ours names the
// function to the linker, and it is looked up by that name.
#if TAVREL_CODECS_LINKED
inline constexpr bool kCodecsLinked = true;
#define TAVREL_CODEC_FUNCTION(function) #function, &::function
#else
inline constexpr bool kCodecsLinked = false;
#define TAVREL_CODEC_FUNCTION(function) #function, nullptr
#endif

// A codec's library: what it is called in errors ("libzstd") and its soname.
struct CodecLibraryName {
  std::string_view library;
  const char* soname;
};

// The filling of one table: the library opened (where the build loads it)
// and each function found, or the first reason why not. Not thread-safe; each
// table is filled once, by the static that keeps it.
class CodecLoader {
 public:
  // Opens `soname` where the build loads the codecs; the library stays for
  // the rest of the run.
  explicit CodecLoader(const char* soname);

  // Sets `*slot` to `linked`, or to the function `name` of the library;
  // where that is missing, failure() says so and `*slot` is left as it is.
  template <typename F>
  void bind(F* slot, const char* name, std::type_identity_t<F> linked) {
    if constexpr (kCodecsLinked) {
      (void)name;
      *slot = linked;
    } else {
      (void)linked;
      if (!failure_.empty()) return;
      void* symbol = find(name);
      if (symbol == nullptr) {
        failure_ = std::string("it has no ") + name;
      } else {
        *slot = reinterpret_cast<F>(symbol);
      }
    }
  }

  // Empty when the library opened and had every function bound, else the
  // loader's words for what went wrong.
  [[nodiscard]] const std::string& failure() const { return failure_; }

 private:
  // The library's symbol `name`, or null.
  void* find(const char* name) const;

  void* handle_ = nullptr;
  std::string failure_;
};

// A table of type Table, filled once, or the reason it could not be.
template <typename Table>
struct LoadedCodec {
  Table table{};
  std::string failure;
};

// Fills a Table from the library `soname` by `bind(loader, table)`.
template <typename Table>
LoadedCodec<Table> load_codec(const char* soname, void (*bind)(CodecLoader&, Table&)) {
  LoadedCodec<Table> loaded;
  CodecLoader loader(soname);
  if (loader.failure().empty()) bind(loader, loaded.table);
  loaded.failure = loader.failure();
  return loaded;
}

}  // namespace tavrel::compress
