// DecodingInputs and the public InputPipeline over it: an input's source
// opened (a path, standard input, a URL), its first bytes read (and replayed,
// for a stream), its format told, and the input handed on through its reader.
#include "src/compress/decoding_inputs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "src/compress/bgzf.h"
#include "src/compress/compressed.h"
#include "src/compress/file_bytes.h"
#include "src/compress/line_index.h"
#include "src/compress/text_index.h"
#include "src/compress/write_file.h"
#include "src/errors/messages.h"
#include "src/errors/os.h"
#include "src/remote/remote_file.h"
#include "src/remote/url.h"
#include "src/sample/inputs.h"
#include "src/tavrel/os_file.h"
#include "src/tavrel/read_ahead.h"
#include "src/tavrel/sampling_hints.h"
#include "tavrel/inputs.h"

namespace tavrel {

// The files beside an input, FILE.gzi and FILE.lfi, wherever the input is.
class Beside {
 public:
  // The file FILE`suffix`, or null where there is none.
  virtual std::expected<std::unique_ptr<RandomAccessFile>, IoError> open(
      std::string_view suffix) = 0;
  // Whether FILE`suffix`, opened before, is older than the input: an index
  // made before the file changed.
  virtual std::expected<bool, IoError> older(std::string_view suffix) = 0;
  // Its name in messages.
  virtual std::string name(std::string_view suffix) const = 0;
  // Its path where an index may be written there: none beside standard
  // input or a URL.
  virtual std::optional<std::basic_string<PathChar>> writable(std::string_view suffix) const = 0;

 protected:
  ~Beside() = default;
};

namespace {

// A stream whose first bytes were read to tell its format, and are given again.
class PeekedStream final : public ByteStream {
 public:
  explicit PeekedStream(std::unique_ptr<ByteStream> stream) : stream_(std::move(stream)) {}

  // Reads up to kHeadBytes, fewer only where the stream ends.
  std::expected<std::string_view, IoError> head() {
    while (size_ < kHeadBytes) {
      auto got = stream_->read({head_ + size_, kHeadBytes - size_});
      if (!got) return std::unexpected(std::move(got.error()));
      if (*got == 0) break;
      size_ += *got;
    }
    return std::string_view(head_, size_);
  }

  std::expected<std::size_t, IoError> read(std::span<char> out) override {
    if (given_ < size_) {
      const std::size_t n = std::min(out.size(), size_ - given_);
      std::memcpy(out.data(), head_ + given_, n);
      given_ += n;
      return n;
    }
    return stream_->read(out);
  }

 private:
  std::unique_ptr<ByteStream> stream_;
  char head_[kHeadBytes] = {};
  std::size_t size_ = 0;
  std::size_t given_ = 0;
};

// Exactly the bytes [offset, offset + out.size()) of `file`, fewer only at its end.
std::expected<std::string_view, IoError> read_exactly(RandomAccessFile& file, std::uint64_t offset,
                                                      std::span<char> out) {
  auto got = read_full(file, offset, out);
  if (!got) return std::unexpected(std::move(got.error()));
  return std::string_view(out.data(), *got);
}

// The path of a file beside the one at `path`: `path` and `suffix` (".gzi", ".lfi").
std::basic_string<PathChar> beside(const PathChar* path, std::string_view suffix) {
  std::basic_string<PathChar> name(path);
  name.append(suffix.begin(), suffix.end());
  return name;
}

// What the file FILE`suffix` beside an input is, as messages call it.
std::string_view index_kind(std::string_view suffix) {
  return suffix == ".gzi" ? "BGZF index" : "line index";
}

// A local index beside its file, every failure of which names it: a
// directory, a FIFO or a read error there is the index's, which the user
// would otherwise take for the data file's.
class NamedIndex final : public RandomAccessFile {
 public:
  NamedIndex(std::unique_ptr<RandomAccessFile> file, std::string_view kind, std::string name)
      : file_(std::move(file)), kind_(kind), name_(std::move(name)) {}

