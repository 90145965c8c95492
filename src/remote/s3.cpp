// S3 objects as remote inputs: the s3:// URL, the settings from the AWS
// variables, object URLs in the encoding SigV4 signs, libcurl's signing, and
// ListObjectsV2 with the small XML reader its answers need.
#include "src/remote/s3.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <utility>

#include "src/errors/quote.h"
#include "src/remote/curl_library.h"
#include "src/text/utf8.h"

namespace tavrel::remote {
namespace {

constexpr std::string_view kScheme = "s3://";
constexpr std::string_view kDefaultRegion = "us-east-1";
// A page of 1000 keys of 1024 bytes each is under 2 MiB of XML; an answer of
// more than this is no listing.
constexpr std::size_t kMaxBodyBytes = 32 * 1024 * 1024;
// Bounds the reader's stacks of open elements: 64 may be open at once, and a start tag inside the
// 64th fails.
constexpr std::size_t kMaxXmlDepth = 64;
constexpr std::size_t kMaxErrorField = 256;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  // Without this test the loop would read past the end of a text shorter than the prefix.
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  }
  return true;
}

// Plain ranges, so the answer does not depend on the locale, and a byte of 0x80 or more is false
// whether char is signed or not.
bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_unreserved(char c) { return is_alnum(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

// Appends `text` percent-encoded: every byte but the unreserved ones (and '/'
// where `keep_slash`) as %XX, uppercase.
void append_encoded(std::string& out, std::string_view text, bool keep_slash) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    // A '%' is encoded too, so `text` must be raw: a%20b comes out as a%2520b.
    if (is_unreserved(c) || (keep_slash && c == '/')) {
      out += c;
    } else {
      // Where char is signed, a byte such as 0xC3 is negative and would index before kHex. As
      // unsigned, 0xC3 >> 4 is 12 and 0xC3 & 0xF is 3, which gives %C3.
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
}

IoError invalid_input(std::string message) {
  return IoError::custom(ErrorKind::InvalidInput, std::move(message));
}

// A variable's value, or nothing when it is unset or empty.
std::optional<std::string_view> value_of(const std::optional<std::string>& variable) {
  if (!variable || variable->empty()) return std::nullopt;
  // The view points into `variable`, which must outlive it.
  return std::string_view(*variable);
}

std::optional<std::string> read_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // Copied at once, because a later change of the environment may invalidate getenv's pointer.
  return std::string(value);
}

// The endpoint checked and without the '/' at its end: http(s)://HOST[:PORT].
std::expected<std::string, IoError> checked_endpoint(std::string_view variable,
                                                     std::string_view url) {
  // The length of the scheme with its slashes; 0 stands for neither scheme and leaves `host`
  // empty, which is refused below.
  std::size_t scheme = 0;
  if (starts_with_ignoring_case(url, "https://")) {
    scheme = 8;
  } else if (starts_with_ignoring_case(url, "http://")) {
    scheme = 7;
  }
  std::string_view host = scheme == 0 ? std::string_view() : url.substr(scheme);
  while (!host.empty() && host.back() == '/') host.remove_suffix(1);
  bool host_only = !host.empty();
  for (const char c : host) {
    // A '/', '?' or '@' fails here, so an endpoint with a path, a query or a user name is refused.
    // Colons and brackets let ports and IPv6 addresses through.
    if (!(is_alnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']')) {
      host_only = false;
    }
  }
  if (!host_only) {
    return std::unexpected(invalid_input(std::string(variable) + " must be http://HOST[:PORT] or " +
                                         "https://HOST[:PORT], not " + quote(url)));
  }
  return std::string(url.substr(0, scheme + host.size()));
}

// The bytes of `text` with every copy of a non-empty `secret` as "***".
void hide(std::string& text, std::string_view secret) {
  // An empty string is found at every position, so the loop below would insert stars without end.
  if (secret.empty()) return;
  // The search goes on after the three stars just written, so a secret that itself contains '*' is
  // not found again in its own replacement.
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + 3)) {
    text.replace(at, secret.size(), "***");
  }
}

// --- A small XML reader: just what S3's answers need. ---

