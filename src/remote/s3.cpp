// S3 objects as remote inputs: the s3:// URL, the settings from the AWS
// variables and files, object URLs in the encoding SigV4 signs, libcurl's
// signing, and ListObjectsV2 through the HTTP client, its XML read by expat.
#include "src/remote/s3.h"

#include <expat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "src/errors/os.h"
#include "src/errors/quote.h"
#include "src/remote/curl_library.h"
#include "src/remote/expat_library.h"

namespace tavrel::remote {
namespace {

constexpr std::string_view kScheme = "s3://";
constexpr std::string_view kDefaultRegion = "us-east-1";
// A page of 1000 keys of 1024 bytes each is under 2 MiB of XML; an answer of
// more than this is no listing.
constexpr std::size_t kMaxBodyBytes = 32 * 1024 * 1024;
constexpr std::size_t kMaxXmlDepth = 64;
constexpr std::size_t kMaxErrorField = 256;
// The codes of S3's errors that refuse the credentials, whatever the status.
constexpr std::string_view kRefusedCodes[] = {
    "AccessDenied", "InvalidAccessKeyId",   "SignatureDoesNotMatch", "InvalidToken",
    "ExpiredToken", "TokenRefreshRequired", "InvalidSecurity"};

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

// --- The shared AWS files ---

IoError aws_file_malformed(std::string_view path, std::size_t line, std::string_view why) {
  return IoError::custom(ErrorKind::InvalidData,
                         "The AWS file " + std::string(path) + " is malformed at line " +
                             std::to_string(line) + " (" + std::string(why) + ")");
}

IoError aws_file_unreadable(const std::string& path, int code) {
  return IoError::custom(classify_os_code(code),
                         "The AWS file " + path + " cannot be read: " + os_error_message(code));
}

// `text` without the white space around it, as the AWS CLI trims a line.
std::string_view trimmed(std::string_view text) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// The bytes of the file at `path`, or nothing when there is none.
std::expected<std::optional<std::string>, IoError> read_aws_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    const int code = errno;
    if (code == ENOENT || code == ENOTDIR) return std::nullopt;
    return std::unexpected(aws_file_unreadable(path, code));
  }
  std::string bytes;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    bytes.append(buffer, n);
  const int code = std::ferror(file) != 0 ? errno : 0;
  std::fclose(file);
  if (code != 0) {
    return std::unexpected(aws_file_unreadable(path, code));
  }
  return bytes;
}

// A shared file's path: `variable` when set (a leading "~/" being HOME's),
// else HOME/.aws/NAME; empty when there is neither.
std::string aws_file_path(const S3Environment& env, const std::optional<std::string>& variable,
                          std::string_view name) {
  const auto home = value_of(env.home);
  if (const auto set = value_of(variable)) {
    if (home && (*set == "~" || set->starts_with("~/")))
      return std::string(*home) + std::string(set->substr(1));
    return std::string(*set);
  }
  if (!home) return {};
  std::string path(*home);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path + "/.aws/" + std::string(name);
}

// One profile's settings in one shared file.
struct AwsProfile {
  std::string path;     // of its file
  AwsSection settings;  // empty when the file has no such profile
  bool found = false;
};

// The profile `name` of the file at `path` (none when `path` is empty or the
// file does not exist); `config` for the config file's section names.
std::expected<AwsProfile, IoError> read_profile(const std::string& path, std::string_view name,
                                                bool config) {
  AwsProfile profile;
  profile.path = path;
  if (path.empty()) return profile;
  auto bytes = read_aws_file(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!*bytes) return profile;
  auto sections = parse_aws_file(**bytes, path);
  if (!sections) return std::unexpected(std::move(sections.error()));
  for (auto& [section, settings] : *sections) {
    std::string_view profile_name;
    if (!config) {
      profile_name = section;
    } else if (section == "default") {
      profile_name = section;
    } else if (std::string_view(section).starts_with("profile") && section.size() > 7 &&
               (section[7] == ' ' || section[7] == '\t')) {
      profile_name = trimmed(std::string_view(section).substr(7));
    } else {
      continue;  // the config file's other sections ([sso-session NAME], [services NAME])
    }
    if (profile_name != name) continue;
    for (auto& [key, value] : settings) profile.settings[key] = std::move(value);
    profile.found = true;
  }
  return profile;
}