  std::expected<std::uint64_t, IoError> measure() override {
    auto length = file_->measure();
    if (!length) return std::unexpected(named(length.error()));
    return length;
  }
  std::expected<std::size_t, IoError> read_at(std::uint64_t offset, std::span<char> out) override {
    auto got = file_->read_at(offset, out);
    if (!got) return std::unexpected(named(got.error()));
    return got;
  }
  std::expected<std::size_t, IoError> read_in_pieces(std::uint64_t offset, std::span<char> out,
                                                     Pieces& pieces) override {
    auto got = file_->read_in_pieces(offset, out, pieces);
    if (!got) return std::unexpected(named(got.error()));
    return got;
  }
  void will_need(std::uint64_t offset, std::uint64_t length) override {
    file_->will_need(offset, length);
  }
  std::optional<FileIdentity> identity() override { return file_->identity(); }

 private:
  IoError named(const IoError& error) const { return index_unreadable(kind_, name_, error); }

  std::unique_ptr<RandomAccessFile> file_;
  std::string_view kind_;
  std::string name_;
};

// The local index FILE`suffix` named `name` as open_file() opened it, or its
// failure, named.
std::expected<std::unique_ptr<RandomAccessFile>, IoError> named_index(
    std::expected<std::unique_ptr<RandomAccessFile>, IoError> opened, std::string_view suffix,
    std::string name) {
  if (!opened) return std::unexpected(index_unreadable(index_kind(suffix), name, opened.error()));
  std::unique_ptr<RandomAccessFile> index(
      new (std::nothrow) NamedIndex(std::move(*opened), index_kind(suffix), std::move(name)));
  if (!index) return std::unexpected(IoError::os(out_of_memory_code()));
  return index;
}

// The files beside a local path; none beside standard input (a null path).
// One that is there but cannot be opened or read, a directory or a FIFO
// among them, fails the input with its own name: it is never taken for an
// index that is missing, which would change what the input costs unseen.
class BesidePath final : public Beside {
 public:
  explicit BesidePath(const PathChar* path) : path_(path) {}
  std::expected<std::unique_ptr<RandomAccessFile>, IoError> open(std::string_view suffix) override {
    if (path_ == nullptr) return nullptr;
    auto file = open_file(beside(path_, suffix).c_str());
    if (!file && file.error().kind() == ErrorKind::NotFound) return nullptr;
    return named_index(std::move(file), suffix, name(suffix));
  }
  std::expected<bool, IoError> older(std::string_view suffix) override {
    auto made = modified_time(beside(path_, suffix).c_str());
    if (!made) {
      return std::unexpected(index_unreadable(index_kind(suffix), name(suffix), made.error()));
    }
    auto modified = modified_time(path_);
    if (!modified) return std::unexpected(std::move(modified.error()));
    return *made < *modified;
  }
  std::string name(std::string_view suffix) const override {
    return path_ == nullptr ? "-" : path_name(beside(path_, suffix).c_str());
  }
  std::optional<std::basic_string<PathChar>> writable(std::string_view suffix) const override {
    if (path_ == nullptr) return std::nullopt;
    return beside(path_, suffix);
  }

 private:
  const PathChar* path_;
};

// The files beside a URL: the same address with the suffix, asked for once;
// a 404 says there is none.
class BesideUrl final : public Beside {
 public:
  BesideUrl(RemoteFiles& remote, std::string url) : remote_(remote), url_(std::move(url)) {}
  std::expected<std::unique_ptr<RandomAccessFile>, IoError> open(std::string_view suffix) override {
    return remote_.open_if_there(url_ + std::string(suffix));
  }
  std::expected<bool, IoError> older(std::string_view suffix) override {
    const std::optional<std::int64_t> made = remote_.modified(url_ + std::string(suffix));
    const std::optional<std::int64_t> modified = remote_.modified(url_);
    return made && modified && *made < *modified;
  }
  std::string name(std::string_view suffix) const override {
    return shown_url(url_ + std::string(suffix));
  }
  std::optional<std::basic_string<PathChar>> writable(std::string_view) const override {
    return std::nullopt;
  }

