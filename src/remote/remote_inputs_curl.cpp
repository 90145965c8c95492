// RemoteFiles over libcurl: one client for the run, each URL's first
// response kept, and its files opened on it without another request.
#include <algorithm>
#include <map>

#include "src/errors/messages.h"
#include "src/remote/http.h"
#include "src/remote/remote_file.h"
#include "src/remote/remote_inputs.h"
#include "src/remote/s3.h"
#include "src/remote/url.h"

namespace tavrel {

std::expected<std::vector<std::string>, IoError> list_s3_prefix(const PathChar* prefix,
                                                                const Environment& environment) {
  auto config = remote::s3_config_from(remote::s3_environment_of(environment));
  if (!config) return std::unexpected(std::move(config.error()));
  auto location = remote::parse_s3_url(prefix);
  if (!location) return std::unexpected(std::move(location.error()));
  auto client = HttpClient::create(http_settings_from(environment));
  if (!client) return std::unexpected(std::move(client.error()));
  auto objects = remote::list_objects(**client, *config, *location);
  if (!objects) return std::unexpected(std::move(objects.error()));
  std::vector<std::string> urls(objects->size());
  std::transform(objects->begin(), objects->end(), urls.begin(),
                 [&location](const remote::S3Object& object) {
                   return remote::s3_name({.bucket = location->bucket, .key = object.key});
                 });
  return urls;
}

struct RemoteFiles::State {
  explicit State(const RemoteOptions& options)
      : environment(options.environment), hook(options.headers, bearer_token(environment)) {}

  // TAVREL_BEARER_TOKEN, or nothing.
  static std::string bearer_token(const Environment& environment) {
    const auto found = environment.find("TAVREL_BEARER_TOKEN");
    return found == environment.end() ? std::string() : found->second;
  }

  // What the first request of a URL found; neither for an address the server
  // has no file at, asked with open_if_there().
  struct Seen {
    std::shared_ptr<const RemoteObject> object;
    std::shared_ptr<const std::string> head;
  };

  // The client, made at the first URL.
  std::expected<HttpClient*, IoError> http() {
    if (!client) {
      auto made = HttpClient::create(http_settings_from(environment));
      if (!made) return std::unexpected(std::move(made.error()));
      client = std::move(*made);
    }
    return client.get();
  }

  // The hook of S3 objects, with the settings of the environment, made at
  // the first s3:// address.
  std::expected<remote::S3Signer*, IoError> s3() {
    if (!s3_hook) {
      auto config = remote::s3_config_from(remote::s3_environment_of(environment));
      if (!config) return std::unexpected(std::move(config.error()));
      s3_hook = std::make_unique<remote::S3Signer>(std::move(*config));
    }
    return s3_hook.get();
  }

  // Where the requests of `url` go, and the hook that prepares them: an
  // s3:// address through its object's http(s) URL, signed.
  struct Target {
    // Read through the std::expected that holds it, which cppcheck misses:
    // cppcheck-suppress unusedStructMember
    std::string url;
    RequestHook* hook = nullptr;
  };
  std::expected<Target, IoError> target(const std::string& url) {
    if (!is_s3(url.c_str())) return Target{.url = url, .hook = &hook};
    auto signer = s3();
    if (!signer) return std::unexpected(std::move(signer.error()));
    auto location = remote::parse_s3_url(url);
    if (!location) return std::unexpected(std::move(location.error()));
    return Target{.url = remote::object_url((*signer)->config(), *location), .hook = *signer};
  }

  // The first request of `url`, once per URL, asking for `bytes` bytes from
  // 0 on. With `absent_is_none`, a 404 is kept and given as a Seen without an
  // object.
  std::expected<Seen, IoError> first(const std::string& url, bool absent_is_none,
                                     std::size_t bytes) {
    if (auto found = seen.find(url); found != seen.end()) {
      if (!found->second.object && !absent_is_none) return std::unexpected(absent(url));
      return found->second;
    }
    if (auto found = failed.find(url); found != failed.end()) {
      // Given once: an address asked for again is asked of the server again.
      IoError error = std::move(found->second);
      failed.erase(found);
      if (!absent_is_none) return std::unexpected(std::move(error));
    }
    auto got = http();
    if (!got) return std::unexpected(std::move(got.error()));
    auto to = target(url);
    if (!to) return std::unexpected(std::move(to.error()));
    auto head = std::make_shared<std::string>();
    auto object = (*got)->first(to->url, shown_url(url), *to->hook, bytes, *head);
    if (!object) {
      if (absent_is_none && says_absent(object.error(), url)) {
        seen.emplace(url, Seen{});
        return Seen{};
      }
      return std::unexpected(std::move(object.error()));
    }
    Seen found{std::make_shared<const RemoteObject>(std::move(*object)), std::move(head)};
    seen.emplace(url, found);
    return found;
  }

