// tavrel-sample's inputs through one pipeline: each operand's source (a path,
// standard input, a URL), then its format told by its content and read
// through that format's reader, so that the sampler sees the plain lines.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "src/compress/compressed.h"
#include "src/compress/look_ahead.h"
#include "src/remote/remote_inputs.h"
#include "src/tavrel/os_file.h"
#include "tavrel/sample.h"

namespace tavrel {

class Beside;

// Opens a path as plain_inputs() does and a URL (is_remote()) as a remote
// file, then each by its first bytes (and, for a file that seeks, its last
// ones): text as it is; BGZF and zstd seekable as files that seek over their
// uncompressed bytes (BGZF with the index FILE.gzi beside it when there is
// one, FILE.lfi for both); gzip, zstd, xz and bzip2 as streams read once. A
// URL's FILE.gzi and FILE.lfi are the same address with the suffix, asked for
// once, and a 404 says there is none. A standard input is told the same way.
// look_up() opens a file that seeks to tell its format (a path with one look
// at it and one open), and keeps the decoded file of a local path open, up to
// files_to_keep_open() of them, for open_looked_up() and open() of that path
// to hand on: such a file is opened once in all.
class DecodingInputs final : public InputOpener {
 public:
  // With `write_indexes`, a local BGZF file without FILE.gzi gets one,
  // written whole or not at all from the map its walk made, for later runs;
  // one that cannot be written fails the open with the system's error.
  explicit DecodingInputs(bool write_indexes = false, const RemoteOptions& remote = {})
      : write_indexes_(write_indexes), remote_(remote) {}
  ~DecodingInputs();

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
  // look_ahead() of the URLs among `paths`; and where there are many local
  // paths, a few threads look up, open and read the format of the next of
  // them while look_up() takes each in turn (LookAhead), placed by its index.
  void will_look_up(std::span<const PathChar* const> paths) override;
  // From FILE.lfi beside `file`, a plain file that open() opened at `path`,
  // of at least kTextIndexLeast bytes; null for another file, a smaller one or
  // one without an index. An index older than the file is line_index_stale().
  std::expected<std::unique_ptr<IndexedLines>, IoError> line_numbers(const PathChar* path,
                                                                     RandomAccessFile& file,
                                                                     std::uint64_t length) override;

 private:
  std::expected<Input, IoError> decode(std::unique_ptr<RandomAccessFile> raw, Beside& beside);
  // look_up() of the path `path` (standard input when null).
  std::expected<InputInfo, IoError> look_up_local(const PathChar* path);
  // Starts the threads of will_look_up() on the local paths among `paths`
  // where they pay and the descriptors allow them.
  void look_ahead_locally(std::span<const PathChar* const> paths);
  std::expected<Input, IoError> open_local(const PathChar* path, const InputInfo& seen);
  // A file that look_up() opened and keeps open: decoded as a file that
  // seeks, or the file of a stream of `stream`'s format, of `length` bytes.
  struct Held {
    std::unique_ptr<RandomAccessFile> file;
    std::uint64_t length = 0;
    std::optional<Format> stream;
  };
  // What look_up() of `path` found in `opened`, kept open (with an
  // identity, local) for the picks.
  std::expected<InputInfo, IoError> measured(const PathChar* path,
                                             std::expected<Input, IoError> opened,
                                             std::optional<FileIdentity> identity);
  // Keeps `held` open for `path`, while fewer than files_to_keep_open() are;
  // else it is closed.
  void hold(const PathChar* path, Held held);
  // A file that look_up() of `path` kept open, taken out of the store; none
  // when none is kept.
  std::optional<Held> take_held(const PathChar* path);

  // What a local path's look-up found before it is decoded: the file opened
  // (none for a FIFO), with its length and format.
  struct Found {
    OpenedInput opened;
    std::uint64_t length = 0;
    Format format = Format::kText;
  };
  // Looks up and opens the local path `path` and reads its format; none when
  // it is not a regular file with bytes or a FIFO (look_up_and_open_file()).
  static std::expected<std::optional<Found>, IoError> find(const PathChar* path);
  // What the threads found for `path`, when it is the next path they were
  // given; none (and the threads stopped) when it is another.
  std::optional<std::expected<std::optional<Found>, IoError>> found_ahead(const PathChar* path);
  // Stops the threads of will_look_up() and closes what they opened that
  // was not taken.
  void stop_looking_ahead();

  // What a try costs the file that seeks at `path` before it is decoded.
  static std::uint64_t source_cost(const PathChar* path);

  bool write_indexes_;
  bool decompressed_at_random_ = false;
  RemoteFiles remote_;
  // The try_cost() of the files look_up() found that differ from their
  // source's.
  std::map<std::basic_string<PathChar>, std::uint64_t> try_costs_;
  // The decoded files of local paths that look_up() opened, kept open for
  // the picks while there are fewer than files_to_keep_open(): each path's
  // are taken last first, as it was looked up as often.
  std::map<std::basic_string<PathChar>, std::vector<Held>> held_;
  std::size_t held_count_ = 0;
  // InputOpener::files_to_keep_open(), asked of the system at the first look-up.
  std::optional<std::size_t> most_open_;
  // The local paths will_look_up() was told of, what was found of each, and
  // the next to be taken; the threads that find them, stopped before these go.
  std::vector<std::basic_string<PathChar>> ahead_paths_;
  std::vector<std::optional<std::expected<std::optional<Found>, IoError>>> ahead_found_;
  std::size_t ahead_next_ = 0;
  LookAhead ahead_;
};

}  // namespace tavrel
