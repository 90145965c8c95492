// S3 objects as remote inputs: s3:// URLs, the settings the AWS environment
// variables and shared files give, the URL of an object, the signing of a
// libcurl request (Signature Version 4) and the keys under a prefix
// (ListObjectsV2).
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/remote/http.h"
#include "tavrel/io_error.h"

namespace tavrel::remote {

// An object, or with a key that is empty or ends in '/' a prefix, of a bucket.
struct S3Location {
  std::string bucket = {};
  std::string key = {};
};

// Splits s3://BUCKET/KEY (the scheme in any case). KEY is everything after the
// first '/' after the bucket, taken literally (no percent-decoding), and may be
// empty ("s3://BUCKET" or "s3://BUCKET/"). Fails with InvalidInput when the
// scheme is not s3, the bucket is empty, or it holds a character other than a
// letter, a digit, '.', '-' or '_'.
std::expected<S3Location, IoError> parse_s3_url(std::string_view url);

// Where and as whom S3 requests go.
struct S3Config {
  // scheme://host[:port] with no '/' at the end: AWS_ENDPOINT_URL, or
  // https://s3.REGION.amazonaws.com.
  std::string endpoint = {};
  std::string region = {};
  std::string access_key = {};
  std::string secret_key = {};
  std::string session_token = {};  // empty when there is none
  // Path style (ENDPOINT/BUCKET/KEY) rather than virtual-host style
  // (BUCKET.HOST/KEY); see uses_virtual_host().
  bool path_style = false;
  // Where the keys came from, as the error of a refused request says it:
  // "the environment", or "profile \"NAME\" in PATH"; empty when unknown.
  std::string credentials_source = {};
};

// The variables s3_config_from() reads, each unset or set (perhaps empty).
struct S3Environment {
  std::optional<std::string> access_key_id = std::nullopt;      // AWS_ACCESS_KEY_ID
  std::optional<std::string> secret_access_key = std::nullopt;  // AWS_SECRET_ACCESS_KEY
  std::optional<std::string> session_token = std::nullopt;      // AWS_SESSION_TOKEN
  std::optional<std::string> region = std::nullopt;             // AWS_REGION
  std::optional<std::string> default_region = std::nullopt;     // AWS_DEFAULT_REGION
  std::optional<std::string> endpoint_url_s3 = std::nullopt;    // AWS_ENDPOINT_URL_S3
  std::optional<std::string> endpoint_url = std::nullopt;       // AWS_ENDPOINT_URL
  std::optional<std::string> addressing_style = std::nullopt;   // TAVREL_S3_ADDRESSING_STYLE
  std::optional<std::string> profile = std::nullopt;            // AWS_PROFILE
  std::optional<std::string> credentials_file = std::nullopt;   // AWS_SHARED_CREDENTIALS_FILE
  std::optional<std::string> config_file = std::nullopt;        // AWS_CONFIG_FILE
  std::optional<std::string> home = std::nullopt;               // HOME
};

// The settings of `env` and of the shared AWS files it names. The keys are
// AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY (with AWS_SESSION_TOKEN) when
// both are set; else those of the profile (AWS_PROFILE, else "default") in
// the credentials file (AWS_SHARED_CREDENTIALS_FILE, else
// HOME/.aws/credentials; section [NAME]), else in the config file
// (AWS_CONFIG_FILE, else HOME/.aws/config; section [profile NAME], or
// [default]): aws_access_key_id and aws_secret_access_key, with
// aws_session_token. The files are read as the AWS CLI reads them (see
// parse_aws_file()); a file that does not exist counts as empty. The region
// is AWS_REGION, else AWS_DEFAULT_REGION, else the profile's region (the
// config file's first), else us-east-1; the endpoint AWS_ENDPOINT_URL_S3,
// else AWS_ENDPOINT_URL (an http:// or https:// URL of a host, a '/' at its
// end dropped), else AWS's for the region. TAVREL_S3_ADDRESSING_STYLE is
// "path" or "virtual"; unset, it is path style with an endpoint given and
// virtual-host style without. Empty variables count as unset.
//
// Fails with InvalidInput, naming the variables, files and profile, when only
// one of the two variables is set, when no keys are found, when AWS_PROFILE
// names a profile neither file has, when a profile has one key without the
// other, when it gets its credentials otherwise (credential_process, SSO, a
// role: only static keys are read), or when the endpoint or the addressing
// style is malformed; with InvalidData when a file is malformed, and with the
// system's kind when it cannot be read. No error holds the secret or the
// token.
std::expected<S3Config, IoError> s3_config_from(const S3Environment& env);

// The sections of a shared AWS file (credentials or config), each with its
// settings, as the AWS CLI reads them: a line "[NAME]" starts a section
// (NAME trimmed), "KEY = VALUE" (or "KEY: VALUE") sets KEY, lower-cased and
// trimmed, to VALUE trimmed, and an indented line goes on the value before
// it; blank lines and lines starting with '#' or ';' are comments (a '#'
// later in a line is part of the value). A later setting of a key wins.
// Fails with InvalidData "The AWS file PATH is malformed at line N (WHY)"
// for a setting outside any section, a line that is none of these, or a
// section's name without its ']'.
using AwsSection = std::map<std::string, std::string>;
std::expected<std::map<std::string, AwsSection>, IoError> parse_aws_file(std::string_view text,
                                                                         std::string_view path);

// The variables of `environment` that s3_config_from() reads.
S3Environment s3_environment_of(const Environment& environment);

// Whether requests for `bucket` name it in the host: not path style, the
// endpoint's host a name (not an IPv4 or IPv6 address), and the bucket a valid
// DNS label (3 to 63 lowercase letters, digits and '-', with neither end a
// '-'), so that a bucket with dots is reached by path, which a wildcard TLS
// certificate covers.
bool uses_virtual_host(const S3Config& config, std::string_view bucket);

// The http(s) URL of the object, its key percent-encoded as S3's signatures
// want it: every byte other than A-Z a-z 0-9 - _ . ~ and '/' as %XX with
// uppercase hex digits. An empty key gives the bucket's URL, ending in '/'.
// The URL must be fetched with CURLOPT_PATH_AS_IS (sign_request() sets it), so
// that a key holding "/../" or "/./" is not folded away.
std::string object_url(const S3Config& config, const S3Location& location);

// Makes `easy` sign its next request for S3 with `config`: sets
// CURLOPT_AWS_SIGV4 ("aws:amz:REGION:s3"), CURLOPT_USERNAME and
// CURLOPT_PASSWORD (the access key and secret, which libcurl copies) and
// CURLOPT_PATH_AS_IS, appends to *headers "x-amz-content-sha256:
// UNSIGNED-PAYLOAD" and, when there is a session token,
// "x-amz-security-token: TOKEN", and sets CURLOPT_HTTPHEADER to *headers. The
// caller may append more headers to *headers (its head stays the same), keeps
// it alive for the transfer and frees it with curl_slist_free_all(), also on
// failure. Fails with Other when this libcurl cannot sign (it predates SigV4),
// and with ENOMEM when a header cannot be had.
std::expected<void, IoError> sign_request(CURL* easy, const S3Config& config, curl_slist** headers);

// An object of a listing, with its size in bytes.
struct S3Object {
  std::string key = {};
  std::uint64_t size = 0;
};

// One answer of ListObjectsV2: its objects in the order given, whether more
// follow, and the token that asks for them.
struct S3ListPage {
  std::vector<S3Object> objects;
  bool truncated = false;
  std::string next_token;
};

// Reads the XML of a ListObjectsV2 answer: the root ListBucketResult, its
// IsTruncated ("true" or "false") and NextContinuationToken, and of each
// Contents its Key and Size (a decimal below 2^64); every other element is
// skipped; with an EncodingType of "url" the keys are percent-decoded ('+'
// a space). Text is entity-decoded (&amp; &lt; &gt; &quot; &apos; and
// references of the characters XML 1.0 allows, written as UTF-8), CDATA taken
// as it is. Read by expat, which loads no external entity. Fails with
// InvalidData "The S3 listing is malformed at byte: N (WHY)" for XML that is
// not well-formed, a document type declaration (and so any entity but XML's
// own), nesting deeper than 64, a Contents without exactly one Key and one
// Size, a truncated page without a token, or another EncodingType.
std::expected<S3ListPage, IoError> parse_list_page(std::string_view xml);

// The Code and Message of an S3 error document (<Error><Code>...), or nothing
// when `xml` is not one.
struct S3ErrorBody {
  std::string code;
  std::string message;
};
std::optional<S3ErrorBody> parse_s3_error(std::string_view xml);

// The error of an S3 answer of HTTP `status` with `body` to the request for
// `what` (an s3:// name): "S3 answered HTTP 404 (NoSuchKey: MESSAGE) for
// s3://BUCKET/KEY", with the Code and Message of the body when it is an error
// document (the message left out when empty, each cut to 256 bytes), and any
// copy of the secret or the token in them replaced by "***". The kind follows
// the status: 404 NotFound, 401 and 403 PermissionDenied, 400 and 416
// InvalidInput, 408 and 504 TimedOut, any other Other. A refusal of the
// credentials (401, 403, or a code such as InvalidAccessKeyId,
// SignatureDoesNotMatch, AccessDenied or ExpiredToken) ends with
// credentials_note().
IoError s3_http_error(const S3Config& config, long status, std::string_view body,
                      std::string_view what);

// " (credentials from SOURCE)" of the config's credentials_source, or
// nothing when it is empty.
std::string credentials_note(const S3Config& config);

// The s3:// name of `location`, for error texts: s3://BUCKET/KEY.
std::string s3_name(const S3Location& location);

// The hook of S3 requests: each one signed with `config` (sign_request()).
class S3Signer final : public RequestHook {
 public:
  explicit S3Signer(S3Config config);
  std::expected<void, IoError> prepare(CURL* easy, curl_slist** headers) override;
  std::string refusal_note() const override { return credentials_note(config_); }
  const S3Config& config() const { return config_; }

