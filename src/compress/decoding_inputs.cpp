// DecodingInputs: the first bytes of an input read (and replayed, for a
// stream), its format told, and the input handed on through its reader.
#include "src/compress/decoding_inputs.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "src/compress/compressed.h"
#include "src/errors/messages.h"
#include "src/errors/os.h"
#include "src/sample/inputs.h"

namespace tavrel {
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
  std::size_t filled = 0;
  while (filled < out.size()) {
    auto got = file.read_at(offset + filled, out.subspan(filled));
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) break;
    filled += *got;
  }
  return std::string_view(out.data(), filled);
}

// The index FILE.gzi beside the BGZF file at `path`, or null where there is
// none (or no path: standard input).
std::expected<std::unique_ptr<RandomAccessFile>, IoError> open_index(const PathChar* path) {
  if (path == nullptr) return nullptr;
  std::basic_string<PathChar> index(path);
  for (const char c : std::string_view(".gzi")) index.push_back(static_cast<PathChar>(c));
  auto file = open_file(index.c_str());
  if (!file && file.error().kind() == ErrorKind::NotFound) return nullptr;
  return file;
}

// `file`, of the input at `path`, through the reader its format asks for.
std::expected<Input, IoError> decode_file(std::unique_ptr<RandomAccessFile> file,
                                          const PathChar* path) {
  auto length = file->measure();
  if (!length) return std::unexpected(std::move(length.error()));
  char head_bytes[kHeadBytes];
  char tail_bytes[kTailBytes];
  auto head = read_exactly(*file, 0, head_bytes);
  if (!head) return std::unexpected(std::move(head.error()));
  std::string_view tail;
  if (*length >= kTailBytes) {
    auto read = read_exactly(*file, *length - kTailBytes, tail_bytes);
    if (!read) return std::unexpected(std::move(read.error()));
    tail = *read;
  }
  const Format format = detect_format(*head, tail);
  switch (format) {
    case Format::kText:
      return Input(std::move(file));
    case Format::kBgzf: {
      auto index = open_index(path);
      if (!index) return std::unexpected(std::move(index.error()));
      std::uint64_t index_length = 0;
      if (*index) {
        auto measured = (*index)->measure();
        if (!measured) return std::unexpected(std::move(measured.error()));
        index_length = *measured;
      }
      auto bgzf = open_bgzf(std::move(file), *length, std::move(*index), index_length);
      if (!bgzf) return std::unexpected(std::move(bgzf.error()));
      return std::move(*bgzf);
    }
    case Format::kZstdSeekable: {
      auto seekable = open_zstd_seekable(std::move(file), *length);
      if (!seekable) return std::unexpected(std::move(seekable.error()));
      return std::move(*seekable);
    }
    default: {
      auto raw = file_as_stream(std::move(file), *length);
      if (!raw) return std::unexpected(std::move(raw.error()));
      auto stream = decompressing_stream(format, std::move(*raw));
      if (!stream) return std::unexpected(std::move(stream.error()));
      return std::move(*stream);
    }
  }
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

}  // namespace

std::expected<InputInfo, IoError> DecodingInputs::look_up(const PathChar* path) {
  auto seen = look_up_input(path);
  if (!seen || seen->stream) return seen;
  auto opened = open(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto* file = std::get_if<std::unique_ptr<RandomAccessFile>>(&*opened);
  if (file == nullptr) return InputInfo{.stream = true, .length = 0, .identity = std::nullopt};
  auto length = (*file)->measure();
  if (!length) return std::unexpected(std::move(length.error()));
  return InputInfo{.stream = false, .length = *length, .identity = seen->identity};
}

std::expected<Input, IoError> DecodingInputs::open(const PathChar* path) {
  auto input = open_input(path);
  if (!input) return std::unexpected(std::move(input.error()));
  if (auto* stream = std::get_if<std::unique_ptr<ByteStream>>(&*input)) {
    return decode_stream(std::move(*stream));
  }
  return decode_file(std::get<std::unique_ptr<RandomAccessFile>>(std::move(*input)), path);
}

std::expected<std::unique_ptr<RandomAccessFile>, IoError> DecodingInputs::open_looked_up(
    const PathChar* path, const InputInfo& seen) {
  auto raw = tavrel::open_looked_up(path, seen);
  if (!raw) return std::unexpected(std::move(raw.error()));
  auto decoded = decode_file(std::move(*raw), path);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  auto* file = std::get_if<std::unique_ptr<RandomAccessFile>>(&*decoded);
  if (file == nullptr) return std::unexpected(file_replaced());
  return std::move(*file);
}

}  // namespace tavrel