 private:
  RemoteFiles& remote_;
  std::string url_;
};

// The line index `index` for `file`, FILE.lfi beside it: checked to be no
// older than the file, and to be of the file's shape.
std::expected<std::unique_ptr<LineIndex>, IoError> open_line_index(
    std::unique_ptr<RandomAccessFile> index, Beside& beside, const BlockedFile& file) {
  const std::string name = beside.name(".lfi");
  auto older = beside.older(".lfi");
  if (!older) return std::unexpected(std::move(older.error()));
  if (*older) return std::unexpected(line_index_stale(name));
  auto length = index->measure();
  if (!length) return std::unexpected(std::move(length.error()));
  return LineIndex::open(std::move(index), *length, name, file.line_index_shape());
}

// Gives `file` the line index FILE.lfi beside it when there is one; with
// `write`, one that is missing, stale or does not fit is made anew by
// decompressing the whole file, and written whole or not at all.
std::expected<void, IoError> add_line_index(BlockedFile& file, Beside& beside, bool write) {
  const std::optional<std::basic_string<PathChar>> lfi_path = beside.writable(".lfi");
  if (!lfi_path) write = false;
  auto index = beside.open(".lfi");
  if (!index) return std::unexpected(std::move(index.error()));
  if (*index) {
    auto lines = open_line_index(std::move(*index), beside, file);
    if (lines) return file.use_line_index(std::move(*lines));
    // One that is stale or does not fit is made anew with --index.
    if (!write || lines.error().kind() != ErrorKind::InvalidData) {
      return std::unexpected(std::move(lines.error()));
    }
  } else if (!write) {
    return {};
  }
  auto writer = LineIndexWriter::create(lfi_path->c_str(), file.line_index_shape());
  if (!writer) return std::unexpected(std::move(writer.error()));
  if (auto wrote = file.write_line_index(*writer); !wrote) return wrote;
  if (auto finished = writer->finish(); !finished) return finished;
  index = named_index(open_file(lfi_path->c_str()), ".lfi", beside.name(".lfi"));
  if (!index) return std::unexpected(std::move(index.error()));
  auto lines = open_line_index(std::move(*index), beside, file);
  if (!lines) return std::unexpected(std::move(lines.error()));
  return file.use_line_index(std::move(*lines));
}

// The line numbers of the plain file `file` (`length` bytes) from the line
// index FILE.lfi beside it, checked to be no older than the file; null where
// there is none.
std::expected<std::unique_ptr<IndexedLines>, IoError> text_line_numbers(RandomAccessFile& file,
                                                                        std::uint64_t length,
                                                                        Beside& beside) {
  auto index = beside.open(".lfi");
  if (!index) return std::unexpected(std::move(index.error()));
  if (!*index) return nullptr;
  const std::string name = beside.name(".lfi");
  auto older = beside.older(".lfi");
  if (!older) return std::unexpected(std::move(older.error()));
  if (*older) return std::unexpected(line_index_stale(name));
  auto index_length = (*index)->measure();
  if (!index_length) return std::unexpected(std::move(index_length.error()));
  return open_text_line_numbers(**index, *index_length, name, file, length);
}

// With `write`, writes the line index FILE.lfi beside the plain file `file`
// (`length` bytes) where it may be written and the one there is missing,
// stale or does not fit (its header, its length or its counts): one of at
// least kTextIndexLeast bytes, as no smaller one's is read.
std::expected<void, IoError> add_text_line_index(RandomAccessFile& file, std::uint64_t length,
                                                 Beside& beside, bool write) {
  if (!write || length < kTextIndexLeast) return {};
  const std::optional<std::basic_string<PathChar>> lfi_path = beside.writable(".lfi");
  if (!lfi_path) return {};
  auto there = text_line_numbers(file, length, beside);
  if (there && *there) return {};
  if (!there && there.error().kind() != ErrorKind::InvalidData) {
    return std::unexpected(std::move(there.error()));
  }
  return write_text_line_index(file, length, lfi_path->c_str());
}

// `file`, of `length` bytes, decompressed as `format` and read once.
std::expected<Input, IoError> read_once(std::unique_ptr<RandomAccessFile> file,
                                        std::uint64_t length, Format format) {
  auto raw = file_as_stream(std::move(file), length);
  if (!raw) return std::unexpected(std::move(raw.error()));
  auto stream = decompressing_stream(format, std::move(*raw));
  if (!stream) return std::unexpected(std::move(stream.error()));
  return std::move(*stream);
}

// The format of `file`, of `length` bytes, as its first bytes tell it (and its
// last ones, where those can tell it).
std::expected<Format, IoError> format_of(RandomAccessFile& file, std::uint64_t length) {
  char head_bytes[kHeadBytes];
  // `tail` views these bytes after the block that fills them:
  // cppcheck-suppress variableScope
  char tail_bytes[kTailBytes];
  auto head = read_exactly(file, 0, head_bytes);
  if (!head) return std::unexpected(std::move(head.error()));
  std::string_view tail;
  // The tail is read only where it can tell the format: a plain file costs
  // one read of its head.
  if (length >= kTailBytes && tail_tells_format(*head)) {
    auto read = read_exactly(file, length - kTailBytes, tail_bytes);
    if (!read) return std::unexpected(std::move(read.error()));
    tail = *read;
  }
  return detect_format(*head, tail);
}

// The file beneath `file`'s read-ahead layer, where it has one: the few bytes
// that tell a format are read from it alone, so that the layer's page is made
// (and filled) only for a file that is picked from.
RandomAccessFile& beneath(RandomAccessFile& file) {
  if (auto* layer = dynamic_cast<ReadAheadFile*>(&file)) return layer->inner();
  return file;
}

// A file lent for a while, read through as it is: its owner keeps it.
class Lent final : public RandomAccessFile {
 public:
  explicit Lent(RandomAccessFile& file) : file_(file) {}
  std::expected<std::uint64_t, IoError> measure() override { return file_.measure(); }
  std::expected<std::size_t, IoError> read_at(std::uint64_t offset, std::span<char> out) override {
    return file_.read_at(offset, out);
  }
  void will_need(std::uint64_t offset, std::uint64_t length) override {
    file_.will_need(offset, length);
  }