std::optional<std::string_view> setting(const AwsProfile& profile, const std::string& key) {
  const auto found = profile.settings.find(key);
  if (found == profile.settings.end() || found->second.empty()) return std::nullopt;
  return std::string_view(found->second);
}

// The keys of a profile that get credentials otherwise than as static keys,
// each with what it is.
constexpr std::pair<std::string_view, std::string_view> kOtherCredentials[] = {
    {"role_arn", "a role to assume"}, {"web_identity_token_file", "a web identity"},
    {"sso_session", "SSO"},           {"sso_start_url", "SSO"},
    {"sso_account_id", "SSO"},        {"credential_process", "a program to run"},
};

std::string profile_source(std::string_view name, std::string_view path) {
  return "profile " + quote(name) + " in " + std::string(path);
}

// Sets the keys of `config` from `profile`, when it has any: true when it
// did, an error when they are half there.
std::expected<bool, IoError> keys_of(const AwsProfile& profile, std::string_view name,
                                     S3Config& config) {
  if (!profile.found) return false;
  const auto access_key = setting(profile, "aws_access_key_id");
  const auto secret_key = setting(profile, "aws_secret_access_key");
  if (!access_key && !secret_key) return false;
  if (!access_key || !secret_key) {
    return std::unexpected(
        invalid_input("The AWS " + profile_source(name, profile.path) + " has " +
                      (access_key ? "aws_access_key_id but no aws_secret_access_key"
                                  : "aws_secret_access_key but no aws_access_key_id")));
  }
  config.access_key = *access_key;
  config.secret_key = *secret_key;
  auto token = setting(profile, "aws_session_token");
  if (!token) token = setting(profile, "aws_security_token");
  config.session_token = token.value_or("");
  config.credentials_source = profile_source(name, profile.path);
  return true;
}

// The refusal of a profile that gets its credentials otherwise, if it does:
// through a program (credential_process) with `process`, else through a
// role or SSO.
std::optional<IoError> other_credentials(const AwsProfile& profile, std::string_view name,
                                         bool process) {
  if (!profile.found) return std::nullopt;
  for (const auto& [key, what] : kOtherCredentials) {
    if ((key == "credential_process") == process && profile.settings.contains(std::string(key))) {
      return invalid_input("The AWS " + profile_source(name, profile.path) +
                           " gets its credentials through " + std::string(key) + " (" +
                           std::string(what) +
                           "), and tavrel-sample reads only static keys: aws_access_key_id and "
                           "aws_secret_access_key, with aws_session_token");
    }
  }
  return std::nullopt;
}

// --- S3's XML, read with expat ---

// What the reading of a document calls: start() at each start tag, end() at
// each end tag (both at an empty-element tag), `text` being the element's own
// character data, decoded, and depth 0 the root's. Each returns nullptr to go
// on, or why the document is refused.
class XmlHandler {
 public:
  virtual const char* start(std::size_t depth, std::string_view name) = 0;
  virtual const char* end(std::size_t depth, std::string_view name, std::string_view text) = 0;

 protected:
  ~XmlHandler() = default;
};

// Why a document was refused, and at which byte; `why` is nullptr when it
// was read to its end.
struct XmlOutcome {
  const char* why = nullptr;
  std::size_t at = 0;
  bool no_memory = false;
  std::string not_loaded;  // why libexpat cannot be loaded, when it cannot
};

// libexpat, once read_xml() has loaded it.
const ExpatLibrary* loaded_expat = nullptr;
const ExpatLibrary& expat() { return *loaded_expat; }

// The byte the parser is at (0 before it starts).
std::size_t byte_index(XML_Parser parser) {
  const XML_Index index = expat().GetCurrentByteIndex(parser);
  return index < 0 ? 0 : static_cast<std::size_t>(index);
}

