// Inputs read once: files as streams, headers cut off them and held to the
// first input's, and the check of a held line that the passes share.
#include "src/sample/inputs.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "src/errors/messages.h"
#include "src/errors/os.h"
#include "src/tavrel/os_file.h"
#include "src/tavrel/sampling_hints.h"
#include "src/text/utf8.h"

namespace tavrel {
namespace {

// A pass over a file the system cannot read ahead of itself tells it of the
// next this many bytes, and again of the bytes beyond each time it has read an
// eighth of that, so that reads from the device stay under way ahead of it
// (files are opened for random reads, which the system does not read ahead of).
constexpr std::uint64_t kPassAdvice = 8 * 1024 * 1024;

// A file that seeks read once from its start to its measured length.
class FileStream final : public ByteStream, public Rereads {
 public:
  // `length` is the size measured beforehand and serves as the end of the stream: bytes added to
  // the file later are not given.
  FileStream(std::unique_ptr<RandomAccessFile> file, std::uint64_t length)
      : file_(std::move(file)), length_(length) {}

  bool reads_may_differ() const override { return reads_may_differ_of(*file_); }
  std::expected<std::size_t, IoError> read_again(std::uint64_t offset,
                                                 std::span<char> out) override {
    if (offset >= length_) return 0;
    out =
        out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), length_ - offset)));
    return read_afresh_of(*file_, offset, out);
  }

  std::expected<std::size_t, IoError> read(std::span<char> out) override {
    if (at_ == length_) return 0;
    // The system's own read-ahead, where the file can have it, keeps the
    // device busy ahead of the reads; else the file is told of the bytes ahead.
    if (!asked_ahead_) {
      asked_ahead_ = true;
      system_ahead_ = system_reads_ahead(*file_, true);
    }
    if (!system_ahead_ && told_ < length_ && told_ - at_ < kPassAdvice - kPassAdvice / 8) {
      const std::uint64_t edge = std::min(length_, at_ + kPassAdvice);
      file_->will_need(told_, edge - told_);
      told_ = edge;
    }
    // Each read is one read of the file beneath (a block of a compressed
    // one), so that a line two reads joined is known to need a check.
    const std::uint64_t until = std::min(length_, one_read_until_of(*file_, at_));
    out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), until - at_)));
    auto got = file_->read_at(at_, out);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) {  // shorter than measured: its end is where it ends
      length_ = at_;
      return 0;
    }
    at_ += *got;
    return *got;
  }

 private:
  std::unique_ptr<RandomAccessFile> file_;
  std::uint64_t length_;
  std::uint64_t at_ = 0;
  std::uint64_t told_ = 0;     // the file has been told of [0, told_)
  bool asked_ahead_ = false;   // whether the system was asked to read ahead
  bool system_ahead_ = false;  // whether it does
};

}  // namespace

std::expected<InputInfo, IoError> InputOpener::look_up(const PathChar* path) {
  return look_up_input(path);
}

std::expected<Input, IoError> InputOpener::open(const PathChar* path) { return open_input(path); }

std::expected<std::unique_ptr<RandomAccessFile>, IoError> InputOpener::open_looked_up(
    const PathChar* path, const InputInfo& seen) {
  // The qualifier is needed: unqualified, the name would find this member and call it without end.
  return tavrel::open_looked_up(path, seen);
}

std::size_t InputOpener::files_to_keep_open() const { return tavrel::files_to_keep_open(); }

std::uint64_t InputOpener::try_cost(const PathChar*) const { return kLocalTryCost; }

void InputOpener::will_look_up(std::span<const PathChar* const>) {}

std::expected<std::unique_ptr<IndexedLines>, IoError> InputOpener::line_numbers(const PathChar*,
                                                                                RandomAccessFile&,
                                                                                std::uint64_t) {
  return nullptr;
}

InputOpener& plain_inputs() {
  // Overrides nothing, so it opens with the defaults above; all callers share the one instance.
  class Plain final : public InputOpener {};
  static Plain plain;
  return plain;
}

