// The S3 code that needs no server: s3:// URLs, the settings from the AWS
// variables and files, object URLs, the listing and error XML, the headers a
// signed request carries, the origin a signature (and any credential) is kept
// to, and a listing with no server to answer it or a
// scripted one on loopback. The requests themselves are in s3_rgw_test.cpp.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "src/remote/s3.h"

namespace tavrel::remote {
namespace {

using namespace std::string_literals;

// --- parse_s3_url ---

struct UrlCase {
  // Becomes the last part of the test's name through the lambda at the end of the table.
  // GoogleTest wants such names unique within the suite and made of letters, digits and
  // underscores.
  std::string name;
  std::string url;
  // Chooses the branch of the test. For a refused URL the row's bucket and key stay empty and are
  // not compared; the error's kind has to be InvalidInput instead.
  bool ok;
  std::string bucket;
  std::string key;
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of UrlCase. Without it a failure would show the struct as raw bytes.
void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

// Adds nothing to TestWithParam; it gives TEST_P and INSTANTIATE_TEST_SUITE_P the suite name under
// which they find each other.
class ParseS3Url : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ParseS3Url, SplitsBucketAndKeyOrRefuses) {
  const UrlCase& c = GetParam();
  const auto location = parse_s3_url(c.url);
  // Stops the test when success and expectation differ, so past this point a location that is
  // present is one the row wanted. The error is rendered only in the branch where there is one.
  ASSERT_EQ(location.has_value(), c.ok) << (location ? "" : render(location.error()));
  if (location) {
    EXPECT_EQ(location->bucket, c.bucket);
    EXPECT_EQ(location->key, c.key);
  } else {
    EXPECT_EQ(location.error().kind(), ErrorKind::InvalidInput);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseS3Url,
    ::testing::Values(UrlCase{"Object", "s3://bucket/dir/file.txt", true, "bucket", "dir/file.txt"},
                      UrlCase{"BucketAlone", "s3://bucket", true, "bucket", ""},
                      UrlCase{"BucketAndSlash", "s3://bucket/", true, "bucket", ""},
                      UrlCase{"Prefix", "s3://my.bucket-1/logs/2024/", true, "my.bucket-1",
                              "logs/2024/"},
                      UrlCase{"KeyTakenLiterally", "s3://b/a b%20+?#", true, "b", "a b%20+?#"},
                      UrlCase{"KeyWithSlashes", "s3://b//x//", true, "b", "/x//"},
                      UrlCase{"SchemeInCapitals", "S3://b/k", true, "b", "k"},
                      UrlCase{"NoBucket", "s3:///key", false, "", ""},
                      UrlCase{"NothingAfterScheme", "s3://", false, "", ""},
                      UrlCase{"OtherScheme", "https://b/k", false, "", ""},
                      UrlCase{"SchemeCutShort", "s3:/b/k", false, "", ""},
                      UrlCase{"SpaceInBucket", "s3://my bucket/k", false, "", ""},
                      UrlCase{"PortInBucket", "s3://host:9000/k", false, "", ""}),
    [](const auto& info) { return info.param.name; });

// --- s3_config_from ---

struct ConfigCase {
  std::string name;
  // The variables as a plain struct, handed to s3_config_from by the test. The process's real
  // environment is not touched, so rows cannot influence one another.
  S3Environment env;
  std::string endpoint;  // empty: the settings are refused
  std::string region;
  // The addressing expected in the result. In the rows an endpoint of one's own gives path style
  // and AWS gives virtual-host style, unless addressing_style says otherwise.
  bool path_style;
  std::string error;  // a part of the refusal's text
};
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

// Takes the settings by value and returns them with both keys filled in, so a row spells out just
// the variable it is about. Rows that test missing keys build their S3Environment directly.
S3Environment with_keys(S3Environment env) {
  env.access_key_id = "AKID";
  env.secret_access_key = "SECRET/KEY";
  return env;
}

class S3ConfigFrom : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(S3ConfigFrom, ReadsTheVariables) {
  const ConfigCase& c = GetParam();
  const auto config = s3_config_from(c.env);
  // An empty endpoint in the row marks a refusal, as a configuration that is accepted has one, the
  // AWS default included. The return at the end of this branch keeps the checks below from reading
  // a configuration that is not there.
  if (c.endpoint.empty()) {
    ASSERT_FALSE(config.has_value());
    const std::string text = render(config.error());
    EXPECT_EQ(config.error().kind(), ErrorKind::InvalidInput);
    EXPECT_NE(text.find(c.error), std::string::npos) << text;
    // Matters for the rows that do set a secret and are refused for another reason, such as a bad
    // endpoint or a missing access key: the message may name the variable but not repeat the
    // secret's value.
    EXPECT_EQ(text.find("SECRET/KEY"), std::string::npos) << text;
    return;
  }
  ASSERT_TRUE(config.has_value()) << render(config.error());
  EXPECT_EQ(config->endpoint, c.endpoint);
  EXPECT_EQ(config->region, c.region);
  EXPECT_EQ(config->path_style, c.path_style);
  EXPECT_EQ(config->access_key, "AKID");
  EXPECT_EQ(config->secret_key, "SECRET/KEY");
}

// The rows fix the order of the settings. A region beats default_region, but an empty one counts
// as not set, so "" with "ap-south-1" gives ap-south-1, and with neither the region is us-east-1.
// The S3 endpoint beats the general one, and a refusal names the variable that held the bad value.
// The last row expects backslashes before the quotes around auto because the test searches the
// rendered error, where quotes are escaped, and not the bare message.
INSTANTIATE_TEST_SUITE_P(
    Table, S3ConfigFrom,
    ::testing::Values(
        ConfigCase{"AwsByDefault", with_keys({}), "https://s3.us-east-1.amazonaws.com", "us-east-1",
                   false, ""},
        ConfigCase{"Region", with_keys({.region = "eu-west-1", .default_region = "ap-south-1"}),
                   "https://s3.eu-west-1.amazonaws.com", "eu-west-1", false, ""},
        ConfigCase{"DefaultRegion", with_keys({.region = "", .default_region = "ap-south-1"}),
                   "https://s3.ap-south-1.amazonaws.com", "ap-south-1", false, ""},
        ConfigCase{"EndpointIsPathStyle", with_keys({.endpoint_url = "http://127.0.0.1:9000/"}),
                   "http://127.0.0.1:9000", "us-east-1", true, ""},
        ConfigCase{"S3EndpointFirst",
                   with_keys({.endpoint_url_s3 = "https://s3.example", .endpoint_url = "http://x"}),
                   "https://s3.example", "us-east-1", true, ""},
        ConfigCase{
            "EndpointVirtual",
            with_keys({.endpoint_url = "http://localhost:8000", .addressing_style = "virtual"}),
            "http://localhost:8000", "us-east-1", false, ""},
        ConfigCase{"AwsPath", with_keys({.addressing_style = "path"}),
                   "https://s3.us-east-1.amazonaws.com", "us-east-1", true, ""},
        ConfigCase{"NoKeys", {}, "", "", false, "AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY are"},
        ConfigCase{"NoSecret",
                   {.access_key_id = "AKID", .secret_access_key = ""},
                   "",
                   "",
                   false,
                   "needs credentials: AWS_SECRET_ACCESS_KEY is not set"},
        ConfigCase{"NoAccessKey",
                   {.secret_access_key = "SECRET/KEY"},
                   "",
                   "",
                   false,
                   "needs credentials: AWS_ACCESS_KEY_ID is not set"},
        ConfigCase{"EndpointWithoutScheme", with_keys({.endpoint_url = "localhost:9000"}), "", "",
                   false, "AWS_ENDPOINT_URL must be"},
        ConfigCase{"EndpointWithPath", with_keys({.endpoint_url_s3 = "http://h/some/path"}), "", "",
                   false, "AWS_ENDPOINT_URL_S3 must be"},
        ConfigCase{"UnknownStyle", with_keys({.addressing_style = "auto"}), "", "", false,
                   "TAVREL_S3_ADDRESSING_STYLE must be path or virtual, not \\\"auto\\\""}),
    [](const auto& info) { return info.param.name; });

// --- s3_config_from with the shared AWS files ---

// A case's files are written under a fresh HOME; "@" in its paths and texts
// stands for that HOME.
struct ProfileCase {
  // Each field has an initializer, so a row can name just those it needs. Designated initializers
  // must follow the order of declaration, so a new field's place here decides its place in the
  // rows.
  std::string name = {};
  S3Environment env = {};                                       // HOME is set by the test
  std::vector<std::pair<std::string, std::string>> files = {};  // path under HOME, contents
  // Doubles as the switch between the two halves of the test: a row without it expects a refusal,
  // and then kind and error are compared instead of the keys, the region and the source.
  std::string access_key = {};                                  // empty: refused
  std::string secret_key = {};
  std::string session_token = {};
  std::string region = {};
  // The words the configuration keeps about where its keys came from: "the environment", or the
  // profile and the file, for example "profile \"work\" in @/.aws/config".
  std::string source = {};
  // InvalidInput fits refusals over missing or unusable settings. The rows with a malformed file
  // set InvalidData, and the row with an unreadable one sets Other.
  ErrorKind kind = ErrorKind::InvalidInput;
  std::string error = {};  // the refusal's whole message
};
void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

// Replaces each "@" by the home directory. The search goes on behind the inserted text, so a home
// that itself contained "@" would not be expanded again without end. With a home of 22 characters,
// "@/.aws/config" is changed at index 0 and searched again from index 22.
std::string at_home(std::string text, const std::string& home) {
  for (std::size_t at = text.find('@'); at != std::string::npos;
       at = text.find('@', at + home.size())) {
    text.replace(at, 1, home);
  }
  return text;
}

class S3ConfigFromFiles : public ::testing::TestWithParam<ProfileCase> {
 protected:
  // mkdtemp writes the chosen suffix into the array it is given, so the template has to be a
  // writable local and not a string literal. Each test gets a new directory, so files left by one
  // row cannot be found by another.
  void SetUp() override {
    char name[] = "/tmp/tavrel-aws-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    home_ = name;
  }
  // Removes the whole tree, since rows may create nested directories such as .aws or elsewhere.
  void TearDown() override { std::filesystem::remove_all(home_); }
  std::string home_;
};

TEST_P(S3ConfigFromFiles, TakesTheKeysFromTheFirstSourceThatHasThem) {
  const ProfileCase& c = GetParam();
  for (const auto& [path, text] : c.files) {
    // Creating the parent directories lets a row name a nested path. It also lets the row with
    // ".aws/credentials/x" turn .aws/credentials into a directory, which is how the failed read is
    // provoked.
    const std::filesystem::path file = home_ + "/" + path;
    std::filesystem::create_directories(file.parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // contents are on disk before s3_config_from reads them. They are written as they stand,
    // without replacing "@".
    std::ofstream(file, std::ios::binary) << text;
  }
  // The row is const and shared, so HOME and the expanded paths go into a copy.
  S3Environment env = c.env;
  env.home = home_;
  for (auto* path : {&env.credentials_file, &env.config_file}) {
    // Paths that a row leaves unset stay unset, so that the defaults under HOME apply. A path such
    // as "~/conf" has no "@" and passes unchanged, which leaves the expansion of "~" to the code
    // under test.
    if (*path) *path = at_home(**path, home_);
  }
  const auto config = s3_config_from(env);
  if (c.access_key.empty()) {
    ASSERT_FALSE(config.has_value()) << config->access_key;
    EXPECT_EQ(config.error().kind(), c.kind) << render(config.error());
    // Compares the message itself and not its rendering, so the quotes around profile names need
    // no backslashes in the table. The whole text has to match, including the paths once "@" is
    // expanded.
    EXPECT_EQ(config.error().message(), at_home(c.error, home_));
    // The values that rows plant as secrets. The row with a bare FileSecret line shows why this
    // counts: its error has to give the file and the line number without quoting the line.
    for (const char* secret : {"FileSecret", "EnvSecret", "FileToken"}) {
      EXPECT_EQ(config.error().message().find(secret), std::string::npos) << secret;
    }
    return;
  }
  ASSERT_TRUE(config.has_value()) << render(config.error());
  EXPECT_EQ(config->access_key, c.access_key);
  EXPECT_EQ(config->secret_key, c.secret_key);
  EXPECT_EQ(config->session_token, c.session_token);
  EXPECT_EQ(config->region, c.region);
  EXPECT_EQ(config->endpoint, "https://s3." + c.region + ".amazonaws.com");
  EXPECT_EQ(config->credentials_source, at_home(c.source, home_));
}

// The two sections differ in their key id and share one secret. The id therefore tells which
// profile was read, and a single word is enough for the check that secrets stay out of messages.
// Each text ends with a line feed, so rows can join them in either order or append a further
// setting.
const std::string kDefaultKeys =
    "[default]\naws_access_key_id = FileDefault\naws_secret_access_key = FileSecret\n";
const std::string kWorkKeys =
    "[work]\naws_access_key_id = FileWork\naws_secret_access_key = FileSecret\n";

// The rows fix which source wins. Environment keys come first; then an SSO setting is refused even
// beside static keys; then come the credentials file's keys, a credential_process, which is
// refused, and the config file's keys. A session token belongs to the source of its keys, so the
// environment's token is dropped with a file's keys. The region is looked up on its own: the
// environment, the profile in the config file, then us-east-1. Thus EnvKey can go with the
// profile's eu-west-2.
INSTANTIATE_TEST_SUITE_P(
    Table, S3ConfigFromFiles,
    ::testing::Values(
        ProfileCase{.name = "EnvironmentWinsOverTheFiles",
                    .env = {.access_key_id = "EnvKey",
                            .secret_access_key = "EnvSecret",
                            .session_token = "EnvToken"},
                    .files = {{".aws/credentials", kDefaultKeys},
                              {".aws/config", "[default]\nregion = eu-west-2\n"}},
                    .access_key = "EnvKey",
                    .secret_key = "EnvSecret",
                    .session_token = "EnvToken",
                    .region = "eu-west-2",  // the profile's, with the environment's keys
                    .source = "the environment"},
        ProfileCase{.name = "DefaultProfile",
                    .files = {{".aws/credentials", kWorkKeys + kDefaultKeys}},
                    .access_key = "FileDefault",
                    .secret_key = "FileSecret",
                    .region = "us-east-1",
                    .source = "profile \"default\" in @/.aws/credentials"},
        ProfileCase{.name = "ProfileChosen",
                    .env = {.profile = "work"},
                    .files = {{".aws/credentials", kDefaultKeys + kWorkKeys},
                              {".aws/config",
                               "[profile work]\nregion = ap-south-1\n"
                               "[default]\nregion = eu-west-1\n"}},
                    .access_key = "FileWork",
                    .secret_key = "FileSecret",
                    .region = "ap-south-1",
                    .source = "profile \"work\" in @/.aws/credentials"},
        ProfileCase{.name = "EnvironmentRegionWins",
                    .env = {.region = "sa-east-1"},
                    .files = {{".aws/credentials", kDefaultKeys},
                              {".aws/config", "[default]\nregion = eu-west-2\n"}},
                    .access_key = "FileDefault",
                    .secret_key = "FileSecret",
                    .region = "sa-east-1",
                    .source = "profile \"default\" in @/.aws/credentials"},
        ProfileCase{.name = "ConfigFileKeys",
                    .env = {.profile = "work"},
                    .files = {{".aws/config",
                               "[profile work]\naws_access_key_id = FileWork\n"
                               "aws_secret_access_key = FileSecret\n"}},
                    .access_key = "FileWork",
                    .secret_key = "FileSecret",
                    .region = "us-east-1",
                    .source = "profile \"work\" in @/.aws/config"},
        // The credentials file is read first, as the AWS CLI reads it.
        ProfileCase{.name = "CredentialsFileBeforeConfigFile",
                    .files = {{".aws/credentials", kDefaultKeys},
                              {".aws/config",
                               "[default]\naws_access_key_id = ConfigKey\n"
                               "aws_secret_access_key = ConfigSecret\n"}},
                    .access_key = "FileDefault",
                    .secret_key = "FileSecret",
                    .region = "us-east-1",
                    .source = "profile \"default\" in @/.aws/credentials"},
        ProfileCase{
            .name = "SessionTokenOfTheProfile",
            .env = {.session_token = "EnvToken"},  // not for the file's keys
            .files = {{".aws/credentials", kDefaultKeys + "aws_session_token = FileToken\n"}},
            .access_key = "FileDefault",
            .secret_key = "FileSecret",
            .session_token = "FileToken",
            .region = "us-east-1",
            .source = "profile \"default\" in @/.aws/credentials"},
        ProfileCase{.name = "CommentsSpacingAndCase",
                    .files = {{".aws/credentials",
                               "# a comment\n; another\n\n  [ default ]  \r\n"
                               "\tAWS_Access_Key_ID   =   FileDefault  \r\n"
                               "   # an indented comment\n"
                               "aws_secret_access_key:FileSecret # not a comment\n"
                               "[other]\naws_access_key_id = Other\n"}},
                    .access_key = "FileDefault",
                    .secret_key = "FileSecret # not a comment",
                    .region = "us-east-1",
                    .source = "profile \"default\" in @/.aws/credentials"},
        // An indented line goes on the setting before it (the config file's
        // nested settings), not into the keys.
        ProfileCase{.name = "NestedSettings",
                    .files = {{".aws/config",
                               "[default]\ns3 =\n  addressing_style = path\n"
                               "  aws_access_key_id = Nested\n"
                               "aws_access_key_id = FileDefault\n"
                               "aws_secret_access_key = FileSecret\n"}},
                    .access_key = "FileDefault",
                    .secret_key = "FileSecret",
                    .region = "us-east-1",
                    .source = "profile \"default\" in @/.aws/config"},
        ProfileCase{.name = "FilesNamedByTheVariables",
                    .env = {.credentials_file = "@/elsewhere/keys", .config_file = "~/conf"},
                    .files = {{".aws/credentials", kDefaultKeys},
                              {"elsewhere/keys",
                               "[default]\naws_access_key_id = Moved\n"
                               "aws_secret_access_key = FileSecret\n"},
                              {"conf", "[default]\nregion = eu-north-1\n"}},
                    .access_key = "Moved",
                    .secret_key = "FileSecret",
                    .region = "eu-north-1",
                    .source = "profile \"default\" in @/elsewhere/keys"},
        ProfileCase{.name = "MissingProfile",
                    .env = {.profile = "nope"},
                    .files = {{".aws/credentials", kDefaultKeys}},
                    .error = "The AWS profile \"nope\" (AWS_PROFILE) is in neither "
                             "@/.aws/credentials nor @/.aws/config"},
        // In the config file a profile other than the default one is
        // [profile NAME]; [NAME] is another kind of section.
        ProfileCase{.name = "ConfigSectionWithoutTheWordProfile",
                    .env = {.profile = "work"},
                    .files = {{".aws/config",
                               "[work]\naws_access_key_id = FileWork\n"
                               "aws_secret_access_key = FileSecret\n"}},
                    .error = "The AWS profile \"work\" (AWS_PROFILE) is in neither "
                             "@/.aws/credentials nor @/.aws/config"},
        ProfileCase{.name = "NoKeysAnywhere",
                    .files = {{".aws/config", "[default]\nregion = eu-west-2\n"}},
                    .error = "S3 input needs credentials: AWS_ACCESS_KEY_ID and "
                             "AWS_SECRET_ACCESS_KEY are not set, and the profile \"default\" "
                             "has no keys in @/.aws/credentials or @/.aws/config"},
        ProfileCase{.name = "CredentialProcessOnly",
                    .env = {.profile = "p"},
                    .files = {{".aws/config",
                               "[profile p]\ncredential_process = /bin/keys\n"
                               "region = eu-west-2\n"}},
                    .error = "The AWS profile \"p\" in @/.aws/config gets its credentials "
                             "through credential_process (a program to run), and tavrel-sample "
                             "reads only static keys: aws_access_key_id and "
                             "aws_secret_access_key, with aws_session_token"},
        // A role or SSO comes before the static keys for the AWS CLI: they
        // are not used in their stead.
        ProfileCase{.name = "SsoBesideKeys",
                    .files = {{".aws/credentials", kDefaultKeys},
                              {".aws/config", "[default]\nsso_session = corp\n"}},
                    .error = "The AWS profile \"default\" in @/.aws/config gets its credentials "
                             "through sso_session (SSO), and tavrel-sample reads only static "
                             "keys: aws_access_key_id and aws_secret_access_key, with "
                             "aws_session_token"},
        // The credentials file's keys come before a credential_process.
        ProfileCase{.name = "CredentialsFileBeforeCredentialProcess",
                    .files = {{".aws/credentials", kDefaultKeys},
                              {".aws/config", "[default]\ncredential_process = /bin/keys\n"}},
                    .access_key = "FileDefault",
                    .secret_key = "FileSecret",
                    .region = "us-east-1",
                    .source = "profile \"default\" in @/.aws/credentials"},
        ProfileCase{.name = "CredentialProcessBeforeConfigFileKeys",
                    .files = {{".aws/config",
                               "[default]\ncredential_process = /bin/keys\n"
                               "aws_access_key_id = ConfigKey\n"
                               "aws_secret_access_key = FileSecret\n"}},
                    .error = "The AWS profile \"default\" in @/.aws/config gets its credentials "
                             "through credential_process (a program to run), and tavrel-sample "
                             "reads only static keys: aws_access_key_id and "
                             "aws_secret_access_key, with aws_session_token"},
        ProfileCase{
            .name = "SecretWithoutKey",
            .files = {{".aws/credentials", "[default]\naws_secret_access_key = FileSecret\n"}},
            .error = "The AWS profile \"default\" in @/.aws/credentials has "
                     "aws_secret_access_key but no aws_access_key_id"},
        ProfileCase{.name = "SettingBeforeAnySection",
                    .files = {{".aws/credentials", "# keys\naws_access_key_id = FileDefault\n"}},
                    .kind = ErrorKind::InvalidData,
                    .error = "The AWS file @/.aws/credentials is malformed at line 2 (a setting "
                             "before any [section])"},
        ProfileCase{.name = "LineThatIsNoSetting",
                    .files = {{".aws/config", "[default]\nregion = x\nFileSecret\n"}},
                    .kind = ErrorKind::InvalidData,
                    .error = "The AWS file @/.aws/config is malformed at line 3 (not KEY = VALUE)"},
        ProfileCase{.name = "SectionNotClosed",
                    .files = {{".aws/config", "[default\n"}},
                    .kind = ErrorKind::InvalidData,
                    .error = "The AWS file @/.aws/config is malformed at line 1 (a section "
                             "without its ']')"},
        ProfileCase{.name = "CredentialsFileIsADirectory",
                    .files = {{".aws/credentials/x", ""}},
                    .kind = ErrorKind::Other,
                    .error = "The AWS file @/.aws/credentials cannot be read: Is a directory"}),
    [](const auto& info) { return info.param.name; });

// --- object_url ---

struct ObjectUrlCase {
  // The names tell which rule a row is about; those ending in ByPath are rows that ask for
  // virtual-host style and are expected to get path style all the same.
  std::string name;
  std::string endpoint;
  // What the configuration asks for, not what the URL must show: false still gives a path-style
  // URL where the bucket cannot be put in front of the host.
  bool path_style;
  S3Location location;
  std::string url;
};
void PrintTo(const ObjectUrlCase& c, std::ostream* os) { *os << c.name; }

class ObjectUrl : public ::testing::TestWithParam<ObjectUrlCase> {};

// Builds a configuration with just the fields a URL needs. No credentials are set, so the URL has
// to come from the endpoint, the style and the location alone.
TEST_P(ObjectUrl, EncodesTheKeyAsSigned) {
  const ObjectUrlCase& c = GetParam();
  // The region is the same for each row and does not show in the expected URLs by itself: the
  // localhost rows have no region in theirs, and the AWS rows have it from kAws.
  const S3Config config{.endpoint = c.endpoint, .region = "eu-west-1", .path_style = c.path_style};
  EXPECT_EQ(object_url(config, c.location), c.url);
}

// The endpoint is written out in full, as object_url is given a finished endpoint here and not the
// region to derive one from.
const std::string kAws = "https://s3.eu-west-1.amazonaws.com";

// Virtual-host style puts the bucket before the host and keeps the port: "bkt" on localhost:8000
// gives bkt.localhost:8000. Buckets with dots or capitals, the two-letter "ab", and hosts that are
// IP addresses fall back to the path. In keys each byte outside letters, digits, "-_.~" and "/"
// becomes %XX in capitals, so "a b+c" gives "a%20b%2Bc". Dot segments and double slashes stay,
// because they are part of the object's name and a shortened path would name another object.
INSTANTIATE_TEST_SUITE_P(
    Table, ObjectUrl,
    ::testing::Values(
        ObjectUrlCase{"Virtual",
                      kAws,
                      false,
                      {"my-bucket", "dir/file.txt"},
                      "https://my-bucket.s3.eu-west-1.amazonaws.com/dir/file.txt"},
        ObjectUrlCase{
            "Path", "http://127.0.0.1:9000", true, {"b12", "k"}, "http://127.0.0.1:9000/b12/k"},
        ObjectUrlCase{"BucketWithDotsByPath",
                      kAws,
                      false,
                      {"my.bucket", "k"},
                      "https://s3.eu-west-1.amazonaws.com/my.bucket/k"},
        ObjectUrlCase{"BucketWithCapitalsByPath",
                      kAws,
                      false,
                      {"MyBucket", "k"},
                      "https://s3.eu-west-1.amazonaws.com/MyBucket/k"},
        ObjectUrlCase{"ShortBucketByPath",
                      kAws,
                      false,
                      {"ab", "k"},
                      "https://s3.eu-west-1.amazonaws.com/ab/k"},
        ObjectUrlCase{"VirtualOnAnEndpoint",
                      "http://localhost:8000",
                      false,
                      {"bkt", "k"},
                      "http://bkt.localhost:8000/k"},
        ObjectUrlCase{"AddressByPath",
                      "http://127.0.0.1:9000",
                      false,
                      {"bkt", "k"},
                      "http://127.0.0.1:9000/bkt/k"},
        ObjectUrlCase{"Ipv6AddressByPath",
                      "http://[::1]:9000",
                      false,
                      {"bkt", "k"},
                      "http://[::1]:9000/bkt/k"},
        ObjectUrlCase{"NameWithoutPort",
                      "https://minio.internal",
                      false,
                      {"bkt", "k"},
                      "https://bkt.minio.internal/k"},
        ObjectUrlCase{"Unreserved",
                      kAws,
                      true,
                      {"b12", "AZaz09-_.~/x"},
                      "https://s3.eu-west-1.amazonaws.com/b12/AZaz09-_.~/x"},
        ObjectUrlCase{"SpacePlusAndUtf8",
                      kAws,
                      true,
                      {"b12", "a b+c/\xc3\xa9"},
                      "https://s3.eu-west-1.amazonaws.com/b12/a%20b%2Bc/%C3%A9"},
        ObjectUrlCase{"UrlCharacters",
                      kAws,
                      true,
                      {"b12", "?#%&=:@;,'*!$()[]"},
                      "https://s3.eu-west-1.amazonaws.com/b12/"
                      "%3F%23%25%26%3D%3A%40%3B%2C%27%2A%21%24%28%29%5B%5D"},
        ObjectUrlCase{"ControlBytes",
                      kAws,
                      true,
                      {"b12", "\x01\x7f\xff"s},
                      "https://s3.eu-west-1.amazonaws.com/b12/%01%7F%FF"},
        ObjectUrlCase{"DotSegmentsKept",
                      kAws,
                      true,
                      {"b12", "a/../b/./c//d"},
                      "https://s3.eu-west-1.amazonaws.com/b12/a/../b/./c//d"},
        ObjectUrlCase{
            "EmptyKey", kAws, true, {"b12", ""}, "https://s3.eu-west-1.amazonaws.com/b12/"}),
    [](const auto& info) { return info.param.name; });

// --- parse_list_page ---

struct ListCase {
  std::string name;
  std::string xml;
  // Key and size of each expected object, in document order. The keys are the decoded ones, after
  // XML references and, where the listing declares it, URL encoding.
  std::vector<std::pair<std::string, std::uint64_t>> objects;
  bool truncated;
  // Expected next_token; the rows that parse leave it empty when the listing is not truncated.
  std::string token;
  // Rows with an error leave the objects and the token empty, since nothing but the error is
  // compared for them.
  std::string error;  // a part of the error's text; empty when it parses
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

// The start tag as S3 sends it, with a default namespace. The scripted server further down answers
// with a root that has none, and that listing has to parse too.
const std::string kRoot = R"(<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">)";
// Built from kRoot during dynamic initialization, which follows the order of definition within one
// source file. Moving this above kRoot would join an empty string.
const std::string kHead = R"(<?xml version="1.0" encoding="UTF-8"?>)" + kRoot;

// `depth` elements opened in one another, never closed.
std::string nested(int depth) {
  // Serves the two rows at the depth limit. The root counts as a level: 63 elements inside it make
  // 64 levels and fail just because the text ends, while 64 make 65 levels and are refused as too
  // deep.
  std::string xml;
  for (int i = 0; i < depth; ++i) xml += "<a>";
  return xml;
}

// Puts key and size into the XML as they are, so a row can pass escaped, malformed or invalid
// text. The ETag and the nested Owner are there to be skipped: their entities and inner elements
// must not end up in the key or the size.
std::string contents(const std::string& key, const std::string& size) {
  return "<Contents><Key>" + key + "</Key><ETag>&quot;x&quot;</ETag><Size>" + size +
         "</Size><Owner><ID>o</ID></Owner></Contents>";
}

class ParseListPage : public ::testing::TestWithParam<ListCase> {};

// Each row goes through parse_list_page once. A failure needs the kind InvalidData and its reason
// in the text; a success needs the objects, the flag and the token to match.
TEST_P(ParseListPage, ReadsKeysSizesAndToken) {
  const ListCase& c = GetParam();
  const auto page = parse_list_page(c.xml);
  // The error text decides the branch, so a row that should fail has to give one; with an empty
  // string it would be taken for a listing that parses.
  if (!c.error.empty()) {
    ASSERT_FALSE(page.has_value());
    EXPECT_EQ(page.error().kind(), ErrorKind::InvalidData);
    const std::string text = render(page.error());
    // Searches for a part of the text, so that a row need not repeat the wording around the
    // reason. The row for a wrong root includes the position as well.
    EXPECT_NE(text.find(c.error), std::string::npos) << text;
    return;
  }
  ASSERT_TRUE(page.has_value()) << render(page.error());
  std::vector<std::pair<std::string, std::uint64_t>> objects;
  // Reduces each object to a pair, so that the lists can be compared and printed by GoogleTest
  // without an equality operator or printer for S3Object.
  for (const S3Object& object : page->objects) objects.emplace_back(object.key, object.size);
  EXPECT_EQ(objects, c.objects);
  EXPECT_EQ(page->truncated, c.truncated);
  EXPECT_EQ(page->next_token, c.token);
}

// Some rows sit right at a limit. The size 18446744073709551615 is 2^64 - 1 and passes; one more
// is refused. "at byte: 7" is the length of "<Error>", so the position is the end of the root's
// start tag. URL-encoded keys turn "+" into a space and %XX into its byte in one pass: "a+b%2Bc"
// gives "a b+c", with the decoded plus left alone. A document type declaration is refused as such,
// whether or not its entities are used, so nested entities are not expanded.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseListPage,
    ::testing::Values(
        ListCase{"Radosgw",
                 kHead +
                     "<Name>b</Name><Prefix>dir/</Prefix><MaxKeys>2</MaxKeys>"
                     "<IsTruncated>true</IsTruncated>" +
                     contents("dir/a b", "4") + contents("dir/a+b", "18446744073709551615") +
                     "<NextContinuationToken>dir/a+b</NextContinuationToken>"
                     "<KeyCount>2</KeyCount></ListBucketResult>",
                 {{"dir/a b", 4}, {"dir/a+b", 18446744073709551615u}},
                 true,
                 "dir/a+b",
                 ""},
        ListCase{"Empty",
                 kHead + "<Prefix/><KeyCount>0</KeyCount><IsTruncated>false</IsTruncated>"
                         "</ListBucketResult>",
                 {},
                 false,
                 "",
                 ""},
        ListCase{
            "EntitiesAndReferences",
            kHead + "<IsTruncated>false</IsTruncated>" +
                contents("&amp;&lt;&gt;&quot;&apos;&#65;&#x42;&#xe9;&#x20AC;&#x1F600;&#9;", "1") +
                "</ListBucketResult>",
            {{"&<>\"'AB\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\t", 1}},
            false,
            "",
            ""},
        ListCase{"ReferencesInAKey",
                 kHead + "<IsTruncated>false</IsTruncated>" + contents("a&amp;b&#x41;.txt", "2") +
                     "</ListBucketResult>",
                 {{"a&bA.txt", 2}},
                 false,
                 "",
                 ""},
        ListCase{"Utf8Key",
                 kHead + "<IsTruncated>false</IsTruncated>" +
                     contents("caf\xc3\xa9/\xe2\x82\xac \xf0\x9f\x98\x80", "3") +
                     "</ListBucketResult>",
                 {{"caf\xc3\xa9/\xe2\x82\xac \xf0\x9f\x98\x80", 3}},
                 false,
                 "",
                 ""},
        // Asked with encoding-type=url, S3 writes every byte of a key as
        // %XX or itself, and a space as '+'.
        ListCase{"UrlEncodedKeys",
                 kHead + "<EncodingType>url</EncodingType><IsTruncated>false</IsTruncated>" +
                     contents("a+b%2Bc%01%c3%A9/%25", "4") + contents("plain", "5") +
                     "</ListBucketResult>",
                 {{"a b+c\x01\xc3\xa9/%", 4}, {"plain", 5}},
                 false,
                 "",
                 ""},
        ListCase{"UrlEncodedKeyCutShort",
                 kHead + "<EncodingType>url</EncodingType><IsTruncated>false</IsTruncated>" +
                     contents("a%4", "4") + "</ListBucketResult>",
                 {},
                 false,
                 "",
                 "a Key that is not URL-encoded"},
        ListCase{"UrlEncodedKeyNotHex",
                 kHead + "<EncodingType>url</EncodingType><IsTruncated>false</IsTruncated>" +
                     contents("a%g0", "4") + "</ListBucketResult>",
                 {},
                 false,
                 "",
                 "a Key that is not URL-encoded"},
        ListCase{"OtherEncoding",
                 kHead + "<EncodingType>base64</EncodingType><IsTruncated>false</IsTruncated>" +
                     "</ListBucketResult>",
                 {},
                 false,
                 "",
                 "an EncodingType other than url"},
        ListCase{"CdataCommentsAndSpace",
                 kHead + "\n  <!-- a comment -->\n  <IsTruncated>false</IsTruncated>\n" +
                     "<Contents>\n <Key><![CDATA[a<&]]>b<!-- c -->c</Key>\n <Size>7</Size>\n"
                     "</Contents>\n</ListBucketResult>\n",
                 {{"a<&bc", 7}},
                 false,
                 "",
                 ""},
        ListCase{"EmptyKeyAndAttributes",
                 kHead + "<IsTruncated a='1' b=\"x>\">false</IsTruncated>"
                         "<Contents><Key/><Size>0</Size></Contents></ListBucketResult>",
                 {{"", 0}},
                 false,
                 "",
                 ""},
        ListCase{"NotAListing",
                 "<Error><Code>AccessDenied</Code></Error>",
                 {},
                 false,
                 "",
                 "at byte: 7 (the root element is not ListBucketResult)"},
        ListCase{"NoIsTruncated", kHead + "</ListBucketResult>", {}, false, "", "no IsTruncated"},
        ListCase{"TruncatedWithoutToken",
                 kHead + "<IsTruncated>true</IsTruncated></ListBucketResult>",
                 {},
                 false,
                 "",
                 "without a NextContinuationToken"},
        ListCase{"BadTruncated",
                 kHead + "<IsTruncated>yes</IsTruncated></ListBucketResult>",
                 {},
                 false,
                 "",
                 "neither true nor false"},
        ListCase{"SizeTooLarge",
                 kHead + "<IsTruncated>false</IsTruncated>" +
                     contents("k", "18446744073709551616") + "</ListBucketResult>",
                 {},
                 false,
                 "",
                 "not a decimal below 2^64"},
        ListCase{"SizeNotDecimal",
                 kHead + "<IsTruncated>false</IsTruncated>" + contents("k", " 1") +
                     "</ListBucketResult>",
                 {},
                 false,
                 "",
                 "not a decimal below 2^64"},
        ListCase{"NoSize",
                 kHead + "<IsTruncated>false</IsTruncated><Contents><Key>k</Key></Contents>"
                         "</ListBucketResult>",
                 {},
                 false,
                 "",
                 "without its Key or Size"},
        ListCase{"TwoKeys",
                 kHead + "<IsTruncated>false</IsTruncated><Contents><Key>k</Key><Key>j</Key>"
                         "<Size>1</Size></Contents></ListBucketResult>",
                 {},
                 false,
                 "",
                 "two Keys"},
        ListCase{"UnknownEntity",
                 kHead + "<IsTruncated>false</IsTruncated>" + contents("a&nbsp;", "1") +
                     "</ListBucketResult>",
                 {},
                 false,
                 "",
                 "unknown or unterminated entity"},
        ListCase{"BareAmpersand",
                 kHead + "<IsTruncated>false</IsTruncated>" + contents("a & b", "1") +
                     "</ListBucketResult>",
                 {},
                 false,
                 "",
                 "unknown or unterminated entity"},
        // XML 1.0 has no control characters but TAB, LF and CR, not even as
        // references: the listing asks for URL-encoded keys instead.
        ListCase{"ReferenceToAControlCharacter",
                 kHead + "<IsTruncated>false</IsTruncated>" + contents("&#1;", "1") +
                     "</ListBucketResult>",
                 {},
                 false,
                 "",
                 "bad character reference"},
        ListCase{"ReferenceToZero",
                 kHead + "<IsTruncated>false</IsTruncated>" + contents("&#0;", "1") +
                     "</ListBucketResult>",
                 {},
                 false,
                 "",
                 "bad character reference"},
        ListCase{"ReferenceToSurrogate",
                 kHead + "<IsTruncated>false</IsTruncated>" + contents("&#xD800;", "1") +
                     "</ListBucketResult>",
                 {},
                 false,
                 "",
                 "bad character reference"},
        ListCase{"ReferenceTooLarge",
                 kHead + "<IsTruncated>false</IsTruncated>" + contents("&#x110000;", "1") +
                     "</ListBucketResult>",
                 {},
                 false,
                 "",
                 "bad character reference"},
        ListCase{"MismatchedEndTag",
                 kHead + "<IsTruncated>false</Size></ListBucketResult>",
                 {},
                 false,
                 "",
                 "closes nothing open"},
        ListCase{"CutShort",
                 kHead + "<IsTruncated>false</IsTruncated><Contents><Key>k",
                 {},
                 false,
                 "",
                 "ends inside an element"},
        ListCase{"CutInsideTag", kHead + "<IsTruncated", {}, false, "", "ends inside a tag"},
        ListCase{"DocumentType",
                 "<!DOCTYPE x [<!ENTITY a \"b\">]>" + kRoot + "</ListBucketResult>",
                 {},
                 false,
                 "",
                 "document type declaration"},
        ListCase{"EntityDeclaration",
                 "<!DOCTYPE ListBucketResult [<!ENTITY k \"key\">]>" + kRoot +
                     "<IsTruncated>false</IsTruncated>" + contents("&k;", "1") +
                     "</ListBucketResult>",
                 {},
                 false,
                 "",
                 "a document type declaration"},
        ListCase{"BillionLaughs",
                 R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol">)"
                 R"(<!ENTITY lol1 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">)"
                 R"(<!ENTITY lol2 "&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;">)"
                 R"(<!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">)"
                 R"(<!ENTITY lol4 "&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;">)"
                 R"(<!ENTITY lol5 "&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;">)"
                 R"(<!ENTITY lol6 "&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;">)"
                 R"(<!ENTITY lol7 "&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;">)"
                 R"(<!ENTITY lol8 "&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;">)"
                 R"(<!ENTITY lol9 "&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;">)"
                 R"(]><ListBucketResult><IsTruncated>false</IsTruncated><Contents>)"
                 R"(<Key>&lol9;</Key><Size>1</Size></Contents></ListBucketResult>)",
                 {},
                 false,
                 "",
                 "a document type declaration"},
        ListCase{"ExternalEntity",
                 R"(<!DOCTYPE ListBucketResult SYSTEM "file:///etc/passwd">)" + kRoot +
                     "</ListBucketResult>",
                 {},
                 false,
                 "",
                 "a document type declaration"},
        ListCase{"UnquotedAttribute",
                 kHead + "<IsTruncated a=1>false</IsTruncated></ListBucketResult>",
                 {},
                 false,
                 "",
                 "(not well-formed (invalid token))"},
        ListCase{"NotUtf8",
                 kHead + "<IsTruncated>false</IsTruncated>" + contents("\xff\xfe", "1") +
                     "</ListBucketResult>",
                 {},
                 false,
                 "",
                 "(not well-formed (invalid token))"},
        ListCase{"TextAfterRoot",
                 kHead + "<IsTruncated>false</IsTruncated></ListBucketResult>trailing",
                 {},
                 false,
                 "",
                 "text outside the root element"},
        ListCase{"SecondRoot",
                 kHead + "<IsTruncated>false</IsTruncated></ListBucketResult><ListBucketResult/>",
                 {},
                 false,
                 "",
                 "a second root element"},
        ListCase{"Nothing", "", {}, false, "", "no root element"},
        ListCase{"TooDeep", kHead + nested(64), {}, false, "", "nested too deep"},
        ListCase{"DeepestAllowed", kHead + nested(63), {}, false, "", "ends inside an element"}),
    [](const auto& info) { return info.param.name; });

// --- S3's errors ---

struct HttpErrorCase {
  std::string name;
  long status;
  // The answer's body as received; it may be empty, HTML or XML with a document type. Where no
  // code can be read from it, the message has the status alone.
  std::string body;
  // Follows from the status in these rows: 404 gives NotFound, 403 PermissionDenied, 400 and 416
  // InvalidInput, 504 TimedOut, and 500 and 503 Other.
  ErrorKind kind;
  std::string text;  // the message as rendered, between the quotes
};
void PrintTo(const HttpErrorCase& c, std::ostream* os) { *os << c.name; }

// Holds the two values that the rows plant in their bodies. No credentials_source is set, so even
// the 403 rows expect a message without the "credentials from" part, which S3Refusal covers.
const S3Config kSecretConfig{.secret_key = "TopSecret", .session_token = "SessionToken"};

class S3HttpError : public ::testing::TestWithParam<HttpErrorCase> {};

// Calls s3_http_error directly with a status and a body, so each combination can be tried without
// a server. The location is a fixed text that has to appear at the end of the message.
TEST_P(S3HttpError, CarriesTheCodeAndHidesTheSecrets) {
  const HttpErrorCase& c = GetParam();
  const IoError error = s3_http_error(kSecretConfig, c.status, c.body, "s3://b/k");
  EXPECT_EQ(error.kind(), c.kind);
  EXPECT_EQ(error.message(), c.text);
}

// Entities are decoded before secrets are hidden, so "Bad&amp;TopSecret" gives "Bad&***", and each
// occurrence is replaced, so a doubled secret gives "******". Hiding has to come before the cut at
// 256 characters: 250 letters and "TopSecret" make 259, and cutting first would leave "TopSec" in
// the message. Hidden first, the code is 253 characters long and is not cut at all. The last row
// shows the cut by itself, from 300 letters to 256.
INSTANTIATE_TEST_SUITE_P(
    Table, S3HttpError,
    ::testing::Values(
        HttpErrorCase{"NoSuchKey", 404,
                      R"(<?xml version="1.0" encoding="UTF-8"?><Error><Code>NoSuchKey</Code>)"
                      R"(<Message>The specified key does not exist.</Message>)"
                      R"(<Key>k</Key></Error>)",
                      ErrorKind::NotFound,
                      "S3 answered HTTP 404 (NoSuchKey: The specified key does not exist.) for "
                      "s3://b/k"},
        HttpErrorCase{"EmptyMessage", 403,
                      "<Error><Code>SignatureDoesNotMatch</Code><Message></Message></Error>",
                      ErrorKind::PermissionDenied,
                      "S3 answered HTTP 403 (SignatureDoesNotMatch) for s3://b/k"},
        HttpErrorCase{"SecretsHidden", 400,
                      "<Error><Code>Bad&amp;TopSecret</Code><Message>SessionToken and "
                      "TopSecretTopSecret</Message></Error>",
                      ErrorKind::InvalidInput,
                      "S3 answered HTTP 400 (Bad&***: *** and ******) for s3://b/k"},
        HttpErrorCase{"SecretAcrossTheCut", 500,
                      "<Error><Code>" + std::string(250, 'C') + "TopSecret</Code></Error>",
                      ErrorKind::Other,
                      "S3 answered HTTP 500 (" + std::string(250, 'C') + "***) for s3://b/k"},
        // No entity of a DTD is read, even in an error document.
        HttpErrorCase{"DocumentTypeIgnored", 403,
                      "<!DOCTYPE Error [<!ENTITY c \"Expanded\">]><Error><Code>&c;</Code></Error>",
                      ErrorKind::PermissionDenied, "S3 answered HTTP 403 for s3://b/k"},
        HttpErrorCase{"NotXml", 503, "<html>busy</html>", ErrorKind::Other,
                      "S3 answered HTTP 503 for s3://b/k"},
        HttpErrorCase{"NoBody", 416, "", ErrorKind::InvalidInput,
                      "S3 answered HTTP 416 for s3://b/k"},
        HttpErrorCase{"Timeout", 504, "<Error><Code>GatewayTimeout</Code></Error>",
                      ErrorKind::TimedOut, "S3 answered HTTP 504 (GatewayTimeout) for s3://b/k"},
        HttpErrorCase{"LongCodeCut", 500,
                      "<Error><Code>" + std::string(300, 'C') + "</Code></Error>", ErrorKind::Other,
                      "S3 answered HTTP 500 (" + std::string(256, 'C') + ") for s3://b/k"}),
    [](const auto& info) { return info.param.name; });

// A refusal of the credentials says where they came from; other errors do
// not.
struct RefusalCase {
  std::string name;
  long status;
  std::string body;
  // Ends at SOURCE where it has one; the test adds the source and the closing parenthesis. A row
  // without the word expects a message that says nothing about the credentials.
  std::string text;  // the message, "SOURCE" standing for the source's words
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class S3Refusal : public ::testing::TestWithParam<RefusalCase> {};

// Runs each row with two sources, one of which holds quotes and a path, to show that the words of
// the configuration are passed on unchanged.
TEST_P(S3Refusal, NamesTheSourceOfTheCredentials) {
  const RefusalCase& c = GetParam();
  for (const std::string source :
       {"the environment", "profile \"x\" in /home/u/.aws/credentials"}) {
    const S3Config config{.secret_key = "TopSecret", .credentials_source = source};
    // Without SOURCE, find gives npos, substr keeps the whole text and nothing is added. With it,
    // "... (credentials from SOURCE" becomes "... (credentials from the environment)".
    const std::string want = c.text.substr(0, c.text.find("SOURCE")) +
                             (c.text.find("SOURCE") == std::string::npos ? "" : source + ")");
    EXPECT_EQ(s3_http_error(config, c.status, c.body, "s3://b/k").message(), want);
  }
}

// Status 401 or 403 is enough for the source to be named, even with an empty body or one that is
// no S3 error. ExpiredToken comes with 400 here, so it has to be recognized by its code. The rows
// with 404 and 500 are not about credentials and must not mention them. The row with TopSecret as
// its message shows that secrets are still hidden when the source is added.
INSTANTIATE_TEST_SUITE_P(
    Table, S3Refusal,
    ::testing::Values(
        RefusalCase{"Forbidden", 403, "",
                    "S3 answered HTTP 403 for s3://b/k (credentials from SOURCE"},
        RefusalCase{"Unauthorized", 401, "<html/>",
                    "S3 answered HTTP 401 for s3://b/k (credentials from SOURCE"},
        RefusalCase{"SignatureDoesNotMatch", 403,
                    "<Error><Code>SignatureDoesNotMatch</Code><Message>TopSecret</Message></Error>",
                    "S3 answered HTTP 403 (SignatureDoesNotMatch: ***) for s3://b/k (credentials "
                    "from SOURCE"},
        // Refused by its code, whatever the status.
        RefusalCase{"ExpiredTokenAs400", 400, "<Error><Code>ExpiredToken</Code></Error>",
                    "S3 answered HTTP 400 (ExpiredToken) for s3://b/k (credentials from SOURCE"},
        RefusalCase{"InvalidAccessKeyId", 403, "<Error><Code>InvalidAccessKeyId</Code></Error>",
                    "S3 answered HTTP 403 (InvalidAccessKeyId) for s3://b/k (credentials from "
                    "SOURCE"},
        RefusalCase{"NotARefusal", 404, "<Error><Code>NoSuchKey</Code></Error>",
                    "S3 answered HTTP 404 (NoSuchKey) for s3://b/k"},
        RefusalCase{"ServerError", 500, "<Error><Code>InternalError</Code></Error>",
                    "S3 answered HTTP 500 (InternalError) for s3://b/k"}),
    [](const auto& info) { return info.param.name; });

// --- sign_request ---

struct SlistFree {
  // Frees the whole list from the node it is given, so the owning pointer has to hold the head.
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct EasyFree {
  // Lets a unique_ptr clean up the handle on each way out of the test, a failed ASSERT included.
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// Copies the strings, so the result does not depend on the list's lifetime. A null list, which is
// how curl writes an empty one, gives an empty vector.
std::vector<std::string> lines(const curl_slist* list) {
  std::vector<std::string> out;
  for (; list != nullptr; list = list->next) out.emplace_back(list->data);
  return out;
}

// Checks which headers sign_request adds to a list the caller already has, in which order, and
// that the caller goes on owning the list. The header for the token must be left out when the
// token is empty, not sent with an empty value.
TEST(SignRequest, AddsThePayloadHashAndTheTokenOnlyWhenThereIsOne) {
  const std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  ASSERT_TRUE(easy);
  for (const std::string& token : {""s, "TOKEN"s}) {
    S3Config config{.region = "eu-west-1", .access_key = "AK", .secret_key = "SK"};
    config.session_token = token;
    // The list starts with one header so that it has a head: appending to a list that is not empty
    // keeps that head, while appending to a null one would create a new head.
    curl_slist* headers = curl_slist_append(nullptr, "If-Match: \"etag\"");
    // Owns the list from before the call, so it is freed even if a check fails. Headers that
    // sign_request appends hang on the same head and are freed with it.
    const std::unique_ptr<curl_slist, SlistFree> owned_headers(headers);
    ASSERT_TRUE(sign_request(easy.get(), config, &headers).has_value());
    // If the head had moved, owned_headers would free the wrong node or miss part of the list. The
    // test therefore stops before it goes on to read the list.
    ASSERT_EQ(headers, owned_headers.get()) << "the head of the caller's list moved";
    // The caller's header stays first and the new ones follow. UNSIGNED-PAYLOAD is S3's word for a
    // body that the signature does not cover.
    std::vector<std::string> want{"If-Match: \"etag\"", "x-amz-content-sha256: UNSIGNED-PAYLOAD"};
    if (!token.empty()) want.push_back("x-amz-security-token: TOKEN");
    EXPECT_EQ(lines(headers), want);
  }
}

// --- origin_of: the requests a hook prepares are those to this origin ---

TEST(OriginOf, TellsWhereCredentialsMayGo) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://s3.example.org/bucket/key", "https://s3.example.org:443"},
      {"HTTPS://S3.Example.org:443/b", "https://s3.example.org:443"},  // case, explicit port
      {"http://u:p@h.example/a?x=1", "http://h.example:80"},           // userinfo left out
      {"http://h.example:/a", "http://h.example:80"},                  // an empty port
      {"http://h.example:8080", "http://h.example:8080"},              // another port
      {"http://127.0.0.1:9000#f", "http://127.0.0.1:9000"},
      {"http://[::1]:8080/a", "http://[::1]:8080"},
      {"https://[::1]/a", "https://[::1]:443"},
      {"ftp://h.example/a", ""},
      {"not a url", ""},
  };
  for (const auto& [url, origin] : cases) {
    // Adds the URL to any failure inside the loop; otherwise a wrong origin would not tell which
    // row it belongs to.
    SCOPED_TRACE(url);
    EXPECT_EQ(origin_of(url), origin);
  }
  // A redirect from http to https, or to another host that shares a suffix,
  // is another origin.
  EXPECT_NE(origin_of("http://h.example/a"), origin_of("https://h.example/a"));
  // The first host is the beginning of the second, so a comparison by prefix would take them for
  // the same place. The whole host has to match.
  EXPECT_NE(origin_of("https://h.example/a"), origin_of("https://h.example.evil/a"));
}

// --- list_objects without a server ---

TEST(ListObjects, NoServerIsARefusedConnectionNamingTheListing) {
  // A loopback port that was free a moment ago, and is closed again.
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(probe, 0);
  // Zeroed, so the port is 0, which asks the kernel to pick a free one at bind.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // getsockname reads this as the room available and overwrites it with the size used, so it has
  // to be set before the call.
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Overwrites the address with the one really bound; this is where the port number becomes known.
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // The socket was bound but did not listen. Once it is closed nothing answers on the port, and
  // loopback refuses the connection at once, so the test has no timeout to wait for.
  close(probe);

  // sin_port is in network byte order, so it needs ntohs before it goes into the URL. Path style
  // keeps the host a plain address instead of a name that would have to be resolved.
  const S3Config config{.endpoint = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)),
                        .region = "us-east-1",
                        .access_key = "AK",
                        .secret_key = "SK",
                        .path_style = true};
  const auto client = HttpClient::create(HttpSettings{});
  ASSERT_TRUE(client.has_value()) << render(client.error());
  const auto objects = list_objects(**client, config, {"bucket", "dir/"});
  ASSERT_FALSE(objects.has_value());
  EXPECT_EQ(objects.error().kind(), ErrorKind::ConnectionRefused) << render(objects.error());
  // Checks the beginning alone: the text after "failed: " describes the connection error and is
  // not fixed here. The location has to name the prefix asked for, not just the bucket.
  EXPECT_TRUE(objects.error().message().starts_with("The S3 request for s3://bucket/dir/ failed: "))
      << render(objects.error());
}

