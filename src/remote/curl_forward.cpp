// The libcurl functions that the S3 code (s3.cpp) calls, defined in
// tavrel-sample itself and forwarded to the libcurl that curl_library() loads
// at the first URL: so that tavrel-sample links no libcurl, whose libraries
// would cost every run their loading. The tests of s3.cpp link libcurl itself.
#define CURL_DISABLE_TYPECHECK
#include <cstdarg>

#include "src/remote/curl_library.h"

namespace {

// The loaded library, or null where it cannot be loaded (then no easy handle
// was ever made, and only the calls that need none can come).
const tavrel::CurlLibrary* library() {
  auto loaded = tavrel::curl_library();
  return loaded ? *loaded : nullptr;
}

// The one argument after `option`: a long, a pointer (a function's too) or a
// curl_off_t, which the x86-64 and arm64 calling conventions pass alike, in
// one 64-bit integer register or stack slot, so it is read and passed on as a
// pointer.
#define TAVREL_NEXT_ARGUMENT(last, into) \
  va_list arguments;                     \
  va_start(arguments, last);             \
  void* into = va_arg(arguments, void*); \
  va_end(arguments)

}  // namespace

// CURLoption and CURLINFO are enums of int, which va_start takes as they are
// on every ABI; clang warns of the promotion all the same.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" {

CURL* curl_easy_init() {
  const tavrel::CurlLibrary* l = library();
  return l != nullptr ? l->easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* easy) {
  if (easy != nullptr) library()->easy_cleanup(easy);
}

void curl_easy_reset(CURL* easy) { library()->easy_reset(easy); }

CURLcode curl_easy_perform(CURL* easy) { return library()->easy_perform(easy); }

CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
  TAVREL_NEXT_ARGUMENT(option, value);
  return library()->easy_setopt(easy, option, value);
}

CURLcode curl_easy_getinfo(CURL* easy, CURLINFO info, ...) {
  TAVREL_NEXT_ARGUMENT(info, into);
  return library()->easy_getinfo(easy, info, into);
}

const char* curl_easy_strerror(CURLcode code) {
  const tavrel::CurlLibrary* l = library();
  return l != nullptr ? l->easy_strerror(code) : "libcurl cannot be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const tavrel::CurlLibrary* l = library();
  return l != nullptr ? l->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (list != nullptr) library()->slist_free_all(list);
}

}  // extern "C"
