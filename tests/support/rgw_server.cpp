// The radosgw of the S3 tests: found through the file rgw-start wrote, or
// started here when the test program runs outside CTest; and the signed
// requests that put objects in place and read them back.
#include "tests/support/rgw_server.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>

namespace tavrel::remote::testing {
namespace {

// What rgw-start needs; it checks the same list and, missing one, starts
// nothing.
constexpr const char* kTools[] = {"ceph-mon", "ceph-osd",   "radosgw", "radosgw-admin",
                                  "ceph",     "monmaptool", "curl",    "python3"};

// Tries each PATH entry in turn until one holds an executable of that name. With "/usr/bin:/bin"
// the first colon is at 8, so /usr/bin is tried and 9 characters are dropped; the second round
// finds no colon, takes all of "/bin" and leaves nothing, which ends the loop.
bool on_path(std::string_view tool) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path == nullptr ? "/usr/bin:/bin" : path;
  while (!dirs.empty()) {
    const std::size_t colon = std::min(dirs.find(':'), dirs.size());
    const std::string file = std::string(dirs.substr(0, colon)) + "/" + std::string(tool);
    if (access(file.c_str(), X_OK) == 0) return true;
    // Without a colon, colon + 1 would be one past the remaining size, which remove_prefix does
    // not allow.
    dirs.remove_prefix(std::min(colon + 1, dirs.size()));
  }
  return false;
}

void read_env_file(const std::string& file, RgwServer& server) {
  std::ifstream in(file);
  if (!in) {
    server.failure =
        "rgw-start wrote no " + file + " (its output is in the log of the test rgw_start)";
    return;
  }
  for (std::string line; std::getline(in, line);) {
    const std::size_t eq = line.find('=');
    // Only the first = splits the line, so a value may itself contain one; a line without any is
    // skipped.
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (name == "RGW_ENDPOINT") server.endpoint = value;
    if (name == "RGW_ACCESS_KEY") server.access_key = value;
    if (name == "RGW_SECRET_KEY") server.secret_key = value;
    if (name == "RGW_BUCKET") server.bucket = value;
  }
  if (server.endpoint.empty() || server.secret_key.empty() || server.bucket.empty()) {
    server.failure = file + " does not describe a server";
  }
}

// A server this process started, stopped when the process ends.
struct OwnServer {
  std::string dir;
  // An empty dir means no folder was made, so there is nothing to stop.
  ~OwnServer() {
    if (dir.empty()) return;
    const std::string stop = std::string(TAVREL_RGW_SCRIPTS) + "/rgw-stop '" + dir + "'";
    if (std::system(stop.c_str()) != 0) std::fprintf(stderr, "%s failed\n", stop.c_str());
  }
};

// The order matters: the tools are checked before anything is started, and a server named by
// TAVREL_RGW_ENV is used as it is, without creating the OwnServer that would stop it.
RgwServer find_server() {
  RgwServer server;
  for (const char* tool : kTools) {
    if (!on_path(tool)) {
      server.missing_tool = tool;
      return server;
    }
  }
  if (const char* file = std::getenv("TAVREL_RGW_ENV")) {
    read_env_file(file, server);
    return server;
  }
  // Static, so that its destructor runs at process exit and not when this function returns.
  static OwnServer own;
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/tavrel-rgw-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    server.failure = "no temporary folder for radosgw";
    return server;
  }
  // Set before the start, so that rgw-stop also runs for a start that failed halfway.
  own.dir = dir;
  const std::string start =
      std::string(TAVREL_RGW_SCRIPTS) + "/rgw-start '" + own.dir + "' >/dev/null";
  if (std::system(start.c_str()) != 0) {
    server.failure = start + " failed";
    return server;
  }
  read_env_file(own.dir + "/env", server);
  return server;
}

struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// libcurl passes the body in pieces without a terminating null, and takes any return value other
// than the piece's size as a failure that ends the transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// One signed request of `location`; `put` sends `bytes`, else `range` asks for
// part of the object.
Response request(const S3Config& config, const S3Location& location, bool put,
                 std::string_view bytes, std::string_view range) {
  Response response;
  const std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  curl_slist* headers = nullptr;
  auto signed_ = sign_request(easy.get(), config, &headers);
  // Takes the list before the result is checked, so the early return frees it too; libcurl does
  // not copy it, so it has to live until the transfer is over.
  const std::unique_ptr<curl_slist, SlistFree> owned_headers(headers);
  if (!signed_) {
    response.error = render(signed_.error());
    return response;
  }
  const std::string url = object_url(config, location);
  // A string_view need not end in a null, which CURLOPT_RANGE expects.
  const std::string range_text(range);
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &response.body);
  if (put) {
    // CURLOPT_POSTFIELDS alone would make this a POST; this changes the method sent. The body is
    // not copied, so `bytes` must stay valid through the perform call.
    curl_easy_setopt(easy.get(), CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, bytes.data());
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(bytes.size()));
  } else if (!range.empty()) {
    curl_easy_setopt(easy.get(), CURLOPT_RANGE, range_text.c_str());
  }
  const CURLcode done = curl_easy_perform(easy.get());
  // On a failed transfer status stays 0, and body may hold the part that had arrived.
  if (done != CURLE_OK) {
    response.error = curl_easy_strerror(done);
    return response;
  }
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace

// The search runs once, on the first call, and its result is kept for the whole process, a failure
// included.
const RgwServer& rgw_server() {
  static const RgwServer server = find_server();
  return server;
}

S3Config rgw_config(const RgwServer& server, bool virtual_host) {
  S3Config config{.endpoint = server.endpoint,
                  .region = "us-east-1",
                  .access_key = server.access_key,
                  .secret_key = server.secret_key,
                  .path_style = !virtual_host};
  if (virtual_host) {
    const std::size_t port = server.endpoint.rfind(':');
    config.endpoint = "http://localhost" + server.endpoint.substr(port);
  }
  return config;
}

Response put_object(const S3Config& config, const S3Location& location, std::string_view bytes) {
  return request(config, location, true, bytes, {});
}

// Both ends of the range count, so "0-3" asks for four bytes.
Response get_object(const S3Config& config, const S3Location& location, std::string_view range) {
  return request(config, location, false, {}, range);
}

}  // namespace tavrel::remote::testing