  // The first requests of those of `urls` not seen yet, made together, each
  // of the bytes next_head() gives in order (of kRemoteBlock for files
  // `beside` inputs); those that succeed are seen. The failures of inputs are
  // kept for their opens; of files beside, a 404 or 410 is seen as none there,
  // and another failure is kept for no one.
  void look_ahead(const std::vector<std::string>& urls, bool beside = false) {
    std::vector<const std::string*> addresses;
    for (const std::string& url : urls) {
      if (!seen.contains(url) && !failed.contains(url)) addresses.push_back(&url);
    }
    // One is asked as well by its open; and none loads no libcurl.
    if (addresses.size() < 2) return;
    auto got = http();
    if (!got) return;
    std::vector<FirstFetch> firsts;
    for (const std::string* url : addresses) {
      auto to = target(*url);
      if (!to) return;  // the open of each meets the settings' error
      firsts.push_back(FirstFetch{.url = to->url,
                                  .shown = shown_url(*url),
                                  .hook = to->hook,
                                  .bytes = beside ? kRemoteBlock : next_head()});
    }
    (*got)->first_each(firsts);
    for (std::size_t i = 0; i < firsts.size(); ++i) {
      if (!firsts[i].object) {
        if (!beside) {
          failed.emplace(*addresses[i], std::move(firsts[i].object.error()));
        } else if (says_absent(firsts[i].object.error(), *addresses[i])) {
          seen.emplace(*addresses[i], Seen{});
        }
        continue;
      }
      seen.emplace(*addresses[i],
                   Seen{std::make_shared<const RemoteObject>(std::move(*firsts[i].object)),
                        std::make_shared<const std::string>(std::move(firsts[i].head))});
    }
  }

  // Whether `error`, of the first request of `url`, is the server's answer
  // that it has no file there (404 or 410), not a failure to ask.
  static bool says_absent(const IoError& error, const std::string& url) {
    const std::string shown = shown_url(url);
    return error.message() == remote_status(shown, 404).message() ||
           error.message() == remote_status(shown, 410).message();
  }

  // The error of a file asked for again that a 404 said was not there.
  static IoError absent(const std::string& url) { return remote_status(shown_url(url), 404); }

  // The bytes the first request of the next input asks for. Beyond telling
  // the format (kHeadBytes, the first line of a header), its bytes serve
  // only the picks that land in them: in one input of many, that is the
  // input's share of the picks. So the first input asks for kRemoteBlock,
  // the input n of a run for kRemoteBlock / n, and none for less than
  // kRemoteHeadLeast: 100 shards' first requests bring 0.5 MB, where 6.5 MB
  // came when each asked for kRemoteBlock.
  std::size_t next_head() {
    ++inputs;
    return std::max(kRemoteHeadLeast, kRemoteBlock / inputs);
  }

  std::unique_ptr<RandomAccessFile> file(const Seen& found) {
    return std::make_unique<RemoteFile>(*client, found.object, found.head);
  }

  Environment environment;
  HeaderHook hook;
  std::unique_ptr<remote::S3Signer> s3_hook;
  std::unique_ptr<HttpClient> client;
  std::map<std::string, Seen> seen;
  // Why the first requests look_ahead() made of these addresses failed: the
  // next open of each meets its error without asking again (its tries were
  // made).
  std::map<std::string, IoError> failed;
  // The inputs whose first request was made.
  std::size_t inputs = 0;
};

RemoteFiles::RemoteFiles(const RemoteOptions& options) : state_(std::make_unique<State>(options)) {}
RemoteFiles::~RemoteFiles() = default;

bool remote_inputs_built() { return true; }

std::expected<std::unique_ptr<RandomAccessFile>, IoError> RemoteFiles::open(
    const std::string& url) {
  const bool known = state_->seen.contains(url);
  auto found = state_->first(url, false, known ? kRemoteBlock : state_->next_head());
  if (!found) return std::unexpected(std::move(found.error()));
  return state_->file(*found);
}

std::expected<std::unique_ptr<RandomAccessFile>, IoError> RemoteFiles::open_if_there(
    const std::string& url) {
  auto found = state_->first(url, true, kRemoteBlock);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!found->object) return nullptr;
  return state_->file(*found);
}

void RemoteFiles::look_ahead(const std::vector<std::string>& urls) { state_->look_ahead(urls); }

void RemoteFiles::look_ahead_beside(const std::vector<std::string>& urls) {
  state_->look_ahead(urls, true);
}

std::string_view RemoteFiles::head(const std::string& url) const {
  auto found = state_->seen.find(url);
  if (found == state_->seen.end() || !found->second.head) return {};
  return *found->second.head;
}

void RemoteFiles::absent(const std::string& url) { state_->seen.emplace(url, State::Seen{}); }

std::optional<std::int64_t> RemoteFiles::modified(const std::string& url) const {
  auto found = state_->seen.find(url);
  if (found == state_->seen.end() || !found->second.object) return std::nullopt;
  return found->second.object->modified;
}

}  // namespace tavrel
