// The loading of libcurl: dlopen of its soname on the first URL, each function
// the client calls looked up by name, and curl_global_init made once.
#include "src/remote/curl_library.h"

#include <dlfcn.h>

#include <string>

#include "src/errors/messages.h"

namespace tavrel {
namespace {

// The library, or why it cannot be had.
struct Loaded {
  // Value-initialised, so a function that was not looked up stays null.
  CurlLibrary library{};
  // Empty only when every function was found and curl_global_init succeeded; curl_library() goes
  // by this alone.
  std::string failure;
};

// Sets `*function` to the symbol `name` of `handle`; false where it lacks it.
template <typename F>
bool find(void* handle, const char* name, F* function) {
  // dlsym checks no signature: F comes from the table's field, whose type is taken from curl.h.
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) return false;
  *function = reinterpret_cast<F>(symbol);
  return true;
}

Loaded load() {
  Loaded loaded;
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call, and RTLD_LOCAL keeps
  // libcurl's names from objects loaded afterwards. The handle stays open because the table points
  // into the library.
  void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror() may return null, which a std::string cannot be assigned from.
    const char* why = ::dlerror();
    loaded.failure = why != nullptr ? why : "dlopen failed";
    return loaded;
  }
  CurlLibrary& l = loaded.library;
  const char* missing = nullptr;
  auto need = [&](const char* name, auto* function) {
    // Only the first missing name is kept, and later lookups are skipped: without curl_multi_poll,
    // multi_info_read to getdate stay null and the failure reads "it has no curl_multi_poll".
    if (missing == nullptr && !find(handle, name, function)) missing = name;
  };
  need("curl_global_init", &l.global_init);
  need("curl_easy_init", &l.easy_init);
  need("curl_easy_setopt", &l.easy_setopt);
  need("curl_easy_getinfo", &l.easy_getinfo);
  need("curl_easy_cleanup", &l.easy_cleanup);
  need("curl_easy_reset", &l.easy_reset);
  need("curl_easy_perform", &l.easy_perform);
  need("curl_easy_strerror", &l.easy_strerror);
  need("curl_multi_init", &l.multi_init);
  need("curl_multi_setopt", &l.multi_setopt);
  need("curl_multi_add_handle", &l.multi_add_handle);
  need("curl_multi_remove_handle", &l.multi_remove_handle);
  need("curl_multi_perform", &l.multi_perform);
  need("curl_multi_poll", &l.multi_poll);
  need("curl_multi_info_read", &l.multi_info_read);
  need("curl_multi_cleanup", &l.multi_cleanup);
  need("curl_share_init", &l.share_init);
  need("curl_share_setopt", &l.share_setopt);
  need("curl_share_cleanup", &l.share_cleanup);
  need("curl_slist_append", &l.slist_append);
  need("curl_slist_free_all", &l.slist_free_all);
  need("curl_getdate", &l.getdate);
  // Tested before global_init is called, since that pointer may itself be null.
  if (missing != nullptr) {
    loaded.failure = std::string("it has no ") + missing;
  } else if (l.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    loaded.failure = "curl_global_init failed";
  }
  return loaded;
}

}  // namespace

std::expected<const CurlLibrary*, IoError> curl_library() {
  // Initialised once even when threads race to the first call; a failure is kept too, so later
  // calls report it without trying again.
  static const Loaded loaded = load();
  if (!loaded.failure.empty()) return std::unexpected(curl_not_loaded(loaded.failure));
  return &loaded.library;
}

ErrorKind curl_error_kind(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::TimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ErrorKind::NotFound;
    case CURLE_COULDNT_CONNECT:
      return ErrorKind::ConnectionRefused;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
      return ErrorKind::ConnectionReset;
    case CURLE_PARTIAL_FILE:
      return ErrorKind::UnexpectedEof;
    default:
      // Also reached by CURLE_OK, so call this only for a failed transfer.
      return ErrorKind::Other;
  }
}

}  // namespace tavrel
