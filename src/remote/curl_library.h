// libcurl loaded when the first URL needs it, not when tavrel-sample starts:
// linked at start, its libraries (TLS, LDAP, SSH...) cost every run some 9 ms
// to load, a run without URLs too. Its functions are reached through a table.
#pragma once

#include <curl/curl.h>

#include <expected>

#include "tavrel/io_error.h"

namespace tavrel {

// The functions of libcurl that the client and the S3 code call, by their
// names less "curl_".
struct CurlLibrary {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_reset) easy_reset;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_setopt) multi_setopt;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_share_init) share_init;
  decltype(&curl_share_setopt) share_setopt;
  decltype(&curl_share_cleanup) share_cleanup;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_getdate) getdate;
};

// libcurl (libcurl.so.4), loaded and initialised on the first call and kept
// for the rest of the run. Fails with Other "Remote inputs need libcurl
// (libcurl.so.4), which cannot be loaded: WHY" where it is missing or lacks
// a function (curl_multi_poll came with 7.66).
[[nodiscard]] std::expected<const CurlLibrary*, IoError> curl_library();

// The kind of error a transfer that failed with `code` is: TimedOut,
// NotFound (a host or proxy not resolved), ConnectionRefused,
// ConnectionReset (a send or receive failed, or nothing came), UnexpectedEof
// (a body cut short), else Other.
[[nodiscard]] ErrorKind curl_error_kind(CURLcode code);

}  // namespace tavrel