// Calls `on_start(depth, name, why)` at each start tag and `on_end(depth,
// name, text, why)` at each end tag (both at an empty-element tag), `text`
// being the element's own character data, decoded, and depth 0 the root's.
// Returns false with why() and at() set when the XML is not well-formed or a
// callback refuses it (returning false with `why` set).
class XmlReader {
 public:
  // Only a view is kept, and the names handed to the callbacks point into it, so the text must
  // outlive the reader.
  explicit XmlReader(std::string_view xml) : xml_(xml) {}

  // Each round takes one run of text or one piece of markup and leaves pos_ after it. For
  // <a><b>x</b></a> the calls are on_start(0, a), on_start(1, b), on_end(1, b, "x") and on_end(0,
  // a, "").
  template <typename OnStart, typename OnEnd>
  bool read(OnStart&& on_start, OnEnd&& on_end) {
    bool seen_root = false;
    while (pos_ < xml_.size()) {
      if (xml_[pos_] != '<') {
        // Without another '<' the run goes to the end of the document; the min turns find's npos
        // into that end.
        const std::size_t end = std::min(xml_.find('<', pos_), xml_.size());
        if (open_.empty()) {
          if (!all_space(xml_.substr(pos_, end - pos_)))
            return fail("text outside the root element");
        } else if (!decode_into(texts_.back(), xml_.substr(pos_, end - pos_))) {
          return false;
        }
        pos_ = end;
        continue;
      }
      const std::string_view rest = xml_.substr(pos_);
      if (rest.starts_with("<?")) {
        if (!skip_past("?>")) return false;
      } else if (rest.starts_with("<!--")) {
        // This test and the CDATA one must come before the test for "<!", which would match both.
        if (!skip_past("-->")) return false;
      } else if (rest.starts_with("<![CDATA[")) {
        if (open_.empty()) return fail("CDATA outside the root element");
        // The opening mark is 9 bytes and the closing one 3. For <![CDATA[ab]]> at position 0,
        // start is 9 and pos_ becomes 14, so 14 - 3 - 9 = 2 bytes are taken.
        const std::size_t start = pos_ + 9;
        if (!skip_past("]]>")) return false;
        // Appended without decoding, since an '&' in a CDATA section stands for itself.
        texts_.back().append(xml_.substr(start, pos_ - 3 - start));
      } else if (rest.starts_with("<!")) {
        // Without a document type no entities can be declared, so decode_into() needs to know only
        // XML's five predefined ones and the character references.
        return fail("a document type declaration");
      } else if (rest.starts_with("</")) {
        pos_ += 2;
        const std::string_view name = read_name();
        skip_space();
        if (name.empty() || pos_ >= xml_.size() || xml_[pos_] != '>') return fail("a bad end tag");
        // Elements must close in the reverse of their opening order; the test for an empty stack
        // also guards the back() and pop_back() calls.
        if (open_.empty() || open_.back() != name)
          return fail("an end tag that closes nothing open");
        ++pos_;
        // Taken out before the pops, so that open_.size() is then the element's own depth, the
        // same that on_start() got. `name` points into the document and stays valid.
        std::string text = std::move(texts_.back());
        open_.pop_back();
        texts_.pop_back();
        // The callback has set why_ through its reference, and the null keeps that reason.
        if (!on_end(open_.size(), name, std::string_view(text), why_)) return fail(nullptr);
      } else {
        if (open_.empty() && seen_root) return fail("a second root element");
        ++pos_;
        const std::string_view name = read_name();
        if (name.empty()) return fail("a bad start tag");
        bool empty = false;
        if (!skip_attributes(empty)) return false;
        if (open_.size() == kMaxXmlDepth) return fail("elements nested too deep");
        seen_root = true;
        if (!on_start(open_.size(), name, why_)) return fail(nullptr);
        // An empty-element tag is never pushed, so both its callbacks see the same depth, and its
        // text is empty.
        if (empty) {
          if (!on_end(open_.size(), name, std::string_view(), why_)) return fail(nullptr);
        } else {
          open_.push_back(name);
          texts_.emplace_back();
        }
      }
    }
    // Reached when the input runs out between two pieces of markup or text; an empty input fails
    // with "no root element".
    if (!open_.empty()) return fail("the document ends inside an element");
    if (!seen_root) return fail("no root element");
    return true;
  }

