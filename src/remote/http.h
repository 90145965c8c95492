// Requests over HTTP(S) through libcurl: the first request of a remote file,
// which finds its length and validator, later ranges of it fetched several at
// once over one multi handle, each checked against that validator, and the
// GET of a small document whole (an S3 listing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel/file.h"
#include "tavrel/inputs.h"
#include "tavrel/io_error.h"

using CURL = void;
struct curl_slist;

namespace tavrel {

// Prepares each request of one source of remote files: plain HTTP adds the
// user's headers; a signing source signs the request. Called once for every
// request (every retry too), after the client has set the request's URL and
// range.
class RequestHook {
 public:
  // Sets options on `easy` and appends to `*headers` (a libcurl list the
  // client sends and frees). A failure fails the request with that error.
  [[nodiscard]] virtual std::expected<void, IoError> prepare(CURL* easy, curl_slist** headers) = 0;

  // What the error of a request refused with 401 or 403 adds at its end
  // (whose credentials were refused), or nothing.
  [[nodiscard]] virtual std::string refusal_note() const { return {}; }

 protected:
  ~RequestHook() = default;
};

// The headers the user asked for, and a bearer token: the hook of plain HTTP.
class HeaderHook final : public RequestHook {
 public:
  // `headers` are "NAME: VALUE" lines; `bearer_token`, when not empty, is
  // sent as "Authorization: Bearer TOKEN".
  HeaderHook(const std::vector<std::string>& headers, const std::string& bearer_token);
  std::expected<void, IoError> prepare(CURL* easy, curl_slist** headers) override;