// --- list_objects through the HTTP client's tries and timeouts ---

// A loopback server that answers one connection after another as its script
// says, each with Connection: close, and keeps the requests it read.
class ScriptedServer {
 public:
  // Binds to port 0 on loopback and reads the chosen port back, so tests that run at the same time
  // do not collide.
  explicit ScriptedServer(std::vector<std::string> script) : script_(std::move(script)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // From here on the kernel accepts connections into the queue, so a client may connect as soon
    // as the constructor returns, even if the thread has not reached accept yet.
    listen(listener_, 8);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last and in the body, not in the initializer list: serve uses listener_, script_ and
    // requests_, and requests_ is declared after thread_, so it would not be constructed yet.
    thread_ = std::thread([this] { serve(); });
  }
  // A std::thread that is still joinable ends the program when it is destroyed. Going through stop
  // covers a test that leaves early on a failed ASSERT.
  ~ScriptedServer() { stop(); }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Stops the server; gives the requests it read.
  std::vector<std::string> stop() {
    // Makes a second call harmless: after the first the thread is no longer joinable, so the
    // destructor skips the shutdown and the descriptor is not closed twice.
    if (thread_.joinable()) {
      // On Linux this wakes a thread blocked in accept, which then returns an error and ends
      // serve; close by itself would not wake it. Without it, join could wait without end when
      // fewer connections came than the script has steps.
      shutdown(listener_, SHUT_RDWR);
      close(listener_);
      // requests_ has no lock, so it may be read only after the join. After a "silent" step the
      // join also waits for the rest of that step's sleep.
      thread_.join();
    }
    return requests_;
  }

