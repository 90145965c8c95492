// tavrel-sample's opener of remote inputs: an http:// or https:// operand
// becomes a file that seeks, read through range requests, beside the local
// inputs of another opener, so that URLs and paths make one population.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "tavrel/sample.h"

namespace tavrel {

// What the command line and the environment say about remote requests.
struct RemoteOptions {
  // "NAME: VALUE" lines sent with every request (--http-header).
  std::vector<std::string> headers;
  // Sent as "Authorization: Bearer TOKEN" when not empty (TAVREL_BEARER_TOKEN).
  std::string bearer_token;
};

// Opens URLs as remote files and hands every other input to `local`. In a
// build without remote inputs (the static portable build, Windows), a URL
// fails with remote_not_built(). look_up() of a URL makes its first request
// (its length, its validator, its first block); open_looked_up() makes none,
// and the file it opens is checked against what look_up() found.
class RemoteInputs final : public InputOpener {
 public:
  RemoteInputs(InputOpener& local, const RemoteOptions& options);
  ~RemoteInputs();
  RemoteInputs(const RemoteInputs&) = delete;
  RemoteInputs& operator=(const RemoteInputs&) = delete;

  std::expected<InputInfo, IoError> look_up(const PathChar* path) override;
  std::expected<Input, IoError> open(const PathChar* path) override;
  std::expected<std::unique_ptr<RandomAccessFile>, IoError> open_looked_up(
      const PathChar* path, const InputInfo& seen) override;
  std::size_t files_to_keep_open() const override;
  // A URL's is its remote file's (kRemoteTryCost); others are local's.
  std::uint64_t try_cost(const PathChar* path) const override;

 private:
  struct State;
  InputOpener& local_;
  std::unique_ptr<State> state_;
};

// The objects under the s3:// prefix `prefix` (is_s3_prefix()), each as its
// s3://BUCKET/KEY address, in the order S3 lists them (by key), without the
// "directory" keys. Fails with the settings' error (the AWS variables), the
// listing's, or in a build without remote inputs with remote_not_built().
[[nodiscard]] std::expected<std::vector<std::string>, IoError> list_s3_prefix(
    const PathChar* prefix);

// Whether this build reads remote inputs.
[[nodiscard]] bool remote_inputs_built();

}  // namespace tavrel
