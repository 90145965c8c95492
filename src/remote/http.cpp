// The HTTP client of remote files over libcurl's multi interface: each range
// request made with its validator, its answer checked header by header and
// byte by byte, several in flight at once, the failures worth it tried again;
// and small documents fetched whole on the same handles and settings.
#include "src/remote/http.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <thread>

#include "src/errors/messages.h"
#include "src/remote/curl_library.h"

namespace tavrel {
namespace {

using Clock = std::chrono::steady_clock;

// libcurl, loaded by the first HttpClient::create().
const CurlLibrary* loaded_curl = nullptr;
const CurlLibrary& curl() { return *loaded_curl; }

// Whether `line` is the header `name` (lower case): gives its value trimmed.
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return std::nullopt;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return std::nullopt;
  }
  std::string_view value = line.substr(name.size() + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
    value.remove_suffix(1);
  }
  return value;
}

std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

// A Content-Range "bytes A-B/L" (L may be "*"), or "bytes */L".
struct ContentRange {
  std::optional<std::uint64_t> first, last, length;
};

std::optional<ContentRange> parse_content_range(std::string_view value) {
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const std::size_t slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  ContentRange range;
  const std::string_view span = value.substr(0, slash);
  const std::string_view total = value.substr(slash + 1);
  if (total != "*") {
    range.length = number(total);
    if (!range.length) return std::nullopt;
  }
  if (span == "*") return range;
  const std::size_t dash = span.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  range.first = number(span.substr(0, dash));
  range.last = number(span.substr(dash + 1));
  if (!range.first || !range.last || *range.last < *range.first) return std::nullopt;
  return range;
}

// Whether a transfer that failed with `code` is worth another try.
bool retried(CURLcode code) {
  return code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR || code == CURLE_GOT_NOTHING ||
         code == CURLE_PARTIAL_FILE || code == CURLE_HTTP2 || code == CURLE_HTTP2_STREAM;
}

long environment_number(const Environment& environment, std::string_view name, long low, long high,
                        long otherwise) {
  const auto found = environment.find(name);
  if (found == environment.end()) return otherwise;
  const auto value = number(found->second);
  if (!value || *value < static_cast<std::uint64_t>(low) ||
      *value > static_cast<std::uint64_t>(high)) {
    return otherwise;
  }
  return static_cast<long>(*value);
}

// Sets a libcurl option whose failure (out of memory) fails the request.
template <typename T>
bool set(CURL* easy, CURLoption option, T value) {
  return curl().easy_setopt(easy, option, value) == CURLE_OK;
}

// Whether `status` is a redirect whose Location is followed.
bool redirects(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The most redirects a request follows.
constexpr int kMostRedirects = 10;

// The most header bytes one answer may have: below libcurl's own limit (300
// KiB in Debian 12's), whose failure reads as a dropped connection and would
// be tried again, so that headers too large end the request with their own
// error at once.
constexpr std::uint64_t kMostHeaderBytes = 256 * 1024;

// CURLE_TOO_LARGE, which libcurl 8.6 and later give for a header line or
// headers too large (Debian 12's 7.88 gives CURLE_OUT_OF_MEMORY for a line,
// and has no name for this code).
constexpr int kCurlTooLarge = 100;

// Whether memory is still to be had after libcurl failed with
// CURLE_OUT_OF_MEMORY while reading the headers: it says so also when it
// refuses to hold a header line longer than it takes, which a server sent.
// More than that buffer's most (100 KiB) is asked for.
bool memory_to_be_had() {
  void* probe = std::malloc(std::size_t{1} << 20);
  if (probe == nullptr) return false;
  std::free(probe);
  return true;
}

}  // namespace

