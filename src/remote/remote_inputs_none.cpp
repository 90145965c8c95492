// RemoteInputs in the builds without libcurl (the static portable build and
// Windows): every URL is refused, every other input goes to the local opener.
#include "src/errors/messages.h"
#include "src/remote/remote_inputs.h"
#include "src/remote/url.h"
#include "src/sample/inputs.h"

namespace tavrel {

// Refuses remote paths with remote_not_built() and passes the rest on to the local opener.
// look_up(), open() and open_looked_up() test is_remote() before they touch local_, so that a URL
// is never taken for a file name. State is empty, but it must be a complete type here because the
// destructor deletes through a unique_ptr to it.
struct RemoteInputs::State {};

// state_ stays null, as no method here reads it.
RemoteInputs::RemoteInputs(InputOpener& local, const RemoteOptions&) : local_(local) {}
RemoteInputs::~RemoteInputs() = default;

bool remote_inputs_built() { return false; }

std::expected<std::vector<std::string>, IoError> list_s3_prefix(const PathChar* prefix) {
  return std::unexpected(remote_not_built(shown_url(path_name(prefix))));
}

std::expected<InputInfo, IoError> RemoteInputs::look_up(const PathChar* path) {
  if (is_remote(path)) return std::unexpected(remote_not_built(shown_url(path_name(path))));
  return local_.look_up(path);
}

std::expected<Input, IoError> RemoteInputs::open(const PathChar* path) {
  if (is_remote(path)) return std::unexpected(remote_not_built(shown_url(path_name(path))));
  return local_.open(path);
}

std::expected<std::unique_ptr<RandomAccessFile>, IoError> RemoteInputs::open_looked_up(
    const PathChar* path, const InputInfo& seen) {
  if (is_remote(path)) return std::unexpected(remote_not_built(shown_url(path_name(path))));
  return local_.open_looked_up(path, seen);
}

std::size_t RemoteInputs::files_to_keep_open() const { return local_.files_to_keep_open(); }

std::uint64_t RemoteInputs::try_cost(const PathChar* path) const { return local_.try_cost(path); }

}  // namespace tavrel
