// The addresses of remote inputs: which operands are URLs, what messages show
// of them (no credentials), and, in the builds without remote inputs, the
// error a URL gives while paths are read as before.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "src/compress/decoding_inputs.h"
#include "src/remote/remote_inputs.h"
#include "src/remote/url.h"

namespace tavrel {
namespace {

// `text` (ASCII) in the platform's form of a path.
std::basic_string<PathChar> platform(const std::string& text) { return {text.begin(), text.end()}; }

TEST(RemoteUrlTest, UrlsAreToldFromPaths) {
  const std::pair<std::string, bool> cases[] = {
      {"http://example.org/a.txt", true},
      {"HTTPS://example.org/a", true},
      {"https://", true},
      {"http:/example.org", false},
      {"ftp://example.org/a", false},
      {"httpx://a", false},
      {"./http://a", false},
      {"", false},
      {"s3://bucket/key", true},
      {"S3://b", true},
      {"s3:/bucket", false},
      {"http", false},
  };
  for (const auto& [text, remote] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(is_remote(platform(text).c_str()), remote);
  }
  EXPECT_FALSE(is_remote(nullptr));
}

TEST(RemoteUrlTest, PrefixesAreToldFromObjects) {
  const std::pair<std::string, bool> cases[] = {
      {"s3://bucket", true},        {"s3://bucket/", true},     {"s3://bucket/shards/", true},
      {"s3://bucket/a.txt", false}, {"s3://bucket/a/b", false}, {"https://h/dir/", false},
  };
  for (const auto& [text, prefix] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(is_s3_prefix(platform(text).c_str()), prefix);
  }
}

TEST(RemoteUrlTest, CredentialsAreLeftOutOfWhatIsShown) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://example.org/a.txt", "https://example.org/a.txt"},
      {"https://user:secret@example.org:8443/a.txt", "https://example.org:8443/a.txt"},
      {"https://user@example.org", "https://example.org"},
      {"https://a@b@example.org/x@y", "https://example.org/x@y"},
      {"https://example.org/a?download=true", "https://example.org/a?download=true"},
      {"https://h/o?X-Amz-Signature=abc&X-Amz-Credential=k%2F1&x-id=GetObject",
       "https://h/o?X-Amz-Signature=REDACTED&X-Amz-Credential=REDACTED&x-id=GetObject"},
      {"https://h/o?access_token=t&sig=s&apikey=k&Session=1&pw",
       "https://h/o?access_token=REDACTED&sig=REDACTED&apikey=REDACTED&Session=REDACTED&pw"},
      {"https://h/o?a=1#token=t", "https://h/o?a=1"},
      {"https://u:p@h?token=t", "https://h?token=REDACTED"},
      {"not a url", "not a url"},
      // Only http(s) URLs have fragments: a '#' belongs to an S3 key.
      {"s3://tavrel-test/odd/hash#x", "s3://tavrel-test/odd/hash#x"},
      {"HTTP://h/a#b", "HTTP://h/a"},
  };
  for (const auto& [url, shown] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(shown_url(url), shown);
  }
}

// Built without remote inputs, a URL is refused by name (credentials left
// out) at every way in, and a path still goes to the local opener.
TEST(RemoteUrlTest, ABuildWithoutRemoteInputsRefusesUrls) {
  if (remote_inputs_built()) GTEST_SKIP() << "this build reads remote inputs";
  DecodingInputs inputs;
  const auto url = platform("https://u:p@example.org/a.txt?token=t");
  const std::string message =
      "Remote inputs are not part of this build: https://example.org/a.txt?token=REDACTED";
  auto looked_up = inputs.look_up(url.c_str());
  ASSERT_FALSE(looked_up);
  EXPECT_EQ(looked_up.error().message(), message);
  EXPECT_EQ(looked_up.error().kind(), ErrorKind::Other);
  auto opened = inputs.open(url.c_str());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), message);
  auto missing = inputs.open(platform("no-such-file.txt").c_str());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
}

}  // namespace
}  // namespace tavrel