std::string origin_of(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string scheme(url.substr(0, scheme_end));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  if (scheme != "http" && scheme != "https") return {};
  const std::size_t host_from = scheme_end + 3;
  const std::size_t authority_end = std::min(url.find_first_of("/?#", host_from), url.size());
  std::string_view authority = url.substr(host_from, authority_end - host_from);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string host(authority);
  std::transform(host.begin(), host.end(), host.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  const std::size_t bracket = host.rfind(']');
  const std::size_t colon = host.rfind(':');
  bool has_port = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
  if (has_port && colon + 1 == host.size()) {  // "host:" has the scheme's port
    host.pop_back();
    has_port = false;
  }
  if (!has_port) host += scheme == "https" ? ":443" : ":80";
  return scheme + "://" + host;
}

HttpSettings http_settings_from(const Environment& environment) {
  HttpSettings settings;
  const long timeout = environment_number(environment, "TAVREL_HTTP_TIMEOUT", 1, 3600, 0);
  if (timeout != 0) {
    settings.connect_timeout_seconds = timeout;
    settings.low_speed_seconds = timeout;
  }
  settings.most_in_flight = static_cast<std::size_t>(environment_number(
      environment, "TAVREL_HTTP_CONCURRENCY", 1, 256, static_cast<long>(settings.most_in_flight)));
  return settings;
}

HeaderHook::HeaderHook(const std::vector<std::string>& headers, const std::string& bearer_token)
    : headers_(headers) {
  if (!bearer_token.empty()) headers_.push_back("Authorization: Bearer " + bearer_token);
}

std::expected<void, IoError> HeaderHook::prepare(CURL*, curl_slist** headers) {
  for (const std::string& header : headers_) {
    curl_slist* more = curl().slist_append(*headers, header.c_str());
    if (more == nullptr) return std::unexpected(IoError::custom(ErrorKind::Other, "Out of memory"));
    *headers = more;
  }
  return {};
}

// One request in flight or waiting: what it asks, what came back so far.
struct HttpClient::Transfer {
  const RemoteObject* object = nullptr;
  RangeFetch* fetch = nullptr;
  std::string* head = nullptr;        // the first request's bytes, when this is it
  RemoteObject* described = nullptr;  // what the first request finds, when this is it
  HttpDocument* document = nullptr;   // the answer, when this is a GET of a whole document
  std::size_t most_bytes = 0;         // of the document's body
  TransferFailed failed = remote_transfer_failed;
  bool first = false;
  std::string url;        // where this try goes: the object's address, or a redirect's
  int hops = 0;           // redirects followed
  bool hooked = false;    // whether the hook prepared this try (its origin's)
  bool measured = false;  // whether an answer of the first request gave the validator
  long waited_ms = 0;     // the pauses before the tries so far
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  int tries = 0;
  Clock::time_point not_before{};
  bool done = false;
  char error_text[CURL_ERROR_SIZE] = {};
  // The answer so far, reset at each response (a redirect is one).
  long status = 0;
  std::optional<ContentRange> range;
  std::optional<std::uint64_t> content_length;
  std::string etag;
  std::string last_modified;
  std::string content_encoding;    // a Content-Encoding other than identity
  std::uint64_t header_bytes = 0;  // of this answer's headers, its status line included
  long retry_after_ms = -1;        // a Retry-After's pause, or -1
  bool checked = false;            // whether the first body bytes were checked
  std::uint64_t received = 0;      // bytes delivered over all tries
  std::uint64_t asked_from = 0;    // the first byte this try asked for
  std::optional<IoError> failure;  // why the body was refused
  HttpClient* client = nullptr;

  void reset_answer() {
    status = 0;
    range.reset();
    content_length.reset();
    etag.clear();
    last_modified.clear();
    content_encoding.clear();
    header_bytes = 0;
    retry_after_ms = -1;
    checked = false;
  }

  void release() {
    if (easy != nullptr) {
      curl().multi_remove_handle(static_cast<CURLM*>(client->multi_), easy);
      curl().easy_cleanup(easy);
      easy = nullptr;
    }
    curl().slist_free_all(headers);
    headers = nullptr;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      t.reset_answer();
      if (t.document != nullptr) t.document->body.clear();
      const std::size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        t.status = static_cast<long>(number(line.substr(space + 1, 3)).value_or(0));
      }
    }
    t.header_bytes += line.size();
    if (t.header_bytes > kMostHeaderBytes) {
      t.failure = remote_headers_too_large(t.object->shown, kMostHeaderBytes);
      return 0;  // stops the transfer
    }
    if (auto value = header_value(line, "content-range")) {
      t.range = parse_content_range(*value);
      if (!t.range) t.range = ContentRange{};  // present, but malformed
    } else if (auto declared = header_value(line, "content-length")) {
      t.content_length = number(*declared);
    } else if (auto etag = header_value(line, "etag")) {
      t.etag = *etag;
    } else if (auto modified = header_value(line, "last-modified")) {
      t.last_modified = *modified;
    } else if (auto encoding = header_value(line, "content-encoding")) {
      if (*encoding != "identity") t.content_encoding = *encoding;
    } else if (auto after = header_value(line, "retry-after")) {
      if (auto seconds = number(*after)) {
        t.retry_after_ms = static_cast<long>(std::min<std::uint64_t>(*seconds, 86'400) * 1000);
      } else {
        const std::string date(*after);
        const time_t when = curl().getdate(date.c_str(), nullptr);
        if (when != -1) {
          const time_t now = std::time(nullptr);
          t.retry_after_ms =
              when > now ? static_cast<long>(std::min<time_t>(when - now, 86'400) * 1000) : 0;
        }
      }
    }
    return size * count;
  }

  // Checks the answer once its body begins: fails it (and so stops its
  // transfer) unless it is the range asked for, of the object measured.
  bool accept_body() {
    const std::string& shown = object->shown;
    if (status == 200) {
      failure = remote_ignores_ranges(shown);
      return false;
    }
    if (status != 206) return true;   // judged by its status once it ends; its body is dropped
    if (!content_encoding.empty()) {  // a range of the encoded bytes, or an encoded range
      failure = remote_encoded(shown, content_encoding);
      return false;
    }
    if (!range || !range->first || !range->length) {
      failure = remote_no_length(shown);
      return false;
    }
    if (!first || measured) {
      const bool same_validator = (object->etag.empty() || etag.empty() || etag == object->etag) &&
                                  (object->last_modified.empty() || last_modified.empty() ||
                                   last_modified == object->last_modified);
      if (*range->length != object->length || !same_validator) {
        failure = remote_changed(shown);
        return false;
      }
    }
    const std::uint64_t to = fetch->to;
    if (*range->first != asked_from || *range->last >= to) {
      failure = remote_wrong_range(shown, asked_from, to, *range->first, *range->last + 1);
      return false;
    }
    if (first && !measured) {
      // The version the first request reads: its tries after this one are
      // made on it, and checked against it, as every later range is.
      measured = true;
      described->length = *range->length;
      if (!etag.empty() && !etag.starts_with("W/")) described->etag = etag;
      if (described->etag.empty()) described->last_modified = last_modified;
    }
    return true;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (t.document != nullptr) {
      std::string& body = t.document->body;
      if (n > t.most_bytes - body.size()) {
        t.document->cut = true;
        return CURL_WRITEFUNC_ERROR;
      }
      body.append(data, n);
      t.client->body_bytes_ += n;
      return n;
    }
    if (!t.checked) {
      t.checked = true;
      if (!t.accept_body()) return CURL_WRITEFUNC_ERROR;
    }
    if (t.status != 206) return n;
    t.client->body_bytes_ += n;
    if (t.first) {
      if (t.head->size() + n > t.fetch->to) {
        t.failure = remote_wrong_range(t.object->shown, 0, t.fetch->to, 0, t.head->size() + n);
        return CURL_WRITEFUNC_ERROR;
      }
      t.head->append(data, n);
      t.received += n;
      return n;
    }
    const std::uint64_t room = t.fetch->to - t.fetch->from - t.received;
    if (n > room) {
      t.failure = remote_wrong_range(t.object->shown, t.asked_from, t.fetch->to, t.asked_from,
                                     t.fetch->from + t.received + n);
      return CURL_WRITEFUNC_ERROR;
    }
    char* into = t.fetch->out.data() + t.received;
    std::memcpy(into, data, n);
    t.received += n;
    if (t.fetch->pieces != nullptr) t.fetch->pieces->arrived({into, n});
    return n;
  }
};

std::expected<std::unique_ptr<HttpClient>, IoError> HttpClient::create(HttpSettings settings) {
  auto library = curl_library();
  if (!library) return std::unexpected(std::move(library.error()));
  loaded_curl = *library;
  CURLM* multi = curl().multi_init();
  CURLSH* share = curl().share_init();
  if (multi == nullptr || share == nullptr) {
    curl().multi_cleanup(multi);
    curl().share_cleanup(share);
    return std::unexpected(IoError::custom(ErrorKind::Other, "libcurl cannot start"));
  }
  curl().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl().multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  curl().multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS,
                      static_cast<long>(settings.most_in_flight));
  // Every connection of a batch is kept for the next one: a new connection
  // costs a round trip more.
  curl().multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(settings.most_in_flight));
  std::unique_ptr<HttpClient> client(new (std::nothrow) HttpClient(multi, share, settings));
  if (!client) {
    curl().multi_cleanup(multi);
    curl().share_cleanup(share);
    return std::unexpected(IoError::custom(ErrorKind::Other, "Out of memory"));
  }
  return client;
}

HttpClient::~HttpClient() {
  curl().multi_cleanup(static_cast<CURLM*>(multi_));
  curl().share_cleanup(static_cast<CURLSH*>(share_));
}

std::expected<void, IoError> HttpClient::start(Transfer& t) {
  t.reset_answer();
  t.failure.reset();
  t.error_text[0] = 0;
  t.client = this;
  t.easy = curl().easy_init();
  if (t.easy == nullptr) return std::unexpected(IoError::custom(ErrorKind::Other, "Out of memory"));
  CURL* e = t.easy;
  // A document is asked for whole, and each try starts it again.
  std::string range;
  if (t.url.empty()) t.url = t.object->url;
  std::uint64_t asked = t.most_bytes;
  if (t.document != nullptr) {
    t.document->body.clear();
    t.document->cut = false;
  } else {
    asked = t.fetch->to - t.fetch->from - t.received;
    t.asked_from = t.fetch->from + t.received;
    range = std::to_string(t.asked_from) + "-" + std::to_string(t.fetch->to - 1);
  }
  const long timeout = settings_.low_speed_seconds;
  // The deadline: `timeout` seconds, and as many more for each MiB asked for.
  const std::uint64_t deadline_ms =
      static_cast<std::uint64_t>(timeout) * 1000 +
      static_cast<std::uint64_t>(timeout) * 1000 * asked / (1024 * 1024);
  bool ok = set(e, CURLOPT_URL, t.url.c_str()) &&
            (range.empty() || set(e, CURLOPT_RANGE, range.c_str())) &&
            set(e, CURLOPT_SHARE, share_) && set(e, CURLOPT_NOSIGNAL, 1L) &&
            set(e, CURLOPT_FOLLOWLOCATION, 0L) && set(e, CURLOPT_PROTOCOLS_STR, "http,https") &&
            set(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") &&
            set(e, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL)) &&
            set(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS)) &&
            // Waiting for a connection that may multiplex pays only where
            // HTTP/2 can be had (https); over plain HTTP/1.1 it would make the
            // tries of a batch wait for each other.
            set(e, CURLOPT_PIPEWAIT, t.url.starts_with("https:") ? 1L : 0L) &&
            set(e, CURLOPT_CONNECTTIMEOUT, settings_.connect_timeout_seconds) &&
            set(e, CURLOPT_LOW_SPEED_LIMIT, settings_.low_speed_bytes) &&
            set(e, CURLOPT_LOW_SPEED_TIME, timeout) &&
            set(e, CURLOPT_TIMEOUT_MS,
                static_cast<long>(std::min<std::uint64_t>(deadline_ms, 1ULL << 31))) &&
            set(e, CURLOPT_USERAGENT, "tavrel-sample") &&
            set(e, CURLOPT_ERRORBUFFER, t.error_text) &&
            set(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header) &&
            set(e, CURLOPT_HEADERDATA, &t) && set(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body) &&
            set(e, CURLOPT_WRITEDATA, &t) && set(e, CURLOPT_PRIVATE, &t);
  if (!ok) return std::unexpected(IoError::custom(ErrorKind::Other, "Out of memory"));
  {
    // The file's own bytes, never an encoding of them: an answer encoded
    // anyway is refused (accept_body()).
    curl_slist* more = curl().slist_append(t.headers, "Accept-Encoding: identity");
    if (more == nullptr) return std::unexpected(IoError::custom(ErrorKind::Other, "Out of memory"));
    t.headers = more;
  }
  {  // the validator, once one is known: every range, and every try of the first
    std::string condition;
    if (!t.object->etag.empty()) {
      condition = "If-Match: " + t.object->etag;
    } else if (!t.object->last_modified.empty()) {
      condition = "If-Unmodified-Since: " + t.object->last_modified;
    }
    if (!condition.empty()) {
      curl_slist* more = curl().slist_append(t.headers, condition.c_str());
      if (more == nullptr)
        return std::unexpected(IoError::custom(ErrorKind::Other, "Out of memory"));
      t.headers = more;
    }
  }
  // Credentials, added headers and signatures go to the origin they were
  // given for, never to another one a redirect leads to.
  t.hooked = t.object->hook != nullptr && origin_of(t.url) == t.object->origin;
  if (t.hooked) {
    if (auto prepared = t.object->hook->prepare(e, &t.headers); !prepared) return prepared;
  }
  if (!set(e, CURLOPT_HTTPHEADER, t.headers)) {
    return std::unexpected(IoError::custom(ErrorKind::Other, "Out of memory"));
  }
  if (curl().multi_add_handle(static_cast<CURLM*>(multi_), e) != CURLM_OK) {
    return std::unexpected(IoError::custom(ErrorKind::Other, "libcurl cannot make a request"));
  }
  ++t.tries;
  ++requests_;
  return {};
}

