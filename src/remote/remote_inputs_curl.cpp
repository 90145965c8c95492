// RemoteInputs over libcurl: one client for the run, each URL's first
// response kept from its look-up, and its files opened on it without another
// request.
#include <algorithm>
#include <map>

#include "src/errors/messages.h"
#include "src/remote/http.h"
#include "src/remote/remote_file.h"
#include "src/remote/remote_inputs.h"
#include "src/remote/s3.h"
#include "src/remote/url.h"
#include "src/sample/inputs.h"

namespace tavrel {

std::expected<std::vector<std::string>, IoError> list_s3_prefix(const PathChar* prefix) {
  auto config = remote::s3_config_from_environment();
  if (!config) return std::unexpected(std::move(config.error()));
  auto location = remote::parse_s3_url(prefix);
  if (!location) return std::unexpected(std::move(location.error()));
  auto client = HttpClient::create(http_settings_from_environment());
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

struct RemoteInputs::State {
  explicit State(const RemoteOptions& options) : hook(options.headers, options.bearer_token) {}

  // What the first request of a URL found.
  struct Seen {
    std::shared_ptr<const RemoteObject> object;
    std::shared_ptr<const std::string> head;
  };

  // The client, made at the first URL.
  std::expected<HttpClient*, IoError> http() {
    if (!client) {
      auto made = HttpClient::create(http_settings_from_environment());
      if (!made) return std::unexpected(std::move(made.error()));
      client = std::move(*made);
    }
    return client.get();
  }

  // The hook of S3 objects, with the settings of the environment, made at
  // the first s3:// address.
  std::expected<remote::S3Signer*, IoError> s3() {
    if (!s3_hook) {
      auto config = remote::s3_config_from_environment();
      if (!config) return std::unexpected(std::move(config.error()));
      s3_hook = std::make_unique<remote::S3Signer>(std::move(*config));
    }
    return s3_hook.get();
  }

  // The first request of `url`, once per URL: an s3:// address through its
  // object's http(s) URL, signed.
  std::expected<Seen, IoError> first(const std::string& url) {
    if (auto found = seen.find(url); found != seen.end()) return found->second;
    auto got = http();
    if (!got) return std::unexpected(std::move(got.error()));
    RequestHook* request_hook = &hook;
    std::string request_url = url;
    if (is_s3(url.c_str())) {
      auto signer = s3();
      if (!signer) return std::unexpected(std::move(signer.error()));
      auto location = remote::parse_s3_url(url);
      if (!location) return std::unexpected(std::move(location.error()));
      request_url = remote::object_url((*signer)->config(), *location);
      request_hook = *signer;
    }
    auto head = std::make_shared<std::string>();
    auto object = (*got)->first(request_url, shown_url(url), *request_hook, kRemoteBlock, *head);
    if (!object) return std::unexpected(std::move(object.error()));
    Seen found{std::make_shared<const RemoteObject>(std::move(*object)), std::move(head)};
    seen.emplace(url, found);
    return found;
  }

  std::unique_ptr<RemoteFile> file(const Seen& found) {
    return std::make_unique<RemoteFile>(*client, found.object, found.head);
  }

  HeaderHook hook;
  std::unique_ptr<remote::S3Signer> s3_hook;
  std::unique_ptr<HttpClient> client;
  std::map<std::string, Seen> seen;
};

RemoteInputs::RemoteInputs(InputOpener& local, const RemoteOptions& options)
    : local_(local), state_(std::make_unique<State>(options)) {}
RemoteInputs::~RemoteInputs() = default;

bool remote_inputs_built() { return true; }

std::expected<InputInfo, IoError> RemoteInputs::look_up(const PathChar* path) {
  if (!is_remote(path)) return local_.look_up(path);
  auto found = state_->first(path);
  if (!found) return std::unexpected(std::move(found.error()));
  return InputInfo{.stream = false, .length = found->object->length, .identity = std::nullopt};
}

std::expected<Input, IoError> RemoteInputs::open(const PathChar* path) {
  if (!is_remote(path)) return local_.open(path);
  auto found = state_->first(path);
  if (!found) return std::unexpected(std::move(found.error()));
  return Input(std::unique_ptr<RandomAccessFile>(state_->file(*found)));
}

std::expected<std::unique_ptr<RandomAccessFile>, IoError> RemoteInputs::open_looked_up(
    const PathChar* path, const InputInfo& seen) {
  if (!is_remote(path)) return local_.open_looked_up(path, seen);
  auto found = state_->first(path);
  if (!found) return std::unexpected(std::move(found.error()));
  if (found->object->length != seen.length) {
    return std::unexpected(file_length_changed(found->object->length, seen.length));
  }
  return std::unique_ptr<RandomAccessFile>(state_->file(*found));
}

std::size_t RemoteInputs::files_to_keep_open() const { return local_.files_to_keep_open(); }

std::uint64_t RemoteInputs::try_cost(const PathChar* path) const {
  return is_remote(path) ? kRemoteTryCost : local_.try_cost(path);
}

}  // namespace tavrel