  const char* why() const { return why_; }
  std::size_t at() const { return pos_; }

 private:
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  static bool all_space(std::string_view text) { return std::ranges::all_of(text, is_space); }

  bool fail(const char* why) {
    if (why != nullptr) why_ = why;
    return false;
  }

  bool skip_past(std::string_view end) {
    // When the mark is missing, pos_ stays at the start of the construct, which is the place at()
    // then reports.
    const std::size_t found = xml_.find(end, pos_);
    if (found == std::string_view::npos) {
      return fail("the document ends inside a declaration, comment or CDATA section");
    }
    pos_ = found + end.size();
    return true;
  }

  void skip_space() {
    while (pos_ < xml_.size() && is_space(xml_[pos_])) ++pos_;
  }

  // Stops at the first delimiter and checks the characters no further. An empty result means that
  // no name stands here, which the callers take as an error.
  std::string_view read_name() {
    const std::size_t start = pos_;
    while (pos_ < xml_.size()) {
      const char c = xml_[pos_];
      if (is_space(c) || c == '/' || c == '>' || c == '<' || c == '=' || c == '"' || c == '\'' ||
          c == '&') {
        break;
      }
      ++pos_;
    }
    return xml_.substr(start, pos_ - start);
  }

  // Skips name="value" pairs up to the '>' of the tag, which it passes;
  // `empty` tells a tag that ends in "/>".
  bool skip_attributes(bool& empty) {
    for (;;) {
      skip_space();
      if (pos_ >= xml_.size()) return fail("the document ends inside a tag");
      if (xml_[pos_] == '>') {
        ++pos_;
        return true;
      }
      if (xml_.substr(pos_).starts_with("/>")) {
        pos_ += 2;
        empty = true;
        return true;
      }
      // Names and values are dropped, so a namespace declaration has no effect and elements are
      // known by their names as written.
      if (read_name().empty()) return fail("a bad attribute");
      skip_space();
      if (pos_ >= xml_.size() || xml_[pos_] != '=') return fail("an attribute without a value");
      ++pos_;
      skip_space();
      if (pos_ >= xml_.size() || (xml_[pos_] != '"' && xml_[pos_] != '\'')) {
        return fail("an attribute value without quotes");
      }
      // Only the same kind of quote closes a value, so a '>' or the other quote inside it does not
      // end the tag.
      const std::size_t close = xml_.find(xml_[pos_], pos_ + 1);
      if (close == std::string_view::npos) return fail("the document ends inside a tag");
      pos_ = close + 1;
    }
  }

  // Appends `text` (which starts at pos_) to `out` with its references
  // decoded; on a bad one, pos_ is left at its '&'.
  bool decode_into(std::string& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
      const std::size_t amp = text.find('&', i);
      if (amp == std::string_view::npos) {
        out.append(text.substr(i));
        return true;
      }
      out.append(text.substr(i, amp - i));
      // A missing ';' leaves `ref` empty, which matches no branch but the last. Hence `semi` is a
      // real position wherever the loop goes on to use it.
      const std::size_t semi = text.find(';', amp);
      const std::string_view ref = semi == std::string_view::npos
                                       ? std::string_view()
                                       : text.substr(amp + 1, semi - amp - 1);
      if (ref == "amp") {
        out += '&';
      } else if (ref == "lt") {
        out += '<';
      } else if (ref == "gt") {
        out += '>';
      } else if (ref == "quot") {
        out += '"';
      } else if (ref == "apos") {
        out += '\'';
      } else if (ref.size() >= 2 && ref[0] == '#') {
        // Only a lowercase x marks hexadecimal, as in XML; the digits themselves may be of either
        // case.
        const bool hex = ref[1] == 'x';
        const std::string_view digits = ref.substr(hex ? 2 : 1);
        std::uint32_t cp = 0;
        bool ok = !digits.empty();
        for (const char c : digits) {
          std::uint32_t digit = 0;
          if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
          } else if (hex && c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
          } else if (hex && c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
          } else {
            ok = false;
            break;
          }
          cp = cp * (hex ? 16 : 10) + digit;
          // Tested after each digit, so cp is at most 0x10FFFF before the next step and cp * 16 +
          // 15 cannot overflow 32 bits. For &#65; cp goes 6, then 65, the letter A.
          if (cp > 0x10FFFF) {
            ok = false;
            break;
          }
        }
        // NUL and the surrogates are not characters in XML, and a surrogate has no valid UTF-8
        // form.
        if (!ok || cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) {
          // `amp` counts from the start of `text`, where pos_ still stands, so the sum is the
          // position in the document.
          pos_ += amp;
          return fail("a bad character reference");
        }
        text::append_utf8(out, static_cast<char32_t>(cp));
      } else {
        pos_ += amp;
        return fail("an unknown or unterminated entity reference");
      }
      i = semi + 1;
    }
    return true;
  }

  std::string_view xml_;
  std::size_t pos_ = 0;
  // The names of the open elements, outermost first. texts_ runs parallel to it, one string for
  // each, so the two must be pushed and popped together.
  std::vector<std::string_view> open_;
  std::vector<std::string> texts_;
  const char* why_ = "";
};

