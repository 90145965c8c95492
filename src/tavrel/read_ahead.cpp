// ReadAheadFile: runs of small requests told apart from the rest, the page a
// search reads first, the aligned windows that serve runs, growing from the
// first size to the largest, the advice ahead of a long run, and large
// requests read in pieces.
#include "src/tavrel/read_ahead.h"

#include <algorithm>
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
  forget();
  return file_->measure();
}

void ReadAheadFile::will_need(std::uint64_t offset, std::uint64_t length) {
  file_->will_need(offset, length);
}

void ReadAheadFile::end_run() {
  held_size_ = 0;
  direction_ = Direction::None;
  next_window_ = policy_.first_window;
  windows_span_ = 0;
  advised_ = false;
}

void ReadAheadFile::forget() {
  end_run();
  have_last_ = false;
  page_size_ = 0;
}

bool ReadAheadFile::extend_run(std::uint64_t offset, std::uint64_t end) {
  const Direction step = step_of(offset, end);
  have_last_ = true;
  if (step == Direction::None || (direction_ != Direction::None && step != direction_)) {
    end_run();
    last_offset_ = offset;
    last_end_ = end;
    run_low_ = offset;
    run_high_ = end;
    return false;
  }
  direction_ = step;
  const std::uint64_t spanned = run_high_ - run_low_;
  take(offset, end);
  return spanned >= policy_.run_threshold;
}

std::expected<bool, IoError> ReadAheadFile::read_window(std::uint64_t offset, std::uint64_t end) {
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
  windows_span_ += size;
  advise_ahead();
  return true;
}

std::expected<bool, IoError> ReadAheadFile::read_page(std::uint64_t offset, std::uint64_t end) {
  const std::size_t page = policy_.page;
  page_size_ = 0;
  if (page_.empty()) {
    // Room for two pages: a request no larger than one crosses at most one edge.
    std::optional<Bytes> memory = Bytes::zeroed(2 * page);
    if (!memory) {
      no_page_memory_ = true;
      return false;
    }
    page_ = std::move(*memory);
  }
  const std::uint64_t start = offset - offset % page;
  const std::uint64_t past = end % page;
  const std::uint64_t top = past == 0 ? end : end + (page - past);
  auto got = file_->read_at(start, page_.span().first(static_cast<std::size_t>(top - start)));
  if (!got) return std::unexpected(std::move(got.error()));
  page_start_ = start;
  page_size_ = *got;
  page_short_ = *got < top - start;
  page_fresh_ = true;
  return true;
}

void ReadAheadFile::advise_ahead() {
  if (windows_span_ < policy_.advise_after) return;
  const std::uint64_t ahead = policy_.advise_ahead;
  const std::uint64_t told_enough = ahead - ahead / 8;
  if (direction_ == Direction::Forward) {
    const std::uint64_t edge = held_start_ + held_size_;
    if (advised_ && advised_edge_ > edge && advised_edge_ - edge >= told_enough) return;
    const std::uint64_t from = advised_ ? std::max(advised_edge_, edge) : edge;
    file_->will_need(from, edge + ahead - from);
    advised_edge_ = edge + ahead;
  } else {
    const std::uint64_t edge = held_start_;
    if (advised_ && edge > advised_edge_ && edge - advised_edge_ >= told_enough) return;
    const std::uint64_t to = advised_ ? std::min(advised_edge_, edge) : edge;
    const std::uint64_t from = edge > ahead ? edge - ahead : 0;
    if (to > from) file_->will_need(from, to - from);
    advised_edge_ = from;
  }
  advised_ = true;
}

std::expected<std::size_t, IoError> ReadAheadFile::read_through(std::uint64_t offset,
                                                                std::span<char> out) {
  if (out.empty() || out.size() > policy_.max_served_request || offset >= kLastWindowedOffset) {
    forget();
    return file_->read_at(offset, out);
  }
  const std::uint64_t end = offset + out.size();
  const bool windowed = extend_run(offset, end);
  const std::uint64_t held_end = held_start_ + held_size_;
  if (held_size_ != 0 && offset >= held_start_ && end <= held_end) {
    std::memcpy(out.data(), window_.data() + (offset - held_start_), out.size());
    return out.size();
  }
  if (!windowed || no_memory_) {
    // A page that came short holds what the file had from the request on.
    const std::uint64_t page_end = page_start_ + page_size_;
    if (page_short_ && offset >= page_start_ && offset < page_end) {
      const auto count = static_cast<std::size_t>(page_end - offset);
      std::memcpy(out.data(), page_.data() + (offset - page_start_), count);
      return count;
    }
    if (policy_.page == 0 || no_page_memory_) return file_->read_at(offset, out);
    auto read = read_page(offset, end);
    if (!read) return std::unexpected(std::move(read.error()));
    if (!*read || offset >= page_start_ + page_size_) return file_->read_at(offset, out);
    // A page that came short may hold only the front of the request.
    const std::size_t count =
        static_cast<std::size_t>(std::min(end, page_start_ + page_size_) - offset);
    std::memcpy(out.data(), page_.data() + (offset - page_start_), count);
    return count;
  }
  auto read = read_window(offset, end);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read || offset >= held_start_ + held_size_) return file_->read_at(offset, out);
  // A window that came short may hold only the front of the request.
  const std::size_t count =
      static_cast<std::size_t>(std::min(end, held_start_ + held_size_) - offset);
  std::memcpy(out.data(), window_.data() + (offset - held_start_), count);
  return count;
}

std::expected<std::size_t, IoError> ReadAheadFile::starts_lines(
    std::span<const std::uint64_t> offsets, std::span<bool> starts) {
  if (offsets.empty() || offsets[0] == 0 || offsets[0] - 1 >= kLastWindowedOffset ||
      step_of(offsets[0] - 1, offsets[0]) != Direction::None) {
    return read_whether_starts_line(*this, offsets.first(std::min<std::size_t>(offsets.size(), 1)),
                                    starts);
  }
  // A request that continues nothing begins a run and is read from the file
  // as it is: the window is dropped and nothing is read into it.
  (void)extend_run(offsets[0] - 1, offsets[0]);
  return starts_lines_of(*file_, offsets, starts);
}

void ReadAheadFile::will_pick(std::span<const std::uint64_t> origins) {
  will_pick_in(*file_, origins);
}

std::uint64_t ReadAheadFile::try_cost() const { return try_cost_of(*file_); }

std::expected<std::size_t, IoError> ReadAheadFile::read_in_pieces(std::uint64_t offset,
                                                                  std::span<char> out,
                                                                  Pieces& pieces) {
  forget();
  // An empty request is one read too, as read_at makes it.
  std::size_t filled = 0;
  do {
    const std::span<char> piece = out.subspan(filled, std::min(policy_.piece, out.size() - filled));
    auto got = file_->read_at(offset + filled, piece);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got != 0) pieces.arrived({piece.data(), *got});
    filled += *got;
    if (*got < piece.size()) break;
  } while (filled < out.size());
  return filled;
}

}  // namespace tavrel