 private:
  void serve() {
    // One connection for each step, in order. After the last step the thread ends, and a further
    // connection would get no answer, so a script needs as many steps as the client makes tries.
    for (const std::string& step : script_) {
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      std::string request;
      char buffer[4096];
      // Reads up to the blank line that ends the header. That is the whole request here, as a GET
      // for a listing has no body. The text may arrive in several pieces, hence the search in the
      // collected string and not in the buffer.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(connection, buffer, sizeof buffer);
        // The client has closed or the read failed; what came so far is still recorded, so the
        // test can see the incomplete request.
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      requests_.push_back(request);
      std::string answer;
      if (step == "silent") {
        // Longer than the low-speed limit of 1 second that the test gives the client, so the
        // client gives up first. The answer stays empty, and the connection is closed afterwards.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      } else if (step != "drop") {
        // Only "200" has a body. Other statuses go out with an empty one, which is why the
        // expected errors name no S3 code. The key holds %20 and the listing declares url
        // encoding, so the test sees "dir/a b" only if the key is decoded.
        const std::string body =
            step == "200" ? "<ListBucketResult><EncodingType>url</EncodingType><IsTruncated>false</"
                            "IsTruncated><Contents>"
                            "<Key>dir/a%20b</Key><Size>3</Size></Contents></ListBucketResult>"
                          : "";
        // The step itself is the status code, so a new status needs no change here. Content-Length
        // and Connection: close make each answer complete in itself and force a new connection for
        // the next try.
        answer = "HTTP/1.1 " + step +
                 " Whatever\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\nConnection: close\r\n\r\n" + body;
      }
      // For "drop" the answer is empty and nothing is written: the connection closes after the
      // request has been read, so the client gets no byte of a response.
      if (!answer.empty() && write(connection, answer.data(), answer.size()) < 0) return;
      close(connection);
    }
  }

