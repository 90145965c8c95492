// End to end: tavrel-sample reading s3:// objects and prefixes from the
// radosgw of the test run (tests/support/rgw-start), signed with the AWS
// variables, against the same bytes read from disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "run_tool.h"
#include "tests/support/remote_servers_linux.h"
#include "tests/support/rgw_server.h"
#include "tests/support/server_required.h"

namespace tavrel {
namespace {

using remote::testing::rgw_config;
using remote::testing::rgw_server;

class RemoteS3Test : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& server = rgw_server();
    if (!server.missing_tool.empty()) {
      TAVREL_SKIP_WITHOUT_SERVER(server.missing_tool +
                                 " is not installed (packages radosgw, ceph-mon, ceph-osd): no "
                                 "radosgw to test against");
    }
    ASSERT_TRUE(server.failure.empty()) << server.failure;
    char name[] = "/tmp/tavrel-s3-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Puts `bytes` as `key` of the test bucket and in the file `key` of the
  // test's folder; returns the file's path.
  std::string put(const std::string& key, const std::string& bytes) {
    const auto response =
        remote::testing::put_object(rgw_config(rgw_server()), {rgw_server().bucket, key}, bytes);
    EXPECT_EQ(response.status, 200) << key << ": " << response.error << response.body;
    const std::string path = dir_ + "/" + key;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  static std::string url(const std::string& key) {
    return "s3://" + rgw_server().bucket + "/" + key;
  }

  // tavrel-sample with `options` and `operands`, as the server's user (or
  // with the secret `secret`), with the variables `more` too.
  static testing::RunResult sample(const std::string& options, std::vector<std::string> operands,
                                   const std::string& secret = "",
                                   const std::vector<std::string>& more = {}) {
    const auto& server = rgw_server();
    std::vector<std::string> env = {
        "AWS_ACCESS_KEY_ID=" + server.access_key,
        "AWS_SECRET_ACCESS_KEY=" + (secret.empty() ? server.secret_key : secret),
        "AWS_ENDPOINT_URL=" + server.endpoint, "AWS_REGION=us-east-1"};
    env.insert(env.end(), more.begin(), more.end());
    return sample_with(options, std::move(operands), std::move(env));
  }

  // tavrel-sample with `options` and `operands`, and the variables `env`.
  static testing::RunResult sample_with(const std::string& options,
                                        std::vector<std::string> operands,
                                        std::vector<std::string> env) {
    std::vector<std::string> args;
    std::istringstream words(options);
    for (std::string word; words >> word;) args.push_back(word);
    args.insert(args.end(), operands.begin(), operands.end());
    return testing::run_tool(TAVREL_SAMPLE_TOOL,
                             {.args = args, .timeout_seconds = 60, .env = std::move(env)});
  }

  std::string dir_;
};

std::string text(int seed, std::size_t bytes) {
  std::mt19937_64 random(seed);
  std::string out;
  while (out.size() < bytes) {
    const std::size_t length = 1 + random() % 40;
    for (std::size_t i = 0; i < length; ++i) out += static_cast<char>('a' + random() % 26);
    out += '\n';
  }
  return out;
}

// An object, and a prefix that lists to several objects (one population, in
// the order of their keys), give the lines their bytes give from disk; 6 MB
// of short lines each, so that no pick reaches the pass (after 183 tries).
TEST_F(RemoteS3Test, ObjectsAndPrefixesGiveTheLinesOfTheirBytes) {
  const std::string one = put("e2e/one.txt", text(1, 6'000'000));
  const std::string a = put("e2e/shards/a.txt", text(2, 6'000'000));
  const std::string b = put("e2e/shards/b.txt", text(3, 6'000'000));
  for (const std::string options : {"-n 5 -s 1", "-n 3 -u -s 2", "-n 3 -r -s 3"}) {
    SCOPED_TRACE(options);
    const auto object = sample(options, {url("e2e/one.txt")});
    EXPECT_EQ(object.err, "");
    EXPECT_NE(object.out, "");
    EXPECT_EQ(object.out, sample(options, {one}).out);
    const auto prefix = sample(options, {url("e2e/shards/")});
    EXPECT_EQ(prefix.err, "");
    EXPECT_EQ(prefix.out, sample(options, {a, b}).out);
  }
  const auto named = sample("-H -n 1 -s 1", {url("e2e/shards/")});
  EXPECT_TRUE(named.out.starts_with(url("e2e/shards/"))) << named.out;
}

// A plain object of 34 MB with its line index as the key beside it: its
// uniform picks give the lines the file on disk gives with the same index,
// named as a key and as the prefix that lists it with its index.
TEST_F(RemoteS3Test, APlainObjectsLineIndexServesItsUniformPicks) {
  const std::string path = put("lfi/big.txt", text(4, 34'000'000));
  ASSERT_EQ(
      std::system(
          (std::string(TAVREL_SAMPLE_TOOL) + " --index -n 1 -u '" + path + "' >/dev/null").c_str()),
      0);
  std::ifstream in(path + ".lfi", std::ios::binary);
  const std::string index((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(index.empty());
  put("lfi/big.txt.lfi", index);
  for (const std::string options : {"-n 100 -u -s 1", "-n 50 -u -r -s 2"}) {
    SCOPED_TRACE(options);
    const std::string local = sample(options, {path}).out;
    const auto object = sample(options, {url("lfi/big.txt")});
    EXPECT_EQ(object.err, "");
    EXPECT_EQ(object.out, local);
    const auto prefix = sample(options, {url("lfi/")});
    EXPECT_EQ(prefix.err, "");
    EXPECT_EQ(prefix.out, local);
  }
}

// A prefix of objects in several formats is one population of their lines:
// each object read through its format's reader (a BGZF one with the indexes
// beside it, which are not sampled themselves), the lines those of the files
// on disk for a seed (1.6 MB of BGZF, so that three uniform picks of its
// object, at a request a try, do not reach the pass), and the picks spread
// over the objects as their lines are (a chi-square test at the 0.1 %
// level, three degrees of freedom).
TEST_F(RemoteS3Test, APrefixOfCompressedObjectsIsOnePopulation) {
  const std::string made_with =
      "cd '" + dir_ + "' && mkdir mix && cd mix && " + "(seq 1 30000 | sed 's/^/a /') >a.txt && " +
      "(seq 1 20000 | sed 's/^/b /' | gzip -c) >b.gz && " +
      "(seq 1 40000 | sed 's/^/c /' | zstd -q -c) >c.zst && " +
      "(seq 1 200000 | sed 's/^/d /' | bgzip -c) >d.bgz && bgzip -r d.bgz && " +
      TAVREL_SAMPLE_TOOL + " --index d.bgz >/dev/null";
  ASSERT_EQ(std::system(made_with.c_str()), 0);
  std::vector<std::string> files;
  for (const std::string name : {"a.txt", "b.gz", "c.zst", "d.bgz", "d.bgz.gzi", "d.bgz.lfi"}) {
    std::ifstream in(dir_ + "/mix/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string path = put("e2e/mix/" + name, bytes.str());
    if (!name.ends_with(".gzi") && !name.ends_with(".lfi")) files.push_back(path);
  }
  for (const std::string options : {"-n 5 -s 1", "-n 5 -u -s 2", "-n 5 -u -r -s 3"}) {
    SCOPED_TRACE(options);
    const auto remote = sample(options, {url("e2e/mix/")});
    EXPECT_EQ(remote.err, "");
    EXPECT_NE(remote.out, "");
    EXPECT_EQ(remote.out, sample(options, files).out);
  }
  const auto object = sample("-n 3 -u -s 4", {url("e2e/mix/d.bgz")});
  EXPECT_EQ(object.err, "");
  EXPECT_EQ(object.out, sample("-n 3 -u -s 4", {files[3]}).out);
  const int kPicks = 20000;
  const auto picks = sample("-u -r -s 5 -n " + std::to_string(kPicks), {url("e2e/mix/")});
  ASSERT_EQ(picks.err, "");
  std::map<char, double> seen;
  std::istringstream lines(picks.out);
  for (std::string line; std::getline(lines, line);) ++seen[line.at(0)];
  const std::map<char, double> lines_of = {{'a', 30000}, {'b', 20000}, {'c', 40000}, {'d', 200000}};
  double chi_square = 0;
  for (const auto& [object_name, count] : lines_of) {
    const double expected = kPicks * count / 290000;
    chi_square += (seen[object_name] - expected) * (seen[object_name] - expected) / expected;
  }
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_LT(chi_square, 16.27);
}

// The objects of a listing are looked up together: their first requests (of
// a few KiB each beyond the first few) go out at once, not one round trip
// after another, so through a proxy that holds each request 50 ms many
// connections are open at a time. The lines are those of the files on disk.
TEST_F(RemoteS3Test, AListingsObjectsAreLookedUpTogether) {
  const int upstream =
      std::stoi(rgw_server().endpoint.substr(rgw_server().endpoint.rfind(':') + 1));
  testing::FaultServer proxy(testing::FaultServer::Proxy{upstream}, 50);
  ASSERT_TRUE(proxy.started()) << proxy.failure();
  std::vector<std::string> files;
  for (int i = 0; i < 20; ++i) {
    files.push_back(put("together/" + std::to_string(100 + i) + ".txt", text(40 + i, 100'000)));
  }
  const auto& server = rgw_server();
  const std::vector<std::string> env = {
      "AWS_ACCESS_KEY_ID=" + server.access_key, "AWS_SECRET_ACCESS_KEY=" + server.secret_key,
      "AWS_ENDPOINT_URL=" + proxy.url(""), "AWS_REGION=us-east-1"};
  for (const std::string options : {"-n 3 -s 1", "-n 3 -u -s 2"}) {
    SCOPED_TRACE(options);
    (void)proxy.peak();
    const auto remote = sample_with(options, {url("together/")}, env);
    EXPECT_EQ(remote.err, "");
    EXPECT_NE(remote.out, "");
    EXPECT_EQ(remote.out, sample(options, files).out);
    EXPECT_GE(proxy.peak(), 10u);
  }
}

// libexpat is loaded at the first document S3 sends: without it, a listing
// is one error line saying so, and an object is read all the same.
TEST_F(RemoteS3Test, AListingWithoutLibexpatIsOneErrorLine) {
  put("e2e/no-expat/a.txt", "alpha\n");
  const std::vector<std::string> failing = {"LD_PRELOAD=" TAVREL_FAIL_IO_SHIM,
                                            "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1",
                                            "TAVREL_FAIL_DLOPEN=libexpat.so.1"};
  const auto listed = sample("", {url("e2e/no-expat/")}, "", failing);
  EXPECT_EQ(
      listed.err,
      "Error: " + url("e2e/no-expat/") +
          ": Custom { kind: Other, error: \"S3 listings need libexpat (libexpat.so.1), which "
          "cannot be loaded: /tavrel-fail-dlopen/libexpat.so.1: cannot open shared object file: "
          "No such file or directory\" }\n");
  EXPECT_EQ(listed.out, "");
  EXPECT_EQ(listed.exit_code, 1);
  const auto object = sample("", {url("e2e/no-expat/a.txt")}, "", failing);
  EXPECT_EQ(object.err, "");
  EXPECT_EQ(object.out, "alpha\n");
}

// A missing object and a wrong secret are one error line each, which never
// holds the secret.
TEST_F(RemoteS3Test, FailuresAreOneErrorLine) {
  const auto missing = sample("", {url("e2e/missing.txt")});
  EXPECT_EQ(missing.err, "Error: Custom { kind: NotFound, error: \"" + url("e2e/missing.txt") +
                             " answered HTTP status 404 (Not Found)\" }\n");
  EXPECT_EQ(missing.exit_code, 1);
  put("e2e/there.txt", "a\n");
  const auto refused = sample("", {url("e2e/there.txt")}, "not-the-secret-at-all");
  EXPECT_EQ(refused.err, "Error: Custom { kind: PermissionDenied, error: \"" +
                             url("e2e/there.txt") +
                             " answered HTTP status 403 (Forbidden) (credentials from the "
                             "environment)\" }\n");
  EXPECT_EQ(refused.err.find("not-the-secret"), std::string::npos);
  const auto empty = sample("", {url("e2e/nothing-here/")});
  EXPECT_EQ(empty.err, "");
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.exit_code, 0);
}

// With no keys in the environment, those of the profile AWS_PROFILE names in
// HOME/.aws/credentials read an object and list a prefix; a profile whose
// secret is wrong is refused, its name and file in the error, never its
// secret.
TEST_F(RemoteS3Test, KeysOfAProfileInTheCredentialsFile) {
  const std::string one = put("e2e/profile/one.txt", text(4, 200'000));
  const std::string two = put("e2e/profile/two.txt", text(5, 200'000));
  const auto& server = rgw_server();
  const std::string home = dir_ + "/home";
  std::filesystem::create_directories(home + "/.aws");
  std::ofstream(home + "/.aws/credentials")
      << "# the keys of the test's radosgw\n[default]\naws_access_key_id = nobody\n"
      << "aws_secret_access_key = not-the-secret-at-all\n\n[rgw]\n"
      << "aws_access_key_id = " << server.access_key << "\n"
      << "aws_secret_access_key = " << server.secret_key << "\n";
  std::ofstream(home + "/.aws/config") << "[profile rgw]\nregion = us-east-1\n";
  const auto as = [&](const std::string& profile) {
    return std::vector<std::string>{"HOME=" + home,
                                    "AWS_PROFILE=" + profile,
                                    "AWS_ACCESS_KEY_ID=",
                                    "AWS_SECRET_ACCESS_KEY=",
                                    "AWS_SESSION_TOKEN=",
                                    "AWS_SHARED_CREDENTIALS_FILE=",
                                    "AWS_CONFIG_FILE=",
                                    "AWS_REGION=",
                                    "AWS_DEFAULT_REGION=",
                                    "AWS_ENDPOINT_URL_S3=",
                                    "AWS_ENDPOINT_URL=" + server.endpoint};
  };

  const auto object = sample_with("-n 4 -s 7", {url("e2e/profile/one.txt")}, as("rgw"));
  EXPECT_EQ(object.err, "");
  EXPECT_EQ(object.out, sample("-n 4 -s 7", {one}).out);
  const auto prefix = sample_with("-n 4 -s 8", {url("e2e/profile/")}, as("rgw"));
  EXPECT_EQ(prefix.err, "");
  EXPECT_EQ(prefix.out, sample("-n 4 -s 8", {one, two}).out);
  EXPECT_NE(prefix.out, "");

  const std::string source =
      " (credentials from profile \\\"default\\\" in " + home + "/.aws/credentials)";
  const auto refused = sample_with("", {url("e2e/profile/one.txt")}, as("default"));
  EXPECT_EQ(refused.err, "Error: Custom { kind: PermissionDenied, error: \"" +
                             url("e2e/profile/one.txt") + " answered HTTP status 403 (Forbidden)" +
                             source + "\" }\n");
  const auto listing = sample_with("", {url("e2e/profile/")}, as("default"));
  EXPECT_TRUE(listing.err.starts_with("Error: " + url("e2e/profile/") +
                                      ": Custom { kind: PermissionDenied, error: \"S3 answered "
                                      "HTTP 403 ("))
      << listing.err;
  EXPECT_TRUE(listing.err.ends_with(" for " + url("e2e/profile/") + source + "\" }\n"))
      << listing.err;
  EXPECT_EQ(listing.err.find("not-the-secret"), std::string::npos) << listing.err;
  EXPECT_EQ(refused.exit_code, 1);
}

}  // namespace
}  // namespace tavrel