// The reading of one document: expat's parser and the elements open.
struct XmlRead {
  XML_Parser parser = nullptr;
  XmlHandler* handler = nullptr;
  std::vector<std::string> texts;  // of each open element, the root's first
  bool seen_root = false;
  XmlOutcome outcome;

  // Stops the parser with `why`, at the start of the event being read, or
  // with `after` past it.
  void refuse(const char* why, bool after) {
    if (outcome.why != nullptr) return;
    outcome.why = why;
    outcome.at = byte_index(parser);
    if (after)
      outcome.at += static_cast<std::size_t>(std::max(expat().GetCurrentByteCount(parser), 0));
    expat().StopParser(parser, XML_FALSE);
  }

  static XmlRead& of(void* user) { return *static_cast<XmlRead*>(user); }

  static void XMLCALL on_start(void* user, const XML_Char* name, const XML_Char** /*attributes*/) {
    XmlRead& read = of(user);
    if (read.outcome.why != nullptr) return;
    if (read.texts.size() == kMaxXmlDepth) return read.refuse("elements nested too deep", false);
    read.seen_root = true;
    if (const char* why = read.handler->start(read.texts.size(), name)) {
      return read.refuse(why, true);
    }
    read.texts.emplace_back();
  }

  static void XMLCALL on_end(void* user, const XML_Char* name) {
    XmlRead& read = of(user);
    if (read.outcome.why != nullptr || read.texts.empty()) return;
    const std::string text = std::move(read.texts.back());
    read.texts.pop_back();
    if (const char* why = read.handler->end(read.texts.size(), name, text)) {
      read.refuse(why, true);
    }
  }

  static void XMLCALL on_text(void* user, const XML_Char* data, int length) {
    XmlRead& read = of(user);
    if (read.outcome.why != nullptr || read.texts.empty()) return;
    read.texts.back().append(data, static_cast<std::size_t>(length));
  }

  // A document type declaration may declare entities, whose expansion can
  // take any amount of memory (and external ones would be fetched): S3
  // writes none, so any is refused as soon as it starts.
  static void XMLCALL on_doctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*,
                                 int) {
    of(user).refuse("a document type declaration", false);
  }

  static void XMLCALL on_entity(void* user, const XML_Char*, int, const XML_Char*, int,
                                const XML_Char*, const XML_Char*, const XML_Char*,
                                const XML_Char*) {
    of(user).refuse("an entity declaration", false);
  }
};

// Why expat refused a document, in the words of our messages where there
// are some; `at` is the byte it stopped at, moved back to the '&' of a
// reference that is not one.
const char* expat_why(XML_Error code, std::string_view xml, std::size_t& at, bool seen_root) {
  const char byte = at < xml.size() ? xml[at] : '\0';
  switch (code) {
    case XML_ERROR_NO_ELEMENTS:
      return seen_root ? "the document ends inside an element" : "no root element";
    case XML_ERROR_UNCLOSED_TOKEN:
      return "the document ends inside a tag";
    case XML_ERROR_UNCLOSED_CDATA_SECTION:
      return "the document ends inside a declaration, comment or CDATA section";
    case XML_ERROR_TAG_MISMATCH:
      return "an end tag that closes nothing open";
    case XML_ERROR_JUNK_AFTER_DOC_ELEMENT:
      return byte == '<' ? "a second root element" : "text outside the root element";
    case XML_ERROR_UNDEFINED_ENTITY:
      return "an unknown or unterminated entity reference";
    case XML_ERROR_BAD_CHAR_REF:
      return "a bad character reference";
    case XML_ERROR_INVALID_TOKEN:
      // expat stops on the byte after an '&' that starts no name.
      if (at > 0 && at <= xml.size() && xml[at - 1] == '&') {
        --at;
        return "an unknown or unterminated entity reference";
      }
      break;
    default:
      break;
  }
  return expat().ErrorString(code);
}