std::expected<std::unique_ptr<ByteStream>, IoError> open_as_stream(const PathChar* path) {
  return open_as_stream(plain_inputs(), path);
}

std::expected<std::unique_ptr<ByteStream>, IoError> open_as_stream(InputOpener& opener,
                                                                   const PathChar* path) {
  auto input = opener.open(path);
  if (!input) return std::unexpected(std::move(input.error()));
  // A stream is passed on unmeasured; only a file that seeks goes on to be measured and wrapped.
  if (auto* stream = std::get_if<std::unique_ptr<ByteStream>>(&*input)) return std::move(*stream);
  auto& file = std::get<std::unique_ptr<RandomAccessFile>>(*input);
  auto length = file->measure();
  if (!length) return std::unexpected(std::move(length.error()));
  return file_as_stream(std::move(file), *length);
}

std::expected<std::unique_ptr<ByteStream>, IoError> file_as_stream(
    std::unique_ptr<RandomAccessFile> file, std::uint64_t length) {
  // The nothrow form turns a failed allocation into a null pointer, which is reported as an
  // IoError rather than thrown.
  std::unique_ptr<ByteStream> stream(new (std::nothrow) FileStream(std::move(file), length));
  if (!stream) return std::unexpected(IoError::os(out_of_memory_code()));
  return stream;
}

std::expected<Bytes, IoError> checked_line(std::uint64_t start, Bytes bytes, char terminator) {
  std::size_t size = bytes.size();
  if (terminator != '\n') {
    // Items as the input holds them: names, not text.
    if (bytes.view().ends_with(terminator)) bytes.truncate(size - 1);
    return bytes;
  }
  if (bytes.view().ends_with('\n')) {
    --size;
    if (size > 0 && bytes.data()[size - 1] == '\r') --size;
  }
  bytes.truncate(size);
  if (auto ok = check_line_text(start, start + size, bytes.view()); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return bytes;
}

std::expected<Bytes, IoError> HeaderCut::header() {
  constexpr std::size_t kStep = 64 * 1024;
  Bytes line;
  char block[kStep];
  while (true) {
    auto got = stream_.read({block, kStep});
    if (!got) {
      failed_ = true;
      return std::unexpected(std::move(got.error()));
    }
    if (*got == 0) {
      cut_size_ = line.size();
      return line;
    }
    const std::string_view bytes(block, *got);
    const std::size_t lf = bytes.find(lf_);
    const std::string_view head = bytes.substr(0, lf == std::string_view::npos ? lf : lf + 1);
    if (!line.append(head)) {
      return std::unexpected(line_too_long(0, std::uint64_t{line.size()} + head.size()));
    }
    if (lf != std::string_view::npos) {
      if (!after_.append(bytes.substr(lf + 1)))
        return std::unexpected(cannot_allocate(kStep, "read"));
      cut_size_ = line.size();
      return line;
    }
  }
}

std::expected<std::size_t, IoError> HeaderCut::read(std::span<char> out) {
  // Kept bytes and stream bytes are not mixed in one call, so the read that drains after_ may
  // return less than `out` holds, which is not the end.
  if (given_ < after_.size()) {
    const std::size_t n = std::min(out.size(), after_.size() - given_);
    std::memcpy(out.data(), after_.data() + given_, n);
    given_ += n;
    return n;
  }
  auto got = stream_.read(out);
  // Only errors of the stream set failed_; when memory runs out in header() it stays false.
  if (!got) failed_ = true;
  return got;
}

std::expected<void, IoError> HeaderCheck::check(std::size_t input, Bytes header) {
  if (header.empty()) return {};
  auto line = checked_line(0, std::move(header), lf_);
  if (!line) return std::unexpected(std::move(line.error()));
  if (!first_) {
    first_ = std::move(*line);
    first_input_ = input;
    return {};
  }
  if (line->view() != first_->view()) {
    return std::unexpected(header_differs(path_name(paths_[first_input_])));
  }
  return {};
}

}  // namespace tavrel
