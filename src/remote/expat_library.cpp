// The loading of libexpat: dlopen of its soname at the first S3 document, each
// function the S3 code calls looked up by name.
#include "src/remote/expat_library.h"

#include <dlfcn.h>

#include <string>

#include "src/errors/messages.h"

namespace tavrel::remote {
namespace {

// The library, or why it cannot be had.
struct Loaded {
  ExpatLibrary library{};
  // Empty means every lookup succeeded; expat_library() decides by this alone.
  std::string failure;
};

Loaded load() {
  Loaded loaded;
  // RTLD_NOW resolves the library's own undefined symbols here, so a broken one fails now and not
  // in the middle of a parse. The handle stays open because the table's pointers lead into it.
  void* handle = ::dlopen("libexpat.so.1", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror() may return null, which a std::string cannot be assigned from.
    const char* why = ::dlerror();
    loaded.failure = why != nullptr ? why : "dlopen failed";
    return loaded;
  }
  ExpatLibrary& l = loaded.library;
  const char* missing = nullptr;
  // The cast takes its type from the table's field. After the first miss the other lookups are
  // skipped, so their fields stay null.
  auto need = [&](const char* name, auto* function) {
    if (missing != nullptr) return;
    void* symbol = ::dlsym(handle, name);
    if (symbol == nullptr) {
      missing = name;
    } else {
      *function = reinterpret_cast<std::remove_pointer_t<decltype(function)>>(symbol);
    }
  };
  need("XML_ParserCreate", &l.ParserCreate);
  need("XML_ParserFree", &l.ParserFree);
  need("XML_SetUserData", &l.SetUserData);
  need("XML_SetElementHandler", &l.SetElementHandler);
  need("XML_SetCharacterDataHandler", &l.SetCharacterDataHandler);
  need("XML_SetStartDoctypeDeclHandler", &l.SetStartDoctypeDeclHandler);
  need("XML_SetEntityDeclHandler", &l.SetEntityDeclHandler);
  need("XML_SetParamEntityParsing", &l.SetParamEntityParsing);
  need("XML_Parse", &l.Parse);
  need("XML_StopParser", &l.StopParser);
  need("XML_GetErrorCode", &l.GetErrorCode);
  need("XML_ErrorString", &l.ErrorString);
  need("XML_GetCurrentByteIndex", &l.GetCurrentByteIndex);
  need("XML_GetCurrentByteCount", &l.GetCurrentByteCount);
  // Without XML_StopParser, for example, this reads "it has no XML_StopParser".
  if (missing != nullptr) loaded.failure = std::string("it has no ") + missing;
  return loaded;
}

}  // namespace

std::expected<const ExpatLibrary*, IoError> expat_library() {
  // Initialised once, even with threads racing here; a failure is kept too, so later calls do not
  // try again.
  static const Loaded loaded = load();
  if (!loaded.failure.empty()) return std::unexpected(expat_not_loaded(loaded.failure));
  return &loaded.library;
}

}  // namespace tavrel::remote
