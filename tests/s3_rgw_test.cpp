// The S3 requests against a real radosgw on loopback (tests/support/rgw-start):
// a signed range read, a listing over several pages with keys that need
// encoding, and the errors of a wrong secret and of a missing object.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "src/remote/s3.h"
#include "tests/support/rgw_server.h"
#include "tests/support/server_required.h"

namespace tavrel::remote {
namespace {

using testing::get_object;
using testing::put_object;
using testing::rgw_config;
using testing::rgw_server;

// Runs the S3 client code against a live radosgw and checks both what comes back and how failures
// read. SetUp decides whether a test can run at all, by what rgw_server() reports about missing
// tools or a failed start. Tests that need objects store them first through put, then read them
// back with get_object or list them with list_objects and list_objects_page, with settings from
// rgw_config. The tests use the same bucket, so each keeps to key names of its own, under range/
// or list/. The two error tests store nothing and compare the kind and the rendered text of the
// error.
class Rgw : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing program and a server that did not start are kept apart: the first goes to
    // TAVREL_SKIP_WITHOUT_SERVER, the second fails the test with the server's own text. A fatal
    // failure here keeps the test body from running.
    const auto& server = rgw_server();
    if (!server.missing_tool.empty()) {
      TAVREL_SKIP_WITHOUT_SERVER(server.missing_tool +
                                 " is not installed (packages radosgw, ceph-mon, ceph-osd): no "
                                 "radosgw to test against");
    }
    ASSERT_TRUE(server.failure.empty()) << server.failure;
  }

  // Puts `bytes` as `key` in the test bucket.
  static void put(const S3Config& config, const std::string& key, const std::string& bytes) {
    // A failed ASSERT returns from this helper alone, not from the test that called it. Callers
    // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on without the object.
    const auto response = put_object(config, {rgw_server().bucket, key}, bytes);
    ASSERT_EQ(response.status, 200) << key << ": " << response.error << response.body;
  }
};

class RgwRange : public Rgw, public ::testing::WithParamInterface<bool> {};

TEST_P(RgwRange, SignedGetOfARangeGivesItsBytes) {
  const S3Config config = rgw_config(rgw_server(), GetParam());
  std::string bytes;
  // 7 and 251 have no common factor, so the bytes repeat only after 251 positions: byte 0 is 0 and
  // byte 100 is 700 % 251 = 198. A range that starts a little too early or too late cannot match.
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7 % 251);
  // A key of every kind of byte the encoding turns into %XX.
  const std::string key =
      GetParam() ? "range/virtual a+b=c&\xc3\xa9~!" : "range/path a+b=c&\xc3\xa9~!";
  ASSERT_NO_FATAL_FAILURE(put(config, key, bytes));

  // Both ends of an HTTP range count, so "100-199" is 100 bytes, the same as substr(100, 100).
  // Status 206 shows that the range was honoured; a server that ignored it would answer 200.
  const auto part = get_object(config, {rgw_server().bucket, key}, "100-199");
  ASSERT_EQ(part.status, 206) << part.error << part.body;
  EXPECT_EQ(part.body, bytes.substr(100, 100));
  const auto whole = get_object(config, {rgw_server().bucket, key}, "");
  ASSERT_EQ(whole.status, 200) << whole.error << whole.body;
  EXPECT_EQ(whole.body, bytes);
}

INSTANTIATE_TEST_SUITE_P(Styles, RgwRange, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "VirtualHost" : "Path"; });