// Reads `xml` whole (no external entity is ever loaded, no DTD accepted),
// calling `handler`.
XmlOutcome read_xml(std::string_view xml, XmlHandler& handler) {
  XmlRead read;
  read.handler = &handler;
  if (xml.size() > static_cast<std::size_t>(INT_MAX)) {
    read.outcome.why = "a document too long";
    return read.outcome;
  }
  auto library = expat_library();
  if (!library) {
    read.outcome.not_loaded = library.error().message();
    return read.outcome;
  }
  loaded_expat = *library;
  read.parser = expat().ParserCreate(nullptr);
  if (read.parser == nullptr) {
    read.outcome.no_memory = true;
    return read.outcome;
  }
  expat().SetUserData(read.parser, &read);
  expat().SetElementHandler(read.parser, &XmlRead::on_start, &XmlRead::on_end);
  expat().SetCharacterDataHandler(read.parser, &XmlRead::on_text);
  expat().SetStartDoctypeDeclHandler(read.parser, &XmlRead::on_doctype);
  expat().SetEntityDeclHandler(read.parser, &XmlRead::on_entity);
  expat().SetParamEntityParsing(read.parser, XML_PARAM_ENTITY_PARSING_NEVER);
  const XML_Status status =
      expat().Parse(read.parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE);
  if (status != XML_STATUS_OK && read.outcome.why == nullptr) {
    const XML_Error code = expat().GetErrorCode(read.parser);
    if (code == XML_ERROR_NO_MEMORY) {
      read.outcome.no_memory = true;
    } else {
      read.outcome.at = byte_index(read.parser);
      read.outcome.why = expat_why(code, xml, read.outcome.at, read.seen_root);
    }
  }
  expat().ParserFree(read.parser);
  return read.outcome;
}

IoError listing_malformed(std::size_t at, std::string_view why) {
  return IoError::custom(
      ErrorKind::InvalidData,
      "The S3 listing is malformed at byte: " + std::to_string(at) + " (" + std::string(why) + ")");
}

