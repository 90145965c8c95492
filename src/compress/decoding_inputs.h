// tavrel-sample's inputs, compressed or not: each told by its content and
// opened through the reader of its format, so that the sampler sees the
// uncompressed lines.
#pragma once

#include "tavrel/sample.h"

namespace tavrel {

// Opens inputs as plain_inputs() does, then by their first bytes (and, for a
// file that seeks, its last ones): text as it is; BGZF and zstd seekable as
// files that seek over their uncompressed bytes (BGZF with the index FILE.gzi
// beside it when there is one); gzip, zstd, xz and bzip2 as streams read once.
// A standard input is told the same way. look_up() opens a file that seeks to
// tell its format, so with several inputs each is opened once at the start.
class DecodingInputs final : public InputOpener {
 public:
  // With `write_indexes`, a BGZF file without FILE.gzi gets one, written
  // whole or not at all from the map its walk made, for later runs; one that
  // cannot be written fails the open with the system's error.
  explicit DecodingInputs(bool write_indexes = false) : write_indexes_(write_indexes) {}

  std::expected<InputInfo, IoError> look_up(const PathChar* path) override;
  std::expected<Input, IoError> open(const PathChar* path) override;
  // A file that was a file that seeks at look_up() and now reads only as a
  // stream (it was compressed meanwhile) is another file: file_replaced().
  std::expected<std::unique_ptr<RandomAccessFile>, IoError> open_looked_up(
      const PathChar* path, const InputInfo& seen) override;
  // Fewer once a file read at random through its decompressed blocks was
  // opened, as each holds a few of them: at most 64.
  std::size_t files_to_keep_open() const override;

 private:
  bool write_indexes_;
  bool decompressed_at_random_ = false;
};

}  // namespace tavrel