 private:
  S3Config config_;
};

// One ListObjectsV2 request for the keys starting with `prefix.key`, after
// `continuation_token` when it is not empty, at most `max_keys` of them (S3
// gives at most 1000 whatever is asked), through `client` (HttpClient::get(),
// with its timeouts and tries), the keys asked URL-encoded. Fails with the
// transfer's error "The S3 request for s3://BUCKET/PREFIX failed: WHY" (of
// the kind curl_error_kind() gives its libcurl code), s3_http_error() for an
// answer other than 200, or parse_list_page()'s error.
std::expected<S3ListPage, IoError> list_objects_page(HttpClient& client, const S3Config& config,
                                                     const S3Location& prefix,
                                                     std::string_view continuation_token,
                                                     std::uint32_t max_keys = 1000);

// Every key under `prefix.key` (all of the bucket when empty) with its size, in
// the order S3 gives them (lexicographic by bytes), following continuation
// tokens page by page, leaving out "directory" keys that end in '/' and hold 0
// bytes. `max_keys` bounds each page. Fails as list_objects_page(), or with
// InvalidData when S3 gives the same continuation token twice in a row.
std::expected<std::vector<S3Object>, IoError> list_objects(HttpClient& client,
                                                           const S3Config& config,
                                                           const S3Location& prefix,
                                                           std::uint32_t max_keys = 1000);

}  // namespace tavrel::remote