 private:
  std::vector<std::string> headers_;
};

// A remote file as its first response described it.
struct RemoteObject {
  std::string url;    // where requests go: the address after the first redirects
  std::string shown;  // the address as given, as messages show it (shown_url())
  // The origin (scheme://host:port, origin_of()) of the address as given: the
  // hook prepares only the requests that go there, so that credentials, added
  // headers and signatures never follow a redirect to another origin.
  std::string origin;
  std::uint64_t length = 0;
  // The validator later requests are made on: a strong ETag (If-Match), else
  // Last-Modified (If-Unmodified-Since); empty when the server gave neither.
  std::string etag;
  std::string last_modified;
  // When it was last modified, in seconds since 1970, from its Last-Modified
  // header (kept with an ETag too); nothing without one.
  std::optional<std::int64_t> modified;
  RequestHook* hook = nullptr;  // prepares each request; outlives the object
};

// One range of a remote file to fetch: [from, to), into `out` (to - from
// bytes), or handed to `pieces` as it arrives when that is set.
struct RangeFetch {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::span<char> out;
  RandomAccessFile::Pieces* pieces = nullptr;
  // After fetch(): the bytes delivered into the front of `out`, fewer than
  // asked only where the server sent a shorter range; or the error.
  std::expected<std::size_t, IoError> result = 0;
};

// One first request of HttpClient::first_each(): the file at `url` (shown as
// `shown`), prepared by `hook`, asked for its bytes [0, bytes). After it, the
// file as its answer described it, or the error, and its bytes in `head`.
struct FirstFetch {
  std::string url = {};
  std::string shown = {};
  RequestHook* hook = nullptr;
  std::size_t bytes = 0;
  std::expected<RemoteObject, IoError> object = RemoteObject{};
  std::string head = {};
};

// How the client times out and how many requests it keeps in flight.
struct HttpSettings {
  long connect_timeout_seconds = 30;
  // A transfer that moves less than low_speed_bytes a second for
  // low_speed_seconds fails; and one that lasts longer than low_speed_seconds
  // for each MiB asked for, and low_speed_seconds more, fails too (its
  // deadline: a transfer that keeps above the rate yet never ends).
  long low_speed_seconds = 60;
  long low_speed_bytes = 1024;
  std::size_t most_in_flight = 64;
  // The pause before the second try of a request; doubled before the third.
  long retry_pause_ms = 250;
  // The longest pause a Retry-After of a 429 or a 503 is honoured with: a
  // server asking for more is asked again after this long.
  long most_retry_after_ms = 30'000;
};

// The settings of `environment`: TAVREL_HTTP_TIMEOUT (seconds: the
// connect timeout, the time over which the rate of a transfer is measured,
// and the deadline's unit) and TAVREL_HTTP_CONCURRENCY (requests in flight, 1
// to 256); unset or malformed values keep the defaults.
[[nodiscard]] HttpSettings http_settings_from(const Environment& environment);

// The whole answer to a GET of a small document: its status and body, or
// with `cut` a body longer than the most asked for (the transfer stopped
// there, the body holding what came before).
struct HttpDocument {
  long status = 0;
  std::string body;
  bool cut = false;
};

// Makes the error of a transfer of `shown` that failed: `kind` libcurl's
// failure's (curl_error_kind()), `what` libcurl's text for its code, and
// `detail` its message about this transfer (perhaps empty).
using TransferFailed = IoError (*)(std::string_view shown, ErrorKind kind, std::string_view what,
                                   std::string_view detail);

// The number of tries a request gets when it fails with a 5xx or a 429
// status or a dropped connection (reset, cut short, nothing answered).
inline constexpr int kHttpTries = 3;

// The origin of `url`: "scheme://host:port" in lower case, the port the
// scheme's own when it has none; empty for what is no http(s) URL.
[[nodiscard]] std::string origin_of(std::string_view url);

// The client of one run: libcurl's multi handle, whose connections, DNS and
// TLS sessions every request shares. Not thread-safe.
class HttpClient {
 public:
  // Fails with Other when libcurl cannot be set up.
  [[nodiscard]] static std::expected<std::unique_ptr<HttpClient>, IoError> create(
      HttpSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The first request of the file at `url` (shown as `shown`): a GET of its
  // bytes [0, first), which gives its length from the Content-Range, its
  // validator, and those bytes (fewer for a shorter file) in `head`; a try
  // after the first is made on the validator its answer gave. A file
  // of 0 bytes (416 with "bytes */0") has length 0. Fails with the request's
  // error, or remote_ignores_ranges() for an answer of the whole file, whose
  // transfer is stopped at once.
  [[nodiscard]] std::expected<RemoteObject, IoError> first(const std::string& url,
                                                           const std::string& shown,
                                                           RequestHook& hook, std::size_t first,
                                                           std::string& head);

  // The first requests of `firsts`, as first() makes each, made together, at
  // most most_in_flight at once: many files' first requests take a few round
  // trips, not one each.
  void first_each(std::span<FirstFetch> firsts);

  // Fetches every range of `fetches` (each inside the object's length) of
  // `object`, at most most_in_flight at once, each with the object's
  // validator, and sets each one's result: remote_changed() for a 412, another
  // validator or another length; remote_status() for another status than
  // 206 (with the hook's refusal_note() after it for 401 and 403, and
  // remote_status_retried() for one tried again); remote_transfer_failed() for a
  // transfer that failed; remote_wrong_range() for bytes other than those
  // asked; remote_short_body() for fewer. A 5xx, a 429 or a dropped
  // connection is tried again after a pause (a 429's or a 503's Retry-After,
  // up to most_retry_after_ms), from the byte it stopped at, up to kHttpTries
  // tries in all. Redirects are followed, at most 10.
  void fetch(const RemoteObject& object, std::span<RangeFetch> fetches);

  // A GET of the whole of `url` (shown as `shown`), prepared by `hook`, with
  // the timeouts of every request, tried again like fetch()'s ranges after a
  // 5xx or a dropped connection (the last 5xx is given as it came). Fails with
  // `failed`'s error for a transfer that failed, or with Other when the
  // request cannot be made.
  [[nodiscard]] std::expected<HttpDocument, IoError> get(const std::string& url,
                                                         const std::string& shown,
                                                         RequestHook& hook, std::size_t most_bytes,
                                                         TransferFailed failed);

  // What the client has done: requests made (retries included) and the body
  // bytes they brought.
  std::uint64_t requests() const { return requests_; }
  std::uint64_t body_bytes() const { return body_bytes_; }

 private:
  struct Transfer;
  HttpClient(void* multi, void* share, const HttpSettings& settings)
      : multi_(multi), share_(share), settings_(settings) {}
  // Makes the request of `transfer` and adds it to the multi handle.
  [[nodiscard]] std::expected<void, IoError> start(Transfer& transfer);
  // Runs `transfers` to their ends, retrying those that may be retried.
  void run(std::span<Transfer> transfers);

  void* multi_;
  void* share_;
  HttpSettings settings_;
  std::uint64_t requests_ = 0;
  std::uint64_t body_bytes_ = 0;
};

}  // namespace tavrel