void HttpClient::run(std::span<Transfer> transfers) {
  CURLM* multi = static_cast<CURLM*>(multi_);
  std::size_t next = 0;          // the first transfer never started
  std::size_t in_flight = 0;     // transfers added to the multi handle
  std::vector<Transfer*> again;  // transfers waiting for another try
  std::size_t left = transfers.size();
  auto finish = [&](Transfer& t, std::expected<std::size_t, IoError> result) {
    t.release();
    t.done = true;
    t.fetch->result = std::move(result);
    --left;
  };
  // What the first request of a file found: its length, its validator and
  // the address it was answered from.
  auto describe = [](Transfer& t) {
    RemoteObject& object = *t.described;
    object.length = *t.range->length;
    if (!t.etag.empty() && !t.etag.starts_with("W/")) object.etag = t.etag;
    if (object.etag.empty()) object.last_modified = t.last_modified;
    if (!t.last_modified.empty()) {
      const time_t modified = curl().getdate(t.last_modified.c_str(), nullptr);
      if (modified != -1) object.modified = modified;
    }
    object.url = t.url;
  };
  auto launch = [&](Transfer& t) {
    if (auto started = start(t); !started) {
      finish(t, std::unexpected(std::move(started.error())));
      return;
    }
    ++in_flight;
  };
  while (left > 0) {
    const auto now = Clock::now();
    for (auto it = again.begin(); it != again.end() && in_flight < settings_.most_in_flight;) {
      if ((*it)->not_before <= now) {
        launch(**it);
        it = again.erase(it);
      } else {
        ++it;
      }
    }
    while (next < transfers.size() && in_flight < settings_.most_in_flight) {
      launch(transfers[next++]);
    }
    // launch() finishes a transfer that cannot start, which cppcheck misses:
    // cppcheck-suppress knownConditionTrueFalse
    if (left == 0) break;
    int running = 0;
    curl().multi_perform(multi, &running);
    while (CURLMsg* message = curl().multi_info_read(multi, &running)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl().easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
      const CURLcode code = message->data.result;
      --in_flight;
      const std::string& shown = t->object->shown;
      const std::uint64_t asked = t->fetch->to - t->fetch->from;
      if (t->failure) {
        finish(*t, std::unexpected(std::move(*t->failure)));
        continue;
      }
      if (t->document != nullptr && t->document->cut) {
        finish(*t, 0);
        continue;
      }
      if (code == CURLE_OK && redirects(t->status) && t->hops < kMostRedirects) {
        char* target = nullptr;
        if (curl().easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &target) == CURLE_OK &&
            target != nullptr) {
          t->url = target;
          ++t->hops;
          --t->tries;  // a redirect is not a failed try
          t->release();
          t->not_before = Clock::now();
          again.push_back(t);
          continue;
        }
      }
      const bool server_error = code == CURLE_OK && (t->status >= 500 || t->status == 429);
      if ((server_error || retried(code)) && t->tries < kHttpTries) {
        long pause = settings_.retry_pause_ms << (t->tries - 1);
        if ((t->status == 429 || t->status == 503) && t->retry_after_ms >= 0) {
          pause = std::min(t->retry_after_ms, settings_.most_retry_after_ms);
        }
        t->waited_ms += pause;
        t->release();
        t->not_before = Clock::now() + std::chrono::milliseconds(pause);
        again.push_back(t);
        continue;
      }
      // libcurl's words for a header too long are "Out of memory" (7.88) or
      // its own code (8.6 on): the server's answer is told of instead.
      if (static_cast<int>(code) == kCurlTooLarge ||
          (code == CURLE_OUT_OF_MEMORY && t->status != 0 && !t->checked && memory_to_be_had())) {
        finish(*t, std::unexpected(remote_header_too_long(shown)));
        continue;
      }
      if (code != CURLE_OK) {
        const char* what = curl().easy_strerror(code);
        finish(*t, std::unexpected(t->failed(shown, curl_error_kind(code), what, t->error_text)));
        continue;
      }
      if (t->document != nullptr) {
        t->document->status = t->status;
        finish(*t, 0);
        continue;
      }
      // A file of no bytes: no range of it can be had, and some servers answer
      // 416 with its length, others the whole of it, which is nothing.
      const bool empty =
          (t->status == 416 && t->range && t->range->length && *t->range->length == 0) ||
          (t->status == 200 && t->content_length == 0u);
      if (t->first && empty) {
        t->range = ContentRange{.first = std::nullopt, .last = std::nullopt, .length = 0};
        describe(*t);
        finish(*t, 0);  // a file of no bytes
        continue;
      }
      if (t->status == 412) {
        finish(*t, std::unexpected(remote_changed(shown)));
        continue;
      }
      if (t->status != 206) {
        IoError refused = server_error && t->tries > 1
                              ? remote_status_retried(shown, t->status, t->tries, t->waited_ms)
                              : remote_status(shown, t->status);
        const std::string note = (t->status == 401 || t->status == 403) && t->hooked
                                     ? t->object->hook->refusal_note()
                                     : std::string();
        if (!note.empty()) {
          refused = IoError::custom(refused.kind(), std::string(refused.message()) + note);
        }
        finish(*t, std::unexpected(std::move(refused)));
        continue;
      }
      // Every range asked lies inside the file: fewer bytes than asked is a
      // fault of the server, never the end of the file.
      const std::uint64_t expected_bytes =
          t->first ? std::min<std::uint64_t>(t->fetch->to, *t->range->length) : asked;
      if (t->received < expected_bytes) {
        finish(*t, std::unexpected(remote_short_body(shown, t->received, expected_bytes)));
        continue;
      }
      if (t->first) describe(*t);
      finish(*t, static_cast<std::size_t>(t->received));
    }
    if (left == 0) break;
    // Room was made for transfers not started yet: start them before waiting,
    // or the wait would be for the sockets of none.
    if (next < transfers.size() && in_flight < settings_.most_in_flight) continue;
    int timeout_ms = 1000;
    if (!again.empty()) {
      const auto soonest = std::min_element(again.begin(), again.end(), [](auto* a, auto* b) {
        return a->not_before < b->not_before;
      });
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
          (*soonest)->not_before - Clock::now());
      timeout_ms = static_cast<int>(std::clamp<long long>(wait.count(), 0, 1000));
      if (in_flight == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
        continue;
      }
    }
    curl().multi_poll(multi, nullptr, 0, timeout_ms, nullptr);
  }
}

