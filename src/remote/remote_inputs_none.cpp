// RemoteFiles in the builds without libcurl (the static portable build and
// Windows): every address is refused with remote_not_built().
#include "src/errors/messages.h"
#include "src/errors/path_name.h"
#include "src/remote/remote_inputs.h"
#include "src/remote/url.h"

namespace tavrel {

// Gives callers the same interface with no client and no request behind it: calls that can fail
// return an error naming the address, while hints do nothing and lookups answer empty. State has
// no members, but must be complete before the destructor below, where unique_ptr deletes it.
struct RemoteFiles::State {};

// Leaves state_ null, so no method here may dereference it.
RemoteFiles::RemoteFiles(const RemoteOptions&) {}
RemoteFiles::~RemoteFiles() = default;

bool remote_inputs_built() { return false; }

std::expected<std::vector<std::string>, IoError> list_s3_prefix(const PathChar* prefix,
                                                                const Environment&) {
  return std::unexpected(remote_not_built(shown_url(path_name(prefix))));
}

std::expected<std::unique_ptr<RandomAccessFile>, IoError> RemoteFiles::open(
    const std::string& url) {
  return std::unexpected(remote_not_built(shown_url(url)));
}

std::expected<std::unique_ptr<RandomAccessFile>, IoError> RemoteFiles::open_if_there(
    const std::string& url) {
  // An error, not null, which would claim the server had answered that no such file exists.
  return open(url);
}

// Has no way to report failure; each address's open does that.
void RemoteFiles::look_ahead(const std::vector<std::string>&) {}

void RemoteFiles::look_ahead_beside(const std::vector<std::string>&) {}

std::string_view RemoteFiles::head(const std::string&) const { return {}; }

void RemoteFiles::absent(const std::string&) {}

std::optional<std::int64_t> RemoteFiles::modified(const std::string&) const { return std::nullopt; }

}  // namespace tavrel