  std::vector<std::string> script_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  // Filled by the server's thread and handed out by stop after the join. It holds one entry for
  // each accepted connection, so it also shows tries that got no answer.
  std::vector<std::string> requests_;
};

struct RetryCase {
  std::string name;
  std::vector<std::string> script;  // the answer of each connection, in turn
  // Counts tries, not pages: the script's listing is a single page, so any number above 1 comes
  // from trying again.
  std::size_t requests;             // the requests the listing makes
  ErrorKind kind;                   // of the failure, unless `error` is empty
  std::string error;                // the start of the failure's message
};
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class ListObjectsTries : public ::testing::TestWithParam<RetryCase> {};

TEST_P(ListObjectsTries, FollowTheClientsTriesAndTimeouts) {
  const RetryCase& c = GetParam();
  // Declared outside the block below, so that it outlives the client; the server is stopped when
  // the client is gone and no further request can come.
  ScriptedServer server(c.script);
  {
    const S3Config config{.endpoint = server.endpoint(),
                          .region = "us-east-1",
                          .access_key = "AK",
                          .secret_key = "SK",
                          .path_style = true};
    const auto client =
        HttpClient::create(HttpSettings{.connect_timeout_seconds = 5, .low_speed_seconds = 1});
    ASSERT_TRUE(client.has_value());
    const auto objects = list_objects(**client, config, {"bucket", "dir/"});
    if (c.error.empty()) {
      ASSERT_TRUE(objects.has_value()) << render(objects.error());
      ASSERT_EQ(objects->size(), 1u);
      EXPECT_EQ(objects->front().key, "dir/a b");
    } else {
      ASSERT_FALSE(objects.has_value());
      EXPECT_EQ(objects.error().kind(), c.kind) << render(objects.error());
      EXPECT_TRUE(objects.error().message().starts_with(c.error)) << render(objects.error());
    }
    // The client's own count has to agree with the row on success and on failure alike. It is read
    // inside the block because the client ends with it.
    EXPECT_EQ((*client)->requests(), c.requests);
  }
  // Stopping joins the server's thread first, so the list is complete and no longer changing when
  // it is checked.
  const std::vector<std::string> requests = server.stop();
  ASSERT_FALSE(requests.empty());
  // Each try is the signed request of the keys URL-encoded.
  for (const std::string& request : requests) {
    // The query's names are in alphabetical order, as the signature's canonical form needs them,
    // and the slash in the prefix is sent as %2F. max-keys=1000 comes from list_objects itself,
    // since the test passes no page size.
    EXPECT_TRUE(request.starts_with(
        "GET /bucket?encoding-type=url&list-type=2&max-keys=1000&prefix=dir%2F HTTP/1.1\r\n"))
        << request;
    // Stops after the key id and its slash, since the date that follows in the credential changes
    // from day to day. Each try is checked, so a repeated request sent without its signature would
    // be noticed.
    EXPECT_NE(request.find("Authorization: AWS4-HMAC-SHA256 Credential=AK/"), std::string::npos)
        << request;
  }
}