void HttpClient::fetch(const RemoteObject& object, std::span<RangeFetch> fetches) {
  std::vector<Transfer> transfers(fetches.size());
  for (std::size_t i = 0; i < fetches.size(); ++i) {
    transfers[i].object = &object;
    transfers[i].fetch = &fetches[i];
  }
  run(transfers);
}

std::expected<RemoteObject, IoError> HttpClient::first(const std::string& url,
                                                       const std::string& shown, RequestHook& hook,
                                                       std::size_t first, std::string& head) {
  RemoteObject object;
  object.url = url;
  object.shown = shown;
  object.origin = origin_of(url);
  object.hook = &hook;
  head.clear();
  RangeFetch range;
  range.to = first;
  Transfer transfer;
  transfer.object = &object;
  transfer.fetch = &range;
  transfer.head = &head;
  transfer.described = &object;
  transfer.first = true;
  run(std::span(&transfer, 1));
  if (!range.result) return std::unexpected(std::move(range.result.error()));
  return object;
}

void HttpClient::first_each(std::span<FirstFetch> firsts) {
  std::vector<RangeFetch> ranges(firsts.size());
  std::vector<RemoteObject> objects(firsts.size());
  std::vector<Transfer> transfers(firsts.size());
  for (std::size_t i = 0; i < firsts.size(); ++i) {
    objects[i].url = firsts[i].url;
    objects[i].shown = firsts[i].shown;
    objects[i].origin = origin_of(firsts[i].url);
    objects[i].hook = firsts[i].hook;
    firsts[i].head.clear();
    ranges[i].to = firsts[i].bytes;
    transfers[i].object = &objects[i];
    transfers[i].fetch = &ranges[i];
    transfers[i].head = &firsts[i].head;
    transfers[i].described = &objects[i];
    transfers[i].first = true;
  }
  run(transfers);
  for (std::size_t i = 0; i < firsts.size(); ++i) {
    if (ranges[i].result) {
      firsts[i].object = std::move(objects[i]);
    } else {
      firsts[i].object = std::unexpected(std::move(ranges[i].result.error()));
    }
  }
}

std::expected<HttpDocument, IoError> HttpClient::get(const std::string& url,
                                                     const std::string& shown, RequestHook& hook,
                                                     std::size_t most_bytes,
                                                     TransferFailed failed) {
  RemoteObject object;
  object.url = url;
  object.shown = shown;
  object.origin = origin_of(url);
  object.hook = &hook;
  HttpDocument document;
  RangeFetch whole;
  Transfer transfer;
  transfer.object = &object;
  transfer.fetch = &whole;
  transfer.document = &document;
  transfer.most_bytes = most_bytes;
  transfer.failed = failed;
  run(std::span(&transfer, 1));
  if (!whole.result) return std::unexpected(std::move(whole.result.error()));
  return document;
}

}  // namespace tavrel