TEST_F(Rgw, ListsEveryKeyUnderThePrefixAcrossPages) {
  const S3Config config = rgw_config(rgw_server());
  // The keys under list/ in S3's order (by bytes), with their sizes; a
  // control character, which XML 1.0 cannot hold, comes through URL-encoded.
  const std::vector<std::pair<std::string, std::uint64_t>> want{
      {"list/\x01ctl", 8},           {"list/a b", 1},         {"list/a+b", 2},
      {"list/a/deeper/c", 3},        {"list/q?&<>\"'", 4},    {"list/sub/empty-file", 0},
      {"list/\xc3\xa9t\xc3\xa9", 5}, {"list/\xe2\x82\xac", 6}};
  for (const auto& [key, size] : want)
    ASSERT_NO_FATAL_FAILURE(put(config, key, std::string(size, 'x')));
  // A "directory" key, left out, and keys beside the prefix.
  ASSERT_NO_FATAL_FAILURE(put(config, "list/sub/", ""));
  // This key lacks the slash and the next one differs after "list", so a listing by a shortened
  // prefix would show them.
  ASSERT_NO_FATAL_FAILURE(put(config, "list", "not under list/"));
  ASSERT_NO_FATAL_FAILURE(put(config, "list-other/k", "not under list/"));

  const S3Location prefix{rgw_server().bucket, "list/"};
  const auto client = HttpClient::create(HttpSettings{});
  ASSERT_TRUE(client.has_value()) << render(client.error());
  // Nine keys lie under list/, counting the directory key that the result leaves out. Pages of 2
  // end in a page with one key, pages of 3 come out even, and 1000 needs a single page; the result
  // has to be the same.
  for (const std::uint32_t max_keys : {2u, 3u, 1000u}) {
    const auto objects = list_objects(**client, config, prefix, max_keys);
    ASSERT_TRUE(objects.has_value()) << render(objects.error());
    std::vector<std::pair<std::string, std::uint64_t>> got;
    for (const S3Object& object : *objects) got.emplace_back(object.key, object.size);
    EXPECT_EQ(got, want) << "max-keys " << max_keys;
  }

  // A page holds max-keys keys and a token, and the next page starts after it.
  const auto first = list_objects_page(**client, config, prefix, "", 3);
  ASSERT_TRUE(first.has_value()) << render(first.error());
  ASSERT_EQ(first->objects.size(), 3u);
  EXPECT_TRUE(first->truncated);
  const auto second = list_objects_page(**client, config, prefix, first->next_token, 3);
  ASSERT_TRUE(second.has_value()) << render(second.error());
  ASSERT_FALSE(second->objects.empty());
  // The first page held want[0] to want[2], so the second has to begin at want[3],
  // "list/a/deeper/c", with no key repeated or skipped.
  EXPECT_EQ(second->objects.front().key, want[3].first);
}

TEST_F(Rgw, WrongSecretGivesTheCodeAndNeverTheSecret) {
  S3Config config = rgw_config(rgw_server());
  config.secret_key = "WrongSecretKeyThatMustNotShow";
  for (const char* prefix : {"", "list/"}) {
    const auto client = HttpClient::create(HttpSettings{});
    ASSERT_TRUE(client.has_value()) << render(client.error());
    const auto objects = list_objects(**client, config, {rgw_server().bucket, prefix});
    ASSERT_FALSE(objects.has_value());
    const std::string text = render(objects.error());
    EXPECT_EQ(objects.error().kind(), ErrorKind::PermissionDenied) << text;
    // The text searched for stops before the closing parenthesis, because a message from the
    // server may follow the code there.
    EXPECT_NE(text.find("HTTP 403 (SignatureDoesNotMatch"), std::string::npos) << text;
    EXPECT_EQ(text.find(config.secret_key), std::string::npos) << text;
    EXPECT_EQ(text.find(rgw_server().secret_key), std::string::npos) << text;
  }
}

TEST_F(Rgw, MissingObjectOrBucketGivesItsCode) {
  const S3Config config = rgw_config(rgw_server());
  const S3Location missing{rgw_server().bucket, "no/such key"};
  const auto response = get_object(config, missing, "0-9");
  ASSERT_EQ(response.status, 404) << response.error << response.body;
  const IoError object_error =
      s3_http_error(config, response.status, response.body, s3_name(missing));
  EXPECT_EQ(object_error.kind(), ErrorKind::NotFound);
  // The position found must equal the length of the rendering's opening, 33 characters, so S3's
  // message starts right after the quote. A text that is not found gives npos and fails as well.
  EXPECT_EQ(render(object_error)
                .find("S3 answered HTTP 404 (NoSuchKey) for s3://" + rgw_server().bucket +
                      "/no/such key"),
            std::string("Custom { kind: NotFound, error: \"").size())
      << render(object_error);

  const auto client = HttpClient::create(HttpSettings{});
  ASSERT_TRUE(client.has_value()) << render(client.error());
  const auto listing = list_objects(**client, config, {"no-such-bucket", ""});
  ASSERT_FALSE(listing.has_value());
  EXPECT_EQ(listing.error().kind(), ErrorKind::NotFound);
  EXPECT_NE(render(listing.error()).find("HTTP 404 (NoSuchBucket"), std::string::npos)
      << render(listing.error());
}

}  // namespace
}  // namespace tavrel::remote
