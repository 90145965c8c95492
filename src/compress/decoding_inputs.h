// tavrel-sample's inputs through one pipeline: each operand's source (a path,
// standard input, a URL), then its format told by its content and read
// through that format's reader, so that the sampler sees the plain lines.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "src/remote/remote_inputs.h"
#include "tavrel/sample.h"

namespace tavrel {

class Beside;

// Opens a path as plain_inputs() does and a URL (is_remote()) as a remote
// file, then each by its first bytes (and, for a file that seeks, its last
// ones): text as it is; BGZF and zstd seekable as files that seek over their
// uncompressed bytes (BGZF with the index FILE.gzi beside it when there is
// one, FILE.lfi for both); gzip, zstd, xz and bzip2 as streams read once. A
// URL's FILE.gzi and FILE.lfi are the same address with the suffix, asked for
// once, and a 404 says there is none. A standard input is told the same way. look_up() opens a file
// that seeks to tell its format, so with several inputs each is opened once at the start.
class DecodingInputs final : public InputOpener {
 public:
  // With `write_indexes`, a local BGZF file without FILE.gzi gets one,
  // written whole or not at all from the map its walk made, for later runs;
  // one that cannot be written fails the open with the system's error.
  explicit DecodingInputs(bool write_indexes = false, const RemoteOptions& remote = {})
      : write_indexes_(write_indexes), remote_(remote) {}

  std::expected<InputInfo, IoError> look_up(const PathChar* path) override;
  std::expected<Input, IoError> open(const PathChar* path) override;
  // A file that was a file that seeks at look_up() and now reads only as a
  // stream (it was compressed meanwhile) is another file: file_replaced().
  std::expected<std::unique_ptr<RandomAccessFile>, IoError> open_looked_up(
      const PathChar* path, const InputInfo& seen) override;
  // Fewer once a file read at random through its decompressed blocks was
  // opened, as each holds a few of them: at most 64.
  std::size_t files_to_keep_open() const override;
  // The decoded file's, as look_up() found it (a block-compressed file's
  // tries cost blocks); else the source's: a URL's is a remote file's
  // (kRemoteTryCost), a path's kLocalTryCost.
  std::uint64_t try_cost(const PathChar* path) const override;

  // Records that the files at `url` with ".gzi" and ".lfi" added are not
  // there when `listed` (in key order, as S3 lists) holds neither: they are
  // then never asked for.
  void note_listed(const std::string& url, const std::vector<std::string>& listed);
  // Makes the first requests of the listed objects `urls` together
  // (RemoteFiles::look_ahead()).
  void look_ahead(const std::vector<std::string>& urls) { remote_.look_ahead(urls); }
  // look_ahead() of the URLs among `paths`.
  void will_look_up(std::span<const PathChar* const> paths) override;

 private:
  std::expected<Input, IoError> decode(std::unique_ptr<RandomAccessFile> raw, Beside& beside);
  std::expected<Input, IoError> open_local(const PathChar* path, const InputInfo& seen);

  // What a try costs the file that seeks at `path` before it is decoded.
  static std::uint64_t source_cost(const PathChar* path);

  bool write_indexes_;
  bool decompressed_at_random_ = false;
  RemoteFiles remote_;
  // The try_cost() of the files look_up() found that differ from their
  // source's.
  std::map<std::basic_string<PathChar>, std::uint64_t> try_costs_;
};

}  // namespace tavrel
