// The remote source of tavrel-sample's inputs: an http://, https:// or s3://
// operand opened as a file that seeks, read through range requests, which the
// formats' readers then read as they read a local file.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel/file.h"
#include "tavrel/inputs.h"
#include "tavrel/io_error.h"

namespace tavrel {

// What the command line and the environment say about remote requests.
struct RemoteOptions {
  // "NAME: VALUE" lines sent with every request (--http-header).
  std::vector<std::string> headers;
  // The environment read at the entry (InputOptions::environment): the
  // bearer token, the client's settings and S3's.
  Environment environment;
};

// The remote files of one run, through one client made at the first URL. The
// first request of each address (its length, its validator, its first block)
// is made once and kept, so that a file opened again at that address makes
// none and is checked against what the first found. In a build without remote
// inputs (the static portable build, Windows), every address fails with
// remote_not_built().
class RemoteFiles {
 public:
  explicit RemoteFiles(const RemoteOptions& options);
  ~RemoteFiles();
  RemoteFiles(const RemoteFiles&) = delete;
  RemoteFiles& operator=(const RemoteFiles&) = delete;

  // The file at `url` (is_remote()). Fails with the first request's error.
  [[nodiscard]] std::expected<std::unique_ptr<RandomAccessFile>, IoError> open(
      const std::string& url);

  // The file at `url` where the server has one, null where it answers that
  // there is none (404): for the files beside an input, which need not exist.
  [[nodiscard]] std::expected<std::unique_ptr<RandomAccessFile>, IoError> open_if_there(
      const std::string& url);

  // Makes the first requests of those of `urls` not asked yet together (a
  // listing's objects), so that their opens make none: the open of one whose
  // first request failed fails with its error.
  void look_ahead(const std::vector<std::string>& urls);

  // look_ahead() of files beside inputs (their FILE.gzi, FILE.lfi), as
  // open_if_there() asks for them: a 404 or 410 says there is none. A failure
  // besides is kept for no one: its open asks again.
  void look_ahead_beside(const std::vector<std::string>& urls);

  // The bytes from 0 on that the first request of `url` brought, when it was
  // made; else an empty view. It lasts as long as this.
  [[nodiscard]] std::string_view head(const std::string& url) const;

  // Records that the server has no file at `url`, as a listing said: a later
  // open_if_there() of it makes no request.
  void absent(const std::string& url);

  // When the file at `url`, opened before, was last modified, in seconds
  // since 1970, as its first response said; nothing where it did not say.
  [[nodiscard]] std::optional<std::int64_t> modified(const std::string& url) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The objects under the s3:// prefix `prefix` (is_s3_prefix()), each as its
// s3://BUCKET/KEY address, in the order S3 lists them (by key), without the
// "directory" keys, with the settings of `environment`. Fails with the
// settings' error (the AWS variables), the
// listing's, or in a build without remote inputs with remote_not_built().
[[nodiscard]] std::expected<std::vector<std::string>, IoError> list_s3_prefix(
    const PathChar* prefix, const Environment& environment);

// Whether this build reads remote inputs.
[[nodiscard]] bool remote_inputs_built();

}  // namespace tavrel