IoError listing_malformed(std::size_t at, std::string_view why) {
  return IoError::custom(
      ErrorKind::InvalidData,
      "The S3 listing is malformed at byte: " + std::to_string(at) + " (" + std::string(why) + ")");
}

std::optional<std::uint64_t> parse_size(std::string_view text) {
  // 2^64 - 1 has 20 digits, so nothing longer is needed; leading zeros count towards the 20.
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying whether value * 10 + digit still fits. After 1844674407370955161 a
    // digit 5 passes, giving 2^64 - 1, while a 6 lowers the bound to 1844674407370955160 and
    // fails.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// --- Requests ---

// libcurl's functions, from the library loaded at the first URL; null where
// it cannot be loaded. A handle or list these functions are given was made
// through it, so for those it is there.
const CurlLibrary* loaded() {
  auto library = curl_library();
  return library ? *library : nullptr;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { loaded()->easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const {
    if (list != nullptr) loaded()->slist_free_all(list);
  }
};

struct Body {
  std::string bytes;
  // Tells a body cut off by write_body() from other failed transfers, as libcurl reports just a
  // write error for it.
  bool too_long = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& body = *static_cast<Body*>(user);
  const std::size_t bytes = size * count;
  // The stored size never exceeds the limit, so the subtraction cannot wrap, whereas a sum of the
  // two sizes might.
  if (bytes > kMaxBodyBytes - body.bytes.size()) {
    body.too_long = true;
    // Taking fewer bytes than were offered makes libcurl abort the transfer.
    return 0;
  }
  body.bytes.append(data, bytes);
  return bytes;
}

IoError curl_failed(CURLcode code, std::string_view what, const char* detail) {
  if (code == CURLE_OUT_OF_MEMORY) return IoError::os(ENOMEM);
  std::string message = "The S3 request for " + std::string(what) + " failed: ";
  // libcurl's error buffer says more than the code does, but it may be left empty; the general
  // text for the code then stands in.
  message += detail != nullptr && detail[0] != '\0' ? detail : loaded()->easy_strerror(code);
  return IoError::custom(curl_error_kind(code), std::move(message));
}

// The URL of the bucket's ListObjectsV2 with its query in SigV4's canonical
// form, which libcurl signs as it is: names sorted, values encoded with '/'
// as %2F.
std::string list_url(const S3Config& config, const S3Location& prefix,
                     std::string_view continuation_token, std::uint32_t max_keys) {
  std::string url = object_url(config, S3Location{prefix.bucket, {}});
  // With an empty key object_url() ends in '/'. Path style drops it, giving ENDPOINT/BUCKET?...,
  // while a virtual host keeps it as its path.
  if (!uses_virtual_host(config, prefix.bucket)) url.pop_back();  // ENDPOINT/BUCKET
  url += '?';
  // The first page has no token. The parameters are written in sorted order, continuation-token,
  // list-type, max-keys, prefix, and a new one must go in its place among them.
  if (!continuation_token.empty()) {
    url += "continuation-token=";
    append_encoded(url, continuation_token, false);
    url += '&';
  }
  url += "list-type=2&max-keys=" + std::to_string(max_keys);
  if (!prefix.key.empty()) {
    url += "&prefix=";
    append_encoded(url, prefix.key, false);
  }
  return url;
}

}  // namespace

std::expected<S3Location, IoError> parse_s3_url(std::string_view url) {
  if (!starts_with_ignoring_case(url, kScheme)) {
    return std::unexpected(invalid_input("The URL " + quote(url) + " is not s3://BUCKET/KEY"));
  }
  const std::string_view rest = url.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  const std::string_view bucket = rest.substr(0, slash);
  if (bucket.empty()) {
    return std::unexpected(invalid_input("The S3 URL " + quote(url) + " names no bucket"));
  }
  // Wider than what a host name can carry: uses_virtual_host() later sends names with capitals,
  // dots or underscores to path style.
  const auto bucket_char = [](char c) { return is_alnum(c) || c == '.' || c == '-' || c == '_'; };
  if (!std::ranges::all_of(bucket, bucket_char)) {
    return std::unexpected(
        invalid_input("The S3 URL " + quote(url) + " names a bucket that cannot exist"));
  }
  S3Location location;
  location.bucket = bucket;
  if (slash != std::string_view::npos) location.key = rest.substr(slash + 1);
  return location;
}

std::expected<S3Config, IoError> s3_config_from(const S3Environment& env) {
  const auto access_key = value_of(env.access_key_id);
  const auto secret_key = value_of(env.secret_access_key);
  if (!access_key || !secret_key) {
    const bool both = !access_key && !secret_key;
    const std::string missing = both         ? "AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY are"
                                : access_key ? "AWS_SECRET_ACCESS_KEY is"
                                             : "AWS_ACCESS_KEY_ID is";
    return std::unexpected(invalid_input("S3 input needs credentials: " + missing + " not set"));
  }
  S3Config config;
  config.access_key = *access_key;
  config.secret_key = *secret_key;
  // Empty means no token, and sign_request() then leaves its header out.
  config.session_token = value_of(env.session_token).value_or("");
  // AWS_REGION goes before AWS_DEFAULT_REGION, and an empty variable counts as unset, so it falls
  // through to the next.
  config.region =
      value_of(env.region).value_or(value_of(env.default_region).value_or(kDefaultRegion));

  // The endpoint for S3 alone wins over the general one, and an error names the variable that was
  // used.
  const auto endpoint_s3 = value_of(env.endpoint_url_s3);
  const auto endpoint = endpoint_s3 ? endpoint_s3 : value_of(env.endpoint_url);
  if (endpoint) {
    auto checked =
        checked_endpoint(endpoint_s3 ? "AWS_ENDPOINT_URL_S3" : "AWS_ENDPOINT_URL", *endpoint);
    if (!checked) return std::unexpected(std::move(checked.error()));
    config.endpoint = std::move(*checked);
  } else {
    config.endpoint = "https://s3." + config.region + ".amazonaws.com";
  }

  const auto style = value_of(env.addressing_style);
  if (!style) {
    // With an endpoint of its own the bucket goes in the path unless the style says otherwise;
    // with Amazon's it goes in the host name where the bucket allows it.
    config.path_style = endpoint.has_value();
  } else if (*style == "path" || *style == "virtual") {
    config.path_style = *style == "path";
  } else {
    return std::unexpected(
        invalid_input("TAVREL_S3_ADDRESSING_STYLE must be path or virtual, not " + quote(*style)));
  }
  return config;
}

std::expected<S3Config, IoError> s3_config_from_environment() {
  S3Environment env;
  env.access_key_id = read_variable("AWS_ACCESS_KEY_ID");
  env.secret_access_key = read_variable("AWS_SECRET_ACCESS_KEY");
  env.session_token = read_variable("AWS_SESSION_TOKEN");
  env.region = read_variable("AWS_REGION");
  env.default_region = read_variable("AWS_DEFAULT_REGION");
  env.endpoint_url_s3 = read_variable("AWS_ENDPOINT_URL_S3");
  env.endpoint_url = read_variable("AWS_ENDPOINT_URL");
  env.addressing_style = read_variable("TAVREL_S3_ADDRESSING_STYLE");
  return s3_config_from(env);
}

// object_url() and list_url() both ask here, so that they agree on the form of the address. Even
// with path_style off, a bucket that does not fit a host name gets path style.
bool uses_virtual_host(const S3Config& config, std::string_view bucket) {
  if (config.path_style || bucket.size() < 3 || bucket.size() > 63) return false;
  const std::size_t scheme_end = config.endpoint.find("://");
  if (scheme_end == std::string::npos) return false;
  // An address has no names under it: an IPv6 one (in brackets) or an IPv4
  // one (its last label a number).
  std::string_view host = std::string_view(config.endpoint).substr(scheme_end + 3);
  if (host.empty() || host.front() == '[') return false;
  host = host.substr(0, host.rfind(':'));
  if (host.empty() || (host.back() >= '0' && host.back() <= '9')) return false;
  if (bucket.front() == '-' || bucket.back() == '-') return false;
  // Dots are left out because a wildcard certificate covers one label only, and capitals because
  // host names do not tell case apart.
  const auto label_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  };
  return std::ranges::all_of(bucket, label_char);
}