// Server errors and dropped connections are tried again, up to three requests: 503, 500, 200
// succeeds on the third, while three times 503 gives back the last answer as the error. A 403 and
// a timeout end the listing after one request. In rows whose error text is empty the kind is not
// read, and Other just fills the place. The timeout's text is compared up to "failed: ", since the
// rest describes the transfer error.
INSTANTIATE_TEST_SUITE_P(
    Table, ListObjectsTries,
    ::testing::Values(
        RetryCase{"Answered", {"200"}, 1, ErrorKind::Other, ""},
        RetryCase{"ServerErrorsTriedAgain", {"503", "500", "200"}, 3, ErrorKind::Other, ""},
        RetryCase{"DroppedConnectionTriedAgain", {"drop", "200"}, 2, ErrorKind::Other, ""},
        RetryCase{"LastServerErrorGiven",
                  {"503", "503", "503"},
                  3,
                  ErrorKind::Other,
                  "S3 answered HTTP 503 for s3://bucket/dir/"},
        // A refusal is not tried again.
        RetryCase{"RefusalNotTriedAgain",
                  {"403"},
                  1,
                  ErrorKind::PermissionDenied,
                  "S3 answered HTTP 403 for s3://bucket/dir/"},
        // The client's low-speed timeout (1 s here) ends a silent server.
        RetryCase{"SilentServerTimesOut",
                  {"silent"},
                  1,
                  ErrorKind::TimedOut,
                  "The S3 request for s3://bucket/dir/ failed: "}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavrel::remote