 private:
  RandomAccessFile& file_;
};

// Whether a file of `format` is read once, as a stream.
bool read_as_stream(Format format) {
  return format != Format::kText && format != Format::kBgzf && format != Format::kZstdSeekable;
}

// `file`, of `length` bytes and of `format`, of the input whose neighbours
// `beside` reaches, through the reader its format asks for; with
// `write_index`, a local BGZF file without an index gets one.
std::expected<Input, IoError> decode_as(std::unique_ptr<RandomAccessFile> file,
                                        std::uint64_t length, Format format, Beside& beside,
                                        bool write_index) {
  switch (format) {
    case Format::kText:
      if (auto wrote = add_text_line_index(*file, length, beside, write_index); !wrote) {
        return std::unexpected(std::move(wrote.error()));
      }
      return Input(std::move(file));
    case Format::kBgzf: {
      auto index = beside.open(".gzi");
      if (!index) return std::unexpected(std::move(index.error()));
      std::uint64_t index_length = 0;
      if (*index) {
        auto measured = (*index)->measure();
        if (!measured) return std::unexpected(std::move(measured.error()));
        index_length = *measured;
      }
      const bool walked = *index == nullptr;
      std::unique_ptr<RandomAccessFile> gzip;
      auto bgzf = BgzfFile::open(std::move(file), length, std::move(*index), index_length,
                                 beside.name(".gzi"), &gzip);
      // BGZF blocks followed by plain gzip members: gzip, read once.
      if (!bgzf && gzip) return read_once(std::move(gzip), length, Format::kBgzf);
      if (!bgzf) return std::unexpected(std::move(bgzf.error()));
      const std::optional<std::basic_string<PathChar>> gzi_path = beside.writable(".gzi");
      if (walked && write_index && gzi_path) {
        const std::string bytes = (*bgzf)->index_bytes();
        if (auto written = write_file_atomically(gzi_path->c_str(), bytes, "BGZF index");
            !written) {
          return std::unexpected(std::move(written.error()));
        }
      }
      if (auto lines = add_line_index(**bgzf, beside, write_index); !lines) {
        return std::unexpected(std::move(lines.error()));
      }
      return std::unique_ptr<RandomAccessFile>(std::move(*bgzf));
    }
    case Format::kZstdSeekable: {
      auto seekable = open_zstd_seekable(std::move(file), length);
      if (!seekable) return std::unexpected(std::move(seekable.error()));
      if (auto lines = add_line_index(**seekable, beside, write_index); !lines) {
        return std::unexpected(std::move(lines.error()));
      }
      return std::unique_ptr<RandomAccessFile>(std::move(*seekable));
    }
    default:
      return read_once(std::move(file), length, format);
  }
}

// decode_as() of `file` as its bytes tell its format (in `told`).
std::expected<Input, IoError> decode_file(std::unique_ptr<RandomAccessFile> file, Beside& beside,
                                          bool write_index, Format* told = nullptr) {
  auto length = file->measure();
  if (!length) return std::unexpected(std::move(length.error()));
  auto format = format_of(*file, *length);
  if (!format) return std::unexpected(std::move(format.error()));
  if (told != nullptr) *told = *format;
  return decode_as(std::move(file), *length, *format, beside, write_index);
}

// `stream` through the reader its first bytes ask for.
std::expected<Input, IoError> decode_stream(std::unique_ptr<ByteStream> stream) {
  std::unique_ptr<PeekedStream> peeked(new (std::nothrow) PeekedStream(std::move(stream)));
  if (!peeked) return std::unexpected(IoError::os(out_of_memory_code()));
  auto head = peeked->head();
  if (!head) return std::unexpected(std::move(head.error()));
  const Format format = detect_format(*head, {});
  if (format == Format::kText) return std::unique_ptr<ByteStream>(std::move(peeked));
  auto decoded = decompressing_stream(format, std::move(peeked));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return std::move(*decoded);
}

// The address of the URL operand `path`, as requests take it.
std::string address(const PathChar* path) {
#if defined(_WIN32)
  return path_name(path);
#else
  return path;
#endif
}

}  // namespace

std::expected<InputInfo, IoError> DecodingInputs::look_up(const PathChar* path) {
  if (is_remote(path)) return measured(path, open(path), std::nullopt);
  auto seen = look_up_local(path);
  // The sample ends at its first input that fails: nothing more is found.
  if (!seen) stop_looking_ahead();
  return seen;
}

std::expected<InputInfo, IoError> DecodingInputs::look_up_local(const PathChar* path) {
  // Looked at once and opened once: the file decoded here is the one the
  // picks read, while there is room to keep it open.
  auto ahead = found_ahead(path);
  std::expected<std::optional<Found>, IoError> looked = std::nullopt;  // standard input's
  if (ahead) {
    looked = std::move(*ahead);
  } else if (path != nullptr) {
    looked = find(path);
  }
  if (!looked) return std::unexpected(std::move(looked.error()));
  if (!*looked) {
    // Standard input, a device, a file that says it has no bytes: each step
    // in turn, as look_up_and_open() takes them after its look.
    auto seen = look_up_input(path);
    if (!seen) return std::unexpected(std::move(seen.error()));
    if (seen->stream) return *seen;
    auto file = tavrel::open_looked_up(path, *seen);
    if (!file) return std::unexpected(std::move(file.error()));
    auto length = (*file)->measure();
    if (!length) return std::unexpected(std::move(length.error()));
    auto format = format_of(beneath(**file), *length);
    if (!format) return std::unexpected(std::move(format.error()));
    looked->emplace(Found{
        .opened = {.info = *seen, .file = std::move(*file)}, .length = *length, .format = *format});
  }
  OpenedInput* found = &(*looked)->opened;
  if (!found->file) return found->info;
  const std::optional<FileIdentity> identity = found->info.identity;
  const std::uint64_t* length = &(*looked)->length;
  const Format* format = &(*looked)->format;
  if (read_as_stream(*format)) {
    // A stream is read from its start when its turn comes: its decoder is
    // made now, over the file lent, to fail as the open of it would (a
    // library that cannot be loaded, a first member that cannot be read), and
    // the file is kept to be read through a decoder of its own then.
    auto view = make_file<Lent>(*found->file);
    if (!view) return std::unexpected(std::move(view.error()));
    auto lent = file_as_stream(std::move(*view), *length);
    if (!lent) return std::unexpected(std::move(lent.error()));
    if (auto decoder = decompressing_stream(*format, std::move(*lent)); !decoder) {
      return std::unexpected(std::move(decoder.error()));
    }
    hold(path, Held{.file = std::move(found->file), .length = *length, .stream = *format});
    return InputInfo{.stream = true, .length = 0, .identity = std::nullopt};
  }
  BesidePath beside(path);
  auto decoded = decode_as(std::move(found->file), *length, *format, beside, write_indexes_);
  if (*format != Format::kText) decompressed_at_random_ = true;
  return measured(path, std::move(decoded), identity);
}

std::expected<std::optional<DecodingInputs::Found>, IoError> DecodingInputs::find(
    const PathChar* path) {
  auto opened = look_up_and_open_file(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (!*opened) return std::nullopt;
  if (!(*opened)->file) return Found{.opened = std::move(**opened), .length = 0, .format = {}};
  auto length = (*opened)->file->measure();
  if (!length) return std::unexpected(std::move(length.error()));
  auto format = format_of(beneath(*(*opened)->file), *length);
  if (!format) return std::unexpected(std::move(format.error()));
  return Found{.opened = std::move(**opened), .length = *length, .format = *format};
}

std::optional<std::expected<std::optional<DecodingInputs::Found>, IoError>>
DecodingInputs::found_ahead(const PathChar* path) {
  if (path == nullptr || ahead_next_ >= ahead_paths_.size()) return std::nullopt;
  if (ahead_paths_[ahead_next_] != path) {
    stop_looking_ahead();
    return std::nullopt;
  }
  ahead_.wait_for(ahead_next_);
  auto found = std::move(ahead_found_[ahead_next_]);
  ++ahead_next_;
  // A thread that ran out of descriptors had them taken by the files found
  // ahead, as a look-up in turn would not: those are closed, and this path and
  // the rest are looked up in turn, as the limit allows.
  if (found && !*found && found->error().is_os() && out_of_descriptors(found->error().os_code())) {
    stop_looking_ahead();
    return std::nullopt;
  }
  if (ahead_next_ == ahead_paths_.size()) stop_looking_ahead();
  return found;
}

void DecodingInputs::stop_looking_ahead() {
  ahead_.stop();
  ahead_found_.clear();
  ahead_paths_.clear();
  ahead_next_ = 0;
}

DecodingInputs::~DecodingInputs() { ahead_.stop(); }

std::expected<InputInfo, IoError> DecodingInputs::measured(const PathChar* path,
                                                           std::expected<Input, IoError> opened,
                                                           std::optional<FileIdentity> identity) {
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto* file = std::get_if<std::unique_ptr<RandomAccessFile>>(&*opened);
  if (file == nullptr) return InputInfo{.stream = true, .length = 0, .identity = std::nullopt};
  auto length = (*file)->measure();
  if (!length) return std::unexpected(std::move(length.error()));
  if (const std::uint64_t cost = try_cost_of(**file); cost != source_cost(path)) {
    try_costs_.insert_or_assign(path, cost);
  }
  if (identity) hold(path, Held{.file = std::move(*file), .length = *length, .stream = {}});
  return InputInfo{.stream = false, .length = *length, .identity = identity};
}

void DecodingInputs::hold(const PathChar* path, Held held) {
  if (!most_open_) most_open_ = InputOpener::files_to_keep_open();
  if (path == nullptr || held_count_ >= files_to_keep_open()) return;  // closed
  held_[path].push_back(std::move(held));
  ++held_count_;
}

std::expected<Input, IoError> DecodingInputs::open(const PathChar* path) {
  if (auto held = take_held(path)) {
    if (!held->stream) return Input(std::move(held->file));
    return read_once(std::move(held->file), held->length, *held->stream);
  }
  if (is_remote(path)) {
    auto raw = remote_.open(address(path));
    if (!raw) return std::unexpected(std::move(raw.error()));
    BesideUrl beside(remote_, address(path));
    return decode(std::move(*raw), beside);
  }
  auto input = open_input(path);
  if (!input) return std::unexpected(std::move(input.error()));
  if (auto* stream = std::get_if<std::unique_ptr<ByteStream>>(&*input)) {
    return decode_stream(std::move(*stream));
  }
  BesidePath beside(path);
  return decode(std::get<std::unique_ptr<RandomAccessFile>>(std::move(*input)), beside);
}

std::optional<DecodingInputs::Held> DecodingInputs::take_held(const PathChar* path) {
  if (path == nullptr || held_count_ == 0) return std::nullopt;
  auto found = held_.find(path);
  if (found == held_.end()) return std::nullopt;
  Held held = std::move(found->second.back());
  found->second.pop_back();
  if (found->second.empty()) held_.erase(found);
  --held_count_;
  return held;
}

std::expected<Input, IoError> DecodingInputs::decode(std::unique_ptr<RandomAccessFile> raw,
                                                     Beside& beside) {
  Format format = Format::kText;
  auto decoded = decode_file(std::move(raw), beside, write_indexes_, &format);
  if (format == Format::kBgzf || format == Format::kZstdSeekable) decompressed_at_random_ = true;
  return decoded;
}

std::expected<std::unique_ptr<IndexedLines>, IoError> DecodingInputs::line_numbers(
    const PathChar* path, RandomAccessFile& file, std::uint64_t length) {
  // The files that seek open() gives are plain text, or read through their
  // blocks.
  if (dynamic_cast<const BlockedFile*>(&file) != nullptr || path == nullptr ||
      length < kTextIndexLeast) {
    return nullptr;
  }
  if (is_remote(path)) {
    BesideUrl beside(remote_, address(path));
    return text_line_numbers(file, length, beside);
  }
  BesidePath beside(path);
  return text_line_numbers(file, length, beside);
}

std::expected<std::unique_ptr<RandomAccessFile>, IoError> DecodingInputs::open_looked_up(
    const PathChar* path, const InputInfo& seen) {
  // A URL's first request was made at its look-up, and every later one is
  // made on the validator it found. A file still open from its look-up is
  // the one looked up.
  if (auto held = take_held(path); held && !held->stream) return std::move(held->file);
  auto decoded = is_remote(path) ? open(path) : open_local(path, seen);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  auto* file = std::get_if<std::unique_ptr<RandomAccessFile>>(&*decoded);
  if (file == nullptr) return std::unexpected(file_replaced());
  return std::move(*file);
}

std::expected<Input, IoError> DecodingInputs::open_local(const PathChar* path,
                                                         const InputInfo& seen) {
  auto raw = tavrel::open_looked_up(path, seen);
  if (!raw) return std::unexpected(std::move(raw.error()));
  BesidePath beside(path);
  return decode_file(std::move(*raw), beside, write_indexes_);
}

std::size_t DecodingInputs::files_to_keep_open() const {
  const std::size_t most = most_open_ ? *most_open_ : InputOpener::files_to_keep_open();
  return decompressed_at_random_ ? std::min<std::size_t>(most, 64) : most;
}

void DecodingInputs::note_listed(const std::string& url, const std::vector<std::string>& listed) {
  for (const char* suffix : {".gzi", ".lfi"}) {
    const std::string beside = url + suffix;
    if (!std::binary_search(listed.begin(), listed.end(), beside)) remote_.absent(beside);
  }
}

void DecodingInputs::will_look_up(std::span<const PathChar* const> paths) {
  std::vector<std::string> urls;
  for (const PathChar* path : paths) {
    if (path != nullptr && is_remote(path)) urls.push_back(address(path));
  }
  look_ahead_locally(paths);
  remote_.look_ahead(urls);
  // A BGZF file's FILE.gzi and FILE.lfi are asked for at its open, one after
  // the other, each a round trip: asked for together here, all of them. (A
  // zstd file's format needs its tail too, a request of its own, so its
  // FILE.lfi is left to its open.)
  std::vector<std::string> beside;
  for (const std::string& url : urls) {
    const std::string_view head = remote_.head(url);
    if (detect_format(head.substr(0, std::min(head.size(), kHeadBytes)), {}) == Format::kBgzf) {
      beside.push_back(url + ".gzi");
      beside.push_back(url + ".lfi");
    }
  }
  remote_.look_ahead_beside(beside);
}

void DecodingInputs::look_ahead_locally(std::span<const PathChar* const> paths) {
  stop_looking_ahead();
  const auto is_local = [](const PathChar* path) { return path != nullptr && !is_remote(path); };
  const auto local = static_cast<std::size_t>(std::count_if(paths.begin(), paths.end(), is_local));
  const std::size_t threads = look_up_threads(local);
  if (!most_open_) most_open_ = InputOpener::files_to_keep_open();
  // The files found ahead are open while they wait to be taken, beside those
  // held: at most an eighth of the descriptors the process may have.
  const std::size_t window = std::min<std::size_t>(*most_open_ / 2, 256);
  // Those held, those found ahead, the two a look-up has at once, and a few
  // besides: under a lower limit (where even those held may meet it) the
  // files are looked up in turn, as the limit allows.
  if (threads == 0 || window < 2 * threads ||
      !make_room_for_descriptors(*most_open_ + window + 2 * (threads + 1) + 16)) {
    return;
  }
  ahead_paths_.reserve(local);
  std::copy_if(paths.begin(), paths.end(), std::back_inserter(ahead_paths_), is_local);
  ahead_found_.resize(local);
  // A thread's std::bad_alloc (where operator new throws: the library's
  // callers') would end the process: it is the error of the file's turn.
  ahead_.start(local, threads, window, [this](std::size_t i) {
    try {
      ahead_found_[i] = find(ahead_paths_[i].c_str());
    } catch (...) {
      ahead_found_[i] = std::unexpected(IoError::os(out_of_memory_code()));
    }
  });
}

std::uint64_t DecodingInputs::source_cost(const PathChar* path) {
  return is_remote(path) ? kRemoteTryCost : kLocalTryCost;
}

std::uint64_t DecodingInputs::try_cost(const PathChar* path) const {
  if (path != nullptr) {
    if (auto found = try_costs_.find(path); found != try_costs_.end()) return found->second;
  }
  return source_cost(path);
}

namespace {

// Whether object `i` of the listing `objects` (in key order) is the index
// K.gzi or K.lfi of an object K listed too: it goes with K, not among the
// lines. K sorts before its indexes, though other keys may come between.
bool is_index_of_listed(const std::vector<std::string>& objects, std::size_t i) {
  const std::string& object = objects[i];
  if (!object.ends_with(".gzi") && !object.ends_with(".lfi")) return false;
  const std::string_view data(object.data(), object.size() - 4);
  return std::binary_search(objects.begin(), objects.begin() + static_cast<std::ptrdiff_t>(i),
                            data);
}

}  // namespace

Environment read_environment() {
  static constexpr const char* kNames[] = {
      "TAVREL_BEARER_TOKEN",         "TAVREL_HTTP_TIMEOUT", "TAVREL_HTTP_CONCURRENCY",
      "TAVREL_S3_ADDRESSING_STYLE",  "AWS_ACCESS_KEY_ID",   "AWS_SECRET_ACCESS_KEY",
      "AWS_SESSION_TOKEN",           "AWS_REGION",          "AWS_DEFAULT_REGION",
      "AWS_ENDPOINT_URL_S3",         "AWS_ENDPOINT_URL",    "AWS_PROFILE",
      "AWS_SHARED_CREDENTIALS_FILE", "AWS_CONFIG_FILE",     "HOME"};
  Environment environment;
  for (const char* name : kNames) {
    if (const char* value = std::getenv(name)) environment.emplace(name, value);
  }
  return environment;
}

struct InputPipeline::State {
  explicit State(const InputOptions& options)
      : inputs(options.write_indexes,
               RemoteOptions{.headers = options.http_headers, .environment = options.environment}),
        environment(options.environment) {}
  DecodingInputs inputs;
  Environment environment;
};

InputPipeline::InputPipeline(const InputOptions& options)
    : state_(std::make_unique<State>(options)) {}
InputPipeline::~InputPipeline() = default;

std::expected<InputInfo, IoError> InputPipeline::look_up(const PathChar* path) {
  return state_->inputs.look_up(path);
}

std::expected<Input, IoError> InputPipeline::open(const PathChar* path) {
  return state_->inputs.open(path);
}

std::expected<std::unique_ptr<RandomAccessFile>, IoError> InputPipeline::open_looked_up(
    const PathChar* path, const InputInfo& seen) {
  return state_->inputs.open_looked_up(path, seen);
}

std::size_t InputPipeline::files_to_keep_open() const {
  return state_->inputs.files_to_keep_open();
}

std::uint64_t InputPipeline::try_cost(const PathChar* path) const {
  return state_->inputs.try_cost(path);
}

void InputPipeline::will_look_up(std::span<const PathChar* const> paths) {
  state_->inputs.will_look_up(paths);
}

std::expected<std::unique_ptr<IndexedLines>, IoError> InputPipeline::line_numbers(
    const PathChar* path, RandomAccessFile& file, std::uint64_t length) {
  return state_->inputs.line_numbers(path, file, length);
}

std::expected<std::vector<std::basic_string<PathChar>>, IoError> InputPipeline::expand(
    const PathChar* operand) {
  std::vector<std::basic_string<PathChar>> inputs;
  if (!is_s3_prefix(operand)) {
    inputs.emplace_back(operand);
    return inputs;
  }
  auto objects = list_s3_prefix(operand, state_->environment);
  if (!objects) return std::unexpected(std::move(objects.error()));
  std::vector<std::string> listed;
  for (std::size_t i = 0; i < objects->size(); ++i) {
    if (is_index_of_listed(*objects, i)) continue;
    state_->inputs.note_listed((*objects)[i], *objects);
    inputs.emplace_back((*objects)[i].begin(), (*objects)[i].end());
    listed.push_back((*objects)[i]);
  }
  // Their look-ups each need the first request's length, validator and
  // format bytes: made together here, they take a few round trips.
  state_->inputs.look_ahead(listed);
  return inputs;
}

}  // namespace tavrel