std::string object_url(const S3Config& config, const S3Location& location) {
  std::string url;
  if (uses_virtual_host(config, location.bucket)) {
    const std::size_t host = config.endpoint.find("://") + 3;
    url = config.endpoint.substr(0, host) + location.bucket + "." + config.endpoint.substr(host);
    url += '/';
  } else {
    url = config.endpoint + "/" + location.bucket + "/";
  }
  append_encoded(url, location.key, true);
  return url;
}

std::expected<void, IoError> sign_request(CURL* easy, const S3Config& config,
                                          curl_slist** headers) {
  auto library = curl_library();
  if (!library) return std::unexpected(std::move(library.error()));
  const CurlLibrary& curl = **library;
  // libcurl copies the strings of this option and of the user name and password below, so this
  // local may end with the call.
  const std::string provider = "aws:amz:" + config.region + ":s3";
  if (curl.easy_setopt(easy, CURLOPT_AWS_SIGV4, provider.c_str()) != CURLE_OK) {
    return std::unexpected(IoError::custom(
        ErrorKind::Other, "This libcurl cannot sign S3 requests (it has no AWS SigV4)"));
  }
  // PATH_AS_IS keeps libcurl from folding "/./" and "/../" in the path: the key a/../b is an
  // object of its own, not b.
  if (curl.easy_setopt(easy, CURLOPT_USERNAME, config.access_key.c_str()) != CURLE_OK ||
      curl.easy_setopt(easy, CURLOPT_PASSWORD, config.secret_key.c_str()) != CURLE_OK ||
      curl.easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L) != CURLE_OK) {
    return std::unexpected(IoError::os(ENOMEM));
  }
  // The payload's hash, which S3 wants and this libcurl does not send.
  curl_slist* list = curl.slist_append(*headers, "x-amz-content-sha256: UNSIGNED-PAYLOAD");
  // A failed append leaves the old list as it was, and *headers still points to it, so the caller
  // can free it.
  if (list == nullptr) return std::unexpected(IoError::os(ENOMEM));
  *headers = list;
  // The token's header must be in the list before the transfer starts, since libcurl signs the
  // headers it finds there.
  if (!config.session_token.empty()) {
    const std::string token = "x-amz-security-token: " + config.session_token;
    list = curl.slist_append(*headers, token.c_str());
    if (list == nullptr) return std::unexpected(IoError::os(ENOMEM));
    *headers = list;
  }
  // libcurl does not copy this list. The caller must keep it until the transfer is over and free
  // it afterwards.
  if (curl.easy_setopt(easy, CURLOPT_HTTPHEADER, *headers) != CURLE_OK) {
    return std::unexpected(IoError::os(ENOMEM));
  }
  return {};
}

