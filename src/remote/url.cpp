// Remote addresses: the scheme told apart from a path, and the credentials of
// an address (its userinfo, credential query values) left out of what is shown.
#include "src/remote/url.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tavrel {
namespace {

// Classifies addresses by their scheme and rebuilds a URL for display with its credentials
// removed. The scheme tests all rest on one case-insensitive prefix match over the platform's path
// characters, and the prefix test for S3 first requires the S3 scheme. The display function works
// left to right, copying the scheme, host, path and query into a new string and dropping or
// masking parts as it goes. Nothing is shared between calls.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Whether `path` begins with `prefix` (lower-case ASCII), in any case.
bool begins_with(const PathChar* path, std::string_view prefix) {
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // A negative char becomes a huge value here and a wide character keeps its full value, so
    // neither can be narrowed into a false ASCII match. Stopping at 0 keeps a path shorter than
    // the prefix from being read past its end.
    const auto c = static_cast<unsigned long>(path[i]);
    if (c == 0 || c > 0x7f || lower(static_cast<char>(c)) != prefix[i]) return false;
  }
  return true;
}

// Whether the query parameter named `name` carries a credential.
bool names_credential(std::string_view name) {
  std::string folded(name);
  std::transform(folded.begin(), folded.end(), folded.begin(), lower);
  constexpr std::array<std::string_view, 8> kWords = {"token", "sig",    "key",      "credential",
                                                      "auth",  "secret", "password", "session"};
  // Words match anywhere in the name, so X-Amz-Signature is caught by "sig", and so is a harmless
  // "monkey" by "key".
  return std::any_of(kWords.begin(), kWords.end(), [&folded](std::string_view word) {
    return folded.find(word) != std::string::npos;
  });
}

}  // namespace

bool is_remote(const PathChar* path) {
  return path != nullptr &&
         (begins_with(path, "http://") || begins_with(path, "https://") || is_s3(path));
}

bool is_s3(const PathChar* path) { return path != nullptr && begins_with(path, "s3://"); }

bool is_s3_prefix(const PathChar* path) {
  if (!is_s3(path)) return false;
  std::size_t slashes = 0;
  std::size_t i = 5;
  for (; path[i] != 0; ++i) slashes += path[i] == '/';
  return slashes == 0 || path[i - 1] == '/';
}

std::string shown_url(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  // Only an http(s) URL has a fragment: a '#' is part of an S3 key.
  std::string scheme(url.substr(0, scheme_end));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), lower);
  if (scheme == "http" || scheme == "https") url = url.substr(0, url.find('#'));
  const std::size_t host_from = scheme_end + 3;
  const std::size_t authority_end = std::min(url.find_first_of("/?", host_from), url.size());
  const std::string_view authority = url.substr(host_from, authority_end - host_from);
  const std::size_t at = authority.rfind('@');
  std::string shown(url.substr(0, host_from));
  shown += at == std::string_view::npos ? authority : authority.substr(at + 1);
  const std::string_view rest = url.substr(authority_end);
  const std::size_t question = rest.find('?');
  shown += rest.substr(0, question);
  if (question == std::string_view::npos) return shown;
  shown += '?';
  std::string_view query = rest.substr(question + 1);
  bool first = true;
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view parameter = query.substr(0, amp);
    const std::size_t eq = parameter.find('=');
    if (!first) shown += '&';
    first = false;
    if (eq != std::string_view::npos && names_credential(parameter.substr(0, eq))) {
      shown += parameter.substr(0, eq + 1);
      shown += "REDACTED";
    } else {
      shown += parameter;
    }
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return shown;
}

}  // namespace tavrel
