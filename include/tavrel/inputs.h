// Every input the commands read, opened as they open it: a path, standard
// input or a remote address (http://, https://, s3://), then its format told
// by its bytes, so that a program samples what tavrel-sample samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tavrel/file.h"
#include "tavrel/io_error.h"
#include "tavrel/sample.h"

namespace tavrel {

// The variables of an environment, by name: those InputOptions takes.
using Environment = std::map<std::string, std::string, std::less<>>;

// The variables of this process's environment that remote inputs are set up
// from, those that are set: TAVREL_BEARER_TOKEN, TAVREL_HTTP_TIMEOUT,
// TAVREL_HTTP_CONCURRENCY, TAVREL_S3_ADDRESSING_STYLE, AWS_ACCESS_KEY_ID,
// AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN, AWS_REGION, AWS_DEFAULT_REGION,
// AWS_ENDPOINT_URL_S3, AWS_ENDPOINT_URL, AWS_PROFILE,
// AWS_SHARED_CREDENTIALS_FILE, AWS_CONFIG_FILE and HOME.
[[nodiscard]] Environment read_environment();

// How an InputPipeline opens its inputs.
struct InputOptions {
  // Write FILE.gzi beside each local BGZF file that has none, and FILE.lfi
  // beside each local BGZF or zstd seekable file whose own is missing, older
  // or made for another, each whole or not at all (tavrel-sample --index).
  bool write_indexes = false;
  // "NAME: VALUE" lines sent with every request of an http(s):// input.
  std::vector<std::string> http_headers = {};
  // The environment the remote inputs are set up from, as read_environment()
  // reads it (the commands pass that); nothing else reads the process's:
  // TAVREL_BEARER_TOKEN, when not empty, is sent as "Authorization: Bearer
  // TOKEN" with every http(s):// request; TAVREL_HTTP_TIMEOUT (seconds, 1 to
  // 3600) bounds a connection and a stalled transfer, TAVREL_HTTP_CONCURRENCY
  // (1 to 256) the requests in flight; the AWS_ variables, HOME's ~/.aws and
  // TAVREL_S3_ADDRESSING_STYLE set up s3:// addresses.
  Environment environment = {};
};

// The opener of every kind of input, for sample_inputs() and keep_each().
// Each operand goes through its source, then its format:
// - the source: a path (a file that seeks, or a FIFO read as a stream),
//   standard input (a null path), or an http://, https:// or s3://BUCKET/KEY
//   address read through range requests (s3:// signed with the AWS
//   settings of the environment);
// - the format, told by the first bytes (and the last ones of a file that
//   seeks) of every source alike: plain text as it is; BGZF and zstd
//   seekable as files that seek over their uncompressed bytes, with
//   FILE.gzi and FILE.lfi beside them (beside a path, or at the address with
//   the suffix) when they are there; gzip, zstd, xz and bzip2 as streams
//   read once.
// A build without a part (the static portable build and Windows have no
// remote inputs; Windows reads gzip and BGZF alone) fails an input that needs
// it with an error naming the input and the part. Remote files share one
// client, which the pipeline holds: the files it opens are not to outlive it.
// Not thread-safe.
class InputPipeline final : public InputOpener {
 public:
  explicit InputPipeline(const InputOptions& options = {});
  ~InputPipeline();
  InputPipeline(const InputPipeline&) = delete;
  InputPipeline& operator=(const InputPipeline&) = delete;

  std::expected<InputInfo, IoError> look_up(const PathChar* path) override;
  std::expected<Input, IoError> open(const PathChar* path) override;
  std::expected<std::unique_ptr<RandomAccessFile>, IoError> open_looked_up(
      const PathChar* path, const InputInfo& seen) override;
  std::size_t files_to_keep_open() const override;
  std::uint64_t try_cost(const PathChar* path) const override;
  // Makes the first requests of the URLs among `paths` together.
  void will_look_up(std::span<const PathChar* const> paths) override;
  // From FILE.lfi beside a plain file of at least 32 MiB (a
  // path or an address with .lfi added), checked to be no older than the
  // file and made for its length; null where there is none.
  std::expected<std::unique_ptr<IndexedLines>, IoError> line_numbers(const PathChar* path,
                                                                     RandomAccessFile& file,
                                                                     std::uint64_t length) override;

  // The inputs `operand` (a path or an address, not null) stands for: itself, or for an s3://
  // prefix (an address ending in '/', or a bucket alone) the objects under it as s3://BUCKET/KEY
  // addresses, in key order, leaving out the indexes K.gzi and K.lfi of a listed K, which are read
  // with it. Fails with the listing's error.
  [[nodiscard]] std::expected<std::vector<std::basic_string<PathChar>>, IoError> expand(
      const PathChar* operand);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tavrel