std::expected<S3ListPage, IoError> parse_list_page(std::string_view xml) {
  S3ListPage page;
  bool seen_truncated = false;
  std::optional<std::string> key;
  std::optional<std::uint64_t> size;
  bool in_contents = false;
  XmlReader reader(xml);
  const bool ok = reader.read(
      [&](std::size_t depth, std::string_view name, const char*& why) {
        if (depth == 0 && name != "ListBucketResult") {
          why = "the root element is not ListBucketResult";
          return false;
        }
        // Each Contents starts with neither Key nor Size, so that nothing is carried over from the
        // object before.
        if (depth == 1 && name == "Contents") {
          in_contents = true;
          key.reset();
          size.reset();
        }
        return true;
      },
      [&](std::size_t depth, std::string_view name, std::string_view text, const char*& why) {
        // Depth 2 within a Contents means its direct children; elements nested deeper, or of the
        // same name elsewhere, are ignored.
        if (depth == 2 && in_contents && name == "Key") {
          if (key) {
            why = "a Contents with two Keys";
            return false;
          }
          // A copy, since `text` views a string of the reader's that ends once this callback
          // returns.
          key = std::string(text);
        } else if (depth == 2 && in_contents && name == "Size") {
          if (size) {
            why = "a Contents with two Sizes";
            return false;
          }
          size = parse_size(text);
          if (!size) {
            why = "a Size that is not a decimal below 2^64";
            return false;
          }
        } else if (depth == 1 && name == "Contents") {
          in_contents = false;
          // Runs at the end tag, when the children have been read, so Key and Size may come in
          // either order.
          if (!key || !size) {
            why = "a Contents without its Key or Size";
            return false;
          }
          page.objects.push_back(S3Object{std::move(*key), *size});
        } else if (depth == 1 && name == "IsTruncated") {
          if (text != "true" && text != "false") {
            why = "an IsTruncated that is neither true nor false";
            return false;
          }
          seen_truncated = true;
          page.truncated = text == "true";
        } else if (depth == 1 && name == "NextContinuationToken") {
          page.next_token = text;
        }
        return true;
      });
  if (!ok) return std::unexpected(listing_malformed(reader.at(), reader.why()));
  // Without this element a listing that goes on could pass for a complete one.
  if (!seen_truncated) return std::unexpected(listing_malformed(xml.size(), "no IsTruncated"));
  // list_objects() relies on this: a truncated page always brings a token to go on with.
  if (page.truncated && page.next_token.empty()) {
    return std::unexpected(
        listing_malformed(xml.size(), "a truncated listing without a NextContinuationToken"));
  }
  return page;
}

