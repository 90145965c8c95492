// ReadAheadFile: runs of small requests told apart from the rest, and the
// aligned windows that serve them, growing from the first size to the largest.
#include "src/tavrel/read_ahead.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tavrel {
namespace {

// Offsets this far out lie past any file; requests there go to the file as they
// are, so that no window arithmetic can overflow.
constexpr std::uint64_t kLastWindowedOffset = std::uint64_t{1} << 62;

}  // namespace

ReadAheadFile::ReadAheadFile(std::unique_ptr<RandomAccessFile> file, const ReadAheadPolicy& policy)
    : file_(std::move(file)), policy_(policy), next_window_(policy.first_window) {}

std::expected<std::uint64_t, IoError> ReadAheadFile::measure() {
  end_run();
  have_last_ = false;
  return file_->measure();
}

void ReadAheadFile::end_run() const {
  held_size_ = 0;
  direction_ = Direction::None;
  next_window_ = policy_.first_window;
}

bool ReadAheadFile::extend_run(std::uint64_t offset, std::uint64_t end) const {
  Direction step = Direction::None;
  if (have_last_) {
    if (offset > last_offset_ && offset <= last_end_) {
      step = Direction::Forward;
    } else if (offset < last_offset_ && end >= last_offset_) {
      step = Direction::Backward;
    }
  }
  have_last_ = true;
  last_offset_ = offset;
  last_end_ = end;
  if (step == Direction::None || (direction_ != Direction::None && step != direction_)) {
    end_run();
    run_low_ = offset;
    run_high_ = end;
    return false;
  }
  direction_ = step;
  const std::uint64_t spanned = run_high_ - run_low_;
  run_low_ = std::min(run_low_, offset);
  run_high_ = std::max(run_high_, end);
  return spanned >= policy_.run_threshold;
}

std::expected<bool, IoError> ReadAheadFile::read_window(std::uint64_t offset,
                                                        std::uint64_t end) const {
  std::size_t size = next_window_;
  held_size_ = 0;
  if (window_.size() < size) {
    // The old memory goes first, so that no more than one window is ever held.
    window_ = Bytes();
    std::optional<Bytes> memory = Bytes::zeroed(size);
    if (!memory) {
      no_memory_ = true;
      return false;
    }
    window_ = std::move(*memory);
  }
  std::uint64_t start;
  if (direction_ == Direction::Forward) {
    start = offset - offset % policy_.alignment;
  } else {
    const std::uint64_t past = end % policy_.alignment;
    const std::uint64_t top = past == 0 ? end : end + (policy_.alignment - past);
    start = top > size ? top - size : 0;
    size = static_cast<std::size_t>(top - start);
  }
  next_window_ = std::min(next_window_ * 2, policy_.max_window);
  auto got = file_->read_at(start, window_.span().first(size));
  if (!got) return std::unexpected(std::move(got.error()));
  held_start_ = start;
  held_size_ = *got;
  return true;
}

std::expected<std::size_t, IoError> ReadAheadFile::read_at(std::uint64_t offset,
                                                           std::span<char> out) const {
  if (out.empty() || out.size() > policy_.max_served_request || offset >= kLastWindowedOffset) {
    end_run();
    have_last_ = false;
    return file_->read_at(offset, out);
  }
  const std::uint64_t end = offset + out.size();
  const bool windowed = extend_run(offset, end);
  const std::uint64_t held_end = held_start_ + held_size_;
  if (held_size_ != 0 && offset >= held_start_ && end <= held_end) {
    std::memcpy(out.data(), window_.data() + (offset - held_start_), out.size());
    return out.size();
  }
  if (!windowed || no_memory_) return file_->read_at(offset, out);
  auto read = read_window(offset, end);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read || offset >= held_start_ + held_size_) return file_->read_at(offset, out);
  // A window that came short may hold only the front of the request.
  const std::size_t count =
      static_cast<std::size_t>(std::min(end, held_start_ + held_size_) - offset);
  std::memcpy(out.data(), window_.data() + (offset - held_start_), count);
  return count;
}

}  // namespace tavrel
