// LineSplitter: blocks split at their LFs, each line offered once it ends, its
// bytes held only while a slot may take it, and the slots it takes filled.
#include "src/sample/line_splitter.h"

#include <cstring>
#include <optional>

#include "src/errors/messages.h"

namespace tavrel {
namespace {

// Bytes of one block of a pass.
constexpr std::size_t kPassBlock = 64 * 1024;

}  // namespace

std::expected<std::uint64_t, IoError> LineSplitter::add(ByteStream& source) {
  if (!reserved_) {
    const std::optional<std::uint64_t> filled = reservoir_.reserve();
    if (!filled || !slots_.reserve(*filled)) return std::unexpected(too_many_picks(asked_));
    reserved_ = true;
  }
  if (block_.empty()) {
    std::optional<Bytes> block = Bytes::zeroed(kPassBlock);
    if (!block) return std::unexpected(cannot_allocate(kPassBlock, "read"));
    block_ = std::move(*block);
  }
  const std::uint64_t first = at_;
  begin_line(at_);
  last_byte_ = 0;
  std::uint64_t& at = at_;  // the offset of block_[0]
  while (true) {
    auto got = source.read({block_.data(), kPassBlock});
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) break;
    const char* p = block_.data();
    const char* end = block_.data() + *got;
    while (const auto* lf = static_cast<const char*>(std::memchr(p, '\n', end - p))) {
      if (auto ok = end_line(at + (lf + 1 - block_.data()), {p, lf + 1}); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
      p = lf + 1;
    }
    hold({p, end});
    if (p != end) last_byte_ = end[-1];
    at += *got;
  }
  if (line_start_ < at) {
    if (auto ok = end_line(at, {}); !ok) return std::unexpected(std::move(ok.error()));
  }
  return at - first;
}

std::expected<Table<Slot>, IoError> LineSplitter::slots_in_order() {
  std::optional<Table<std::size_t>> order = reservoir_.order();
  Table<Slot> slots;
  if (!order || !slots.reserve(order->size())) return std::unexpected(too_many_picks(asked_));
  for (std::size_t slot : *order) {
    if (slot < given_up_ends_.size() && given_up_ends_[slot] != 0) {
      return std::unexpected(line_too_long(slots_[slot].start, given_up_ends_[slot]));
    }
    (void)slots.push_back(std::move(slots_[slot]));  // room was made
  }
  return slots;
}

void LineSplitter::begin_line(std::uint64_t start) {
  line_start_ = start;
  skipped_ = skip_ != nullptr && skip_->contains(start);
  holding_ = keep_bytes_ && !skipped_ && reservoir_.may_take_next();
  given_up_ = false;
  line_.truncate(0);
}

void LineSplitter::hold(std::string_view bytes) {
  if (!holding_ || line_.append(bytes)) return;
  holding_ = false;
  given_up_ = true;
  line_ = Bytes();
}

std::uint64_t LineSplitter::content_end(std::uint64_t end, std::string_view tail) const {
  if (tail.ends_with('\n')) {
    --end;
    const char before = tail.size() >= 2 ? tail[tail.size() - 2] : last_byte_;
    if (end > line_start_ && before == '\r') --end;
  }
  return end;
}

std::expected<void, IoError> LineSplitter::end_line(std::uint64_t end, std::string_view tail) {
  if (!skipped_) {
    const std::optional<std::span<const std::size_t>> taken = reservoir_.offer(end - line_start_);
    if (!taken) return std::unexpected(too_many_picks(asked_));
    if (!taken->empty()) {
      hold(tail);
      if (auto filled = fill(*taken, end, tail); !filled) return filled;
    }
  }
  begin_line(end);
  return {};
}

std::expected<void, IoError> LineSplitter::fill(std::span<const std::size_t> taken,
                                                std::uint64_t end, std::string_view tail) {
  for (std::size_t i = 0; i < taken.size(); ++i) {
    const std::size_t slot = taken[i];
    if (slots_.size() <= slot && !slots_.resize(slot + 1)) {
      return std::unexpected(too_many_picks(asked_));
    }
    Slot& held = slots_[slot];
    held.start = line_start_;
    held.bytes = Bytes();
    if (!keep_bytes_) continue;
    // The last slot the line takes gets its bytes; others (with replacement)
    // get copies. A line that could not be held, or copied, is given up in
    // its slot: an error only if the slot still holds it at the end.
    const bool given_up = given_up_ || (i + 1 < taken.size() && !held.bytes.append(line_.view()));
    if (auto marked = mark_given_up(slot, given_up ? content_end(end, tail) : 0); !marked) {
      return marked;
    }
    if (!given_up && i + 1 == taken.size()) held.bytes = std::move(line_);
  }
  return {};
}

std::expected<void, IoError> LineSplitter::mark_given_up(std::size_t slot, std::uint64_t end) {
  if (end == 0 && slot >= given_up_ends_.size()) return {};
  if (slot >= given_up_ends_.size() && !given_up_ends_.resize(slots_.size())) {
    return std::unexpected(line_too_long(line_start_, end));
  }
  given_up_ends_[slot] = end;
  return {};
}

}  // namespace tavrel