std::optional<S3ErrorBody> parse_s3_error(std::string_view xml) {
  S3ErrorBody body;
  bool is_error = false;
  XmlReader reader(xml);
  const bool ok = reader.read(
      [&](std::size_t depth, std::string_view name, const char*& why) {
        if (depth == 0) {
          is_error = name == "Error";
          if (!is_error) why = "not an error";
        }
        // Any other root stops the reader at its first tag, so an HTML page or a listing is given
        // up without being read through.
        return is_error;
      },
      [&](std::size_t depth, std::string_view name, std::string_view text, const char*&) {
        if (depth == 1 && name == "Code") body.code = text;
        if (depth == 1 && name == "Message") body.message = text;
        return true;
      });
  // A body without a Code counts as no error document, even when it has a Message.
  if (!ok || body.code.empty()) return std::nullopt;
  return body;
}

IoError s3_http_error(const S3Config& config, long status, std::string_view body,
                      std::string_view what) {
  ErrorKind kind = ErrorKind::Other;
  // Statuses not named here, such as 500 or 503, stay ErrorKind::Other; the message carries the
  // number in any case.
  switch (status) {
    case 404:
      kind = ErrorKind::NotFound;
      break;
    case 401:
    case 403:
      kind = ErrorKind::PermissionDenied;
      break;
    case 400:
    case 416:
      kind = ErrorKind::InvalidInput;
      break;
    case 408:
    case 504:
      kind = ErrorKind::TimedOut;
      break;
    default:
      break;
  }
  std::string message = "S3 answered HTTP " + std::to_string(status);
  // A body that is not S3's error XML adds nothing, and the message then has the status and the
  // name alone.
  if (auto error = parse_s3_error(body)) {
    // Hidden before they are cut, so that no part of a secret is left.
    for (std::string* field : {&error->code, &error->message}) {
      hide(*field, config.secret_key);
      hide(*field, config.session_token);
      if (field->size() > kMaxErrorField) field->resize(kMaxErrorField);
    }
    std::string detail = error->code;
    if (!error->message.empty()) detail += ": " + error->message;
    message += " (" + detail + ")";
  }
  message += " for ";
  message += what;
  return IoError::custom(kind, std::move(message));
}

// Puts the key back raw, so parse_s3_url() of the result gives the same bucket and key.
std::string s3_name(const S3Location& location) {
  return std::string(kScheme) + location.bucket + "/" + location.key;
}