// The key of a listing asked with encoding-type=url: %XX bytes and '+' for a
// space, as S3 writes them; nothing when a '%' is not followed by two hex
// digits.
std::optional<std::string> url_decoded(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] != '%') {
      out += text[i];
    } else {
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hex(text[i + 1]);
      const int low = hex(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return out;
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

// The error of a listing whose transfer failed: libcurl's message about it,
// or the text of its code when it gave none.
IoError s3_request_failed(std::string_view shown, ErrorKind kind, std::string_view what,
                          std::string_view detail) {
  return IoError::custom(kind, "The S3 request for " + std::string(shown) +
                                   " failed: " + std::string(detail.empty() ? what : detail));
}

// The URL of the bucket's ListObjectsV2 with its query in SigV4's canonical
// form, which libcurl signs as it is: names sorted, values encoded with '/'
// as %2F.
std::string list_url(const S3Config& config, const S3Location& prefix,
                     std::string_view continuation_token, std::uint32_t max_keys) {
  std::string url = object_url(config, S3Location{prefix.bucket, {}});
  if (!uses_virtual_host(config, prefix.bucket)) url.pop_back();  // ENDPOINT/BUCKET
  url += '?';
  if (!continuation_token.empty()) {
    url += "continuation-token=";
    append_encoded(url, continuation_token, false);
    url += '&';
  }
  // Keys as %XX, so that every byte of them comes through (XML 1.0 has no
  // way to write most control characters).
  url += "encoding-type=url&list-type=2&max-keys=" + std::to_string(max_keys);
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

std::expected<std::map<std::string, AwsSection>, IoError> parse_aws_file(std::string_view text,
                                                                         std::string_view path) {
  std::map<std::string, AwsSection> sections;
  AwsSection* section = nullptr;
  std::string* value = nullptr;  // the last value set, which an indented line goes on
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view raw = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    ++number;
    const std::string_view line = trimmed(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (raw.front() == ' ' || raw.front() == '\t') {
      if (value != nullptr) {
        *value += '\n';
        *value += line;
        continue;
      }
    }
    if (line.front() == '[') {
      const std::size_t close = line.rfind(']');
      if (close == std::string_view::npos) {
        return std::unexpected(aws_file_malformed(path, number, "a section without its ']'"));
      }
      section = &sections[std::string(trimmed(line.substr(1, close - 1)))];
      value = nullptr;
      continue;
    }
    const std::size_t equals = line.find_first_of("=:");
    if (equals == std::string_view::npos || equals == 0) {
      return std::unexpected(aws_file_malformed(path, number, "not KEY = VALUE"));
    }
    if (section == nullptr) {
      return std::unexpected(aws_file_malformed(path, number, "a setting before any [section]"));
    }
    std::string key(trimmed(line.substr(0, equals)));
    std::ranges::transform(key, key.begin(), ascii_lower);
    value = &(*section)[key];
    *value = trimmed(line.substr(equals + 1));
  }
  return sections;
}

std::expected<S3Config, IoError> s3_config_from(const S3Environment& env) {
  S3Config config;
  const auto access_key = value_of(env.access_key_id);
  const auto secret_key = value_of(env.secret_access_key);
  if (access_key.has_value() != secret_key.has_value()) {
    const std::string missing = access_key ? "AWS_SECRET_ACCESS_KEY is" : "AWS_ACCESS_KEY_ID is";
    return std::unexpected(invalid_input("S3 input needs credentials: " + missing + " not set"));
  }

  // The profile, in both files; AWS_PROFILE must name one that is there.
  const auto named = value_of(env.profile);
  const std::string_view profile_name = named.value_or("default");
  auto credentials =
      read_profile(aws_file_path(env, env.credentials_file, "credentials"), profile_name, false);
  if (!credentials) return std::unexpected(std::move(credentials.error()));
  auto settings = read_profile(aws_file_path(env, env.config_file, "config"), profile_name, true);
  if (!settings) return std::unexpected(std::move(settings.error()));
  // The paths of the files looked in, joined by `word` ("nor", "or").
  const auto files = [&](std::string_view word) {
    std::string text;
    for (const AwsProfile* profile : {&*credentials, &*settings}) {
      if (profile->path.empty()) continue;
      if (!text.empty()) text += " " + std::string(word) + " ";
      text += profile->path;
    }
    return text;
  };
  const bool two_files = !credentials->path.empty() && !settings->path.empty();
  if (named && !credentials->found && !settings->found) {
    std::string message = "The AWS profile " + quote(profile_name) + " (AWS_PROFILE) ";
    if (two_files) {
      message += "is in neither " + files("nor");
    } else if (!files("or").empty()) {
      message += "is not in " + files("or");
    } else {
      message += "cannot be looked for: HOME is not set";
    }
    return std::unexpected(invalid_input(std::move(message)));
  }

  if (access_key) {
    config.access_key = *access_key;
    config.secret_key = *secret_key;
    config.session_token = value_of(env.session_token).value_or("");
    config.credentials_source = "the environment";
  } else {
    // The AWS CLI looks for a role or SSO before the credentials file's
    // keys, and runs a credential_process before it reads the config file's:
    // where it would not take the static keys, neither does this.
    std::optional<IoError> refused = other_credentials(*credentials, profile_name, false);
    if (!refused) refused = other_credentials(*settings, profile_name, false);
    if (refused) return std::unexpected(std::move(*refused));
    auto found = keys_of(*credentials, profile_name, config);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) {
      refused = other_credentials(*credentials, profile_name, true);
      if (!refused) refused = other_credentials(*settings, profile_name, true);
      if (refused) return std::unexpected(std::move(*refused));
      found = keys_of(*settings, profile_name, config);
      if (!found) return std::unexpected(std::move(found.error()));
    }
    if (!*found) {
      std::string message =
          "S3 input needs credentials: AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY are not set";
      if (!files("or").empty()) {
        message += ", and the profile " + quote(profile_name) + " has no keys in " + files("or");
      }
      return std::unexpected(invalid_input(std::move(message)));
    }
  }

  auto region = value_of(env.region);
  if (!region) region = value_of(env.default_region);
  if (!region) region = setting(*settings, "region");
  if (!region) region = setting(*credentials, "region");
  config.region = region.value_or(kDefaultRegion);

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
    config.path_style = endpoint.has_value();
  } else if (*style == "path" || *style == "virtual") {
    config.path_style = *style == "path";
  } else {
    return std::unexpected(
        invalid_input("TAVREL_S3_ADDRESSING_STYLE must be path or virtual, not " + quote(*style)));
  }
  return config;
}

S3Environment s3_environment_of(const Environment& environment) {
  const auto variable = [&environment](std::string_view name) -> std::optional<std::string> {
    const auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
  S3Environment env;
  env.access_key_id = variable("AWS_ACCESS_KEY_ID");
  env.secret_access_key = variable("AWS_SECRET_ACCESS_KEY");
  env.session_token = variable("AWS_SESSION_TOKEN");
  env.region = variable("AWS_REGION");
  env.default_region = variable("AWS_DEFAULT_REGION");
  env.endpoint_url_s3 = variable("AWS_ENDPOINT_URL_S3");
  env.endpoint_url = variable("AWS_ENDPOINT_URL");
  env.addressing_style = variable("TAVREL_S3_ADDRESSING_STYLE");
  env.profile = variable("AWS_PROFILE");
  env.credentials_file = variable("AWS_SHARED_CREDENTIALS_FILE");
  env.config_file = variable("AWS_CONFIG_FILE");
  env.home = variable("HOME");
  return env;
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
  // The listing's elements, as they come.
  class Listing final : public XmlHandler {
   public:
    const char* start(std::size_t depth, std::string_view name) override {
      if (depth == 0 && name != "ListBucketResult") {
        return "the root element is not ListBucketResult";
      }
      if (depth == 1 && name == "Contents") {
        in_contents_ = true;
        key_.reset();
        size_.reset();
      }
      return nullptr;
    }

    const char* end(std::size_t depth, std::string_view name, std::string_view text) override {
      if (depth == 2 && in_contents_ && name == "Key") {
        if (key_) return "a Contents with two Keys";
        key_ = std::string(text);
      } else if (depth == 2 && in_contents_ && name == "Size") {
        if (size_) return "a Contents with two Sizes";
        size_ = parse_size(text);
        if (!size_) return "a Size that is not a decimal below 2^64";
      } else if (depth == 1 && name == "Contents") {
        in_contents_ = false;
        if (!key_ || !size_) return "a Contents without its Key or Size";
        page.objects.push_back(S3Object{std::move(*key_), *size_});
      } else if (depth == 1 && name == "IsTruncated") {
        if (text != "true" && text != "false") {
          return "an IsTruncated that is neither true nor false";
        }
        seen_truncated = true;
        page.truncated = text == "true";
      } else if (depth == 1 && name == "NextContinuationToken") {
        page.next_token = text;
      } else if (depth == 1 && name == "EncodingType") {
        encoding = text;
      }
      return nullptr;
    }

    S3ListPage page;
    bool seen_truncated = false;
    std::string encoding;

   private:
    std::optional<std::string> key_;
    std::optional<std::uint64_t> size_;
    bool in_contents_ = false;
  };

  Listing listing;
  const XmlOutcome outcome = read_xml(xml, listing);
  if (!outcome.not_loaded.empty()) {
    return std::unexpected(IoError::custom(ErrorKind::Other, outcome.not_loaded));
  }
  if (outcome.no_memory) return std::unexpected(IoError::os(ENOMEM));
  if (outcome.why != nullptr) return std::unexpected(listing_malformed(outcome.at, outcome.why));
  S3ListPage page = std::move(listing.page);
  if (!listing.seen_truncated) {
    return std::unexpected(listing_malformed(xml.size(), "no IsTruncated"));
  }
  if (page.truncated && page.next_token.empty()) {
    return std::unexpected(
        listing_malformed(xml.size(), "a truncated listing without a NextContinuationToken"));
  }
  if (listing.encoding == "url") {
    for (S3Object& object : page.objects) {
      auto decoded = url_decoded(object.key);
      if (!decoded) {
        return std::unexpected(listing_malformed(xml.size(), "a Key that is not URL-encoded"));
      }
      object.key = std::move(*decoded);
    }
  } else if (!listing.encoding.empty()) {
    return std::unexpected(listing_malformed(xml.size(), "an EncodingType other than url"));
  }
  return page;
}

std::optional<S3ErrorBody> parse_s3_error(std::string_view xml) {
  // The Code and Message under the root Error.
  class ErrorDocument final : public XmlHandler {
   public:
    const char* start(std::size_t depth, std::string_view name) override {
      return depth == 0 && name != "Error" ? "not an error" : nullptr;
    }
    const char* end(std::size_t depth, std::string_view name, std::string_view text) override {
      if (depth == 1 && name == "Code") body.code = text;
      if (depth == 1 && name == "Message") body.message = text;
      return nullptr;
    }
    S3ErrorBody body;
  };

  ErrorDocument document;
  const XmlOutcome outcome = read_xml(xml, document);
  if (outcome.why != nullptr || outcome.no_memory || !outcome.not_loaded.empty() ||
      document.body.code.empty()) {
    return std::nullopt;
  }
  return std::move(document.body);
}

IoError s3_http_error(const S3Config& config, long status, std::string_view body,
                      std::string_view what) {
  ErrorKind kind = ErrorKind::Other;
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
  bool refused = status == 401 || status == 403;
  if (auto error = parse_s3_error(body)) {
    refused = refused || std::ranges::find(kRefusedCodes, error->code) != std::end(kRefusedCodes);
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
  if (refused) message += credentials_note(config);
  return IoError::custom(kind, std::move(message));
}

std::string credentials_note(const S3Config& config) {
  if (config.credentials_source.empty()) return {};
  return " (credentials from " + config.credentials_source + ")";
}

// Puts the key back raw, so parse_s3_url() of the result gives the same bucket and key.
std::string s3_name(const S3Location& location) {
  return std::string(kScheme) + location.bucket + "/" + location.key;
}

S3Signer::S3Signer(S3Config config) : config_(std::move(config)) {}

std::expected<void, IoError> S3Signer::prepare(CURL* easy, curl_slist** headers) {
  return sign_request(easy, config_, headers);
}

std::expected<S3ListPage, IoError> list_objects_page(HttpClient& client, const S3Config& config,
                                                     const S3Location& prefix,
                                                     std::string_view continuation_token,
                                                     std::uint32_t max_keys) {
  S3Signer signer(config);
  const std::string what = s3_name(prefix);
  auto answer = client.get(list_url(config, prefix, continuation_token, max_keys), what, signer,
                           kMaxBodyBytes, s3_request_failed);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->cut) {
    return std::unexpected(IoError::custom(ErrorKind::InvalidData,
                                           "The S3 listing of " + what + " is longer than " +
                                               std::to_string(kMaxBodyBytes) + " bytes a page"));
  }
  if (answer->status != 200) {
    return std::unexpected(s3_http_error(config, answer->status, answer->body, what));
  }
  return parse_list_page(answer->body);
}

std::expected<std::vector<S3Object>, IoError> list_objects(HttpClient& client,
                                                           const S3Config& config,
                                                           const S3Location& prefix,
                                                           std::uint32_t max_keys) {
  std::vector<S3Object> objects;
  std::string token;
  for (;;) {
    auto page = list_objects_page(client, config, prefix, token, max_keys);
    if (!page) return std::unexpected(std::move(page.error()));
    for (S3Object& object : page->objects) {
      if (object.size == 0 && object.key.ends_with('/')) continue;
      objects.push_back(std::move(object));
    }
    if (!page->truncated) return objects;
    if (page->next_token == token) {
      return std::unexpected(IoError::custom(
          ErrorKind::InvalidData,
          "The S3 listing of " + s3_name(prefix) + " gives the same continuation token twice"));
    }
    token = std::move(page->next_token);
  }
}

}  // namespace tavrel::remote