std::expected<S3ListPage, IoError> list_objects_page(CURL* easy, const S3Config& config,
                                                     const S3Location& prefix,
                                                     std::string_view continuation_token,
                                                     std::uint32_t max_keys) {
  auto library = curl_library();
  if (!library) return std::unexpected(std::move(library.error()));
  const CurlLibrary& curl = **library;
  // Clears what the previous page set, including pointers to locals that are gone, while keeping
  // the connection open for reuse. It must come before sign_request(), whose options it would
  // wipe.
  curl.easy_reset(easy);
  const std::string url = list_url(config, prefix, continuation_token, max_keys);
  Body body;
  char detail[CURL_ERROR_SIZE] = "";
  curl_slist* raw_headers = nullptr;
  auto signed_ = sign_request(easy, config, &raw_headers);
  // Takes the list over before the result is looked at, because sign_request() may fail after it
  // has appended headers.
  const std::unique_ptr<curl_slist, SlistDeleter> headers(raw_headers);
  if (!signed_) return std::unexpected(std::move(signed_.error()));
  // There is no limit on the whole transfer: it is given up after 30 seconds without a connection,
  // or after 60 seconds below one byte a second.
  if (curl.easy_setopt(easy, CURLOPT_URL, url.c_str()) != CURLE_OK ||
      curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_body) != CURLE_OK ||
      curl.easy_setopt(easy, CURLOPT_WRITEDATA, &body) != CURLE_OK ||
      curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, detail) != CURLE_OK ||
      curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) != CURLE_OK ||
      curl.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 30L) != CURLE_OK ||
      curl.easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L) != CURLE_OK ||
      curl.easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 60L) != CURLE_OK) {
    return std::unexpected(IoError::os(ENOMEM));
  }
  const CURLcode done = curl.easy_perform(easy);
  // The handle outlives this call but `detail` does not, so the handle must not keep pointing to
  // it.
  curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  const std::string what = s3_name(prefix);
  // Tested before `done`, since the abort by write_body() would otherwise be reported as a plain
  // write error.
  if (body.too_long) {
    return std::unexpected(IoError::custom(ErrorKind::InvalidData,
                                           "The S3 listing of " + what + " is longer than " +
                                               std::to_string(kMaxBodyBytes) + " bytes a page"));
  }
  if (done != CURLE_OK) return std::unexpected(curl_failed(done, what, detail));
  long status = 0;
  curl.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // Redirects are not followed, so a 301 from S3 ends here as an error too.
  if (status != 200) return std::unexpected(s3_http_error(config, status, body.bytes, what));
  return parse_list_page(body.bytes);
}

std::expected<std::vector<S3Object>, IoError> list_objects(const S3Config& config,
                                                           const S3Location& prefix,
                                                           std::uint32_t max_keys) {
  auto library = curl_library();
  if (!library) return std::unexpected(std::move(library.error()));
  // One handle serves all the pages, so that they can share a connection.
  const std::unique_ptr<CURL, EasyDeleter> easy((*library)->easy_init());
  if (!easy) return std::unexpected(IoError::os(ENOMEM));
  std::vector<S3Object> objects;
  std::string token;
  for (;;) {
    auto page = list_objects_page(easy.get(), config, prefix, token, max_keys);
    // A page that fails drops the objects gathered so far: the caller gets the full listing or an
    // error.
    if (!page) return std::unexpected(std::move(page.error()));
    for (S3Object& object : page->objects) {
      // An empty object whose key ends in '/' is a folder marker: logs/ with size 0 is left out,
      // while logs/ with 5 bytes is kept.
      if (object.size == 0 && object.key.ends_with('/')) continue;
      objects.push_back(std::move(object));
    }
    if (!page->truncated) return objects;
    // The same token would bring the same page again, without end. The first page cannot trip
    // this, as `token` is still empty and a truncated page's token is not.
    if (page->next_token == token) {
      return std::unexpected(IoError::custom(
          ErrorKind::InvalidData,
          "The S3 listing of " + s3_name(prefix) + " gives the same continuation token twice"));
    }
    token = std::move(page->next_token);
  }
}

}  // namespace tavrel::remote
