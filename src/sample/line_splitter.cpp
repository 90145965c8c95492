// LineSplitter: blocks split at their LFs, each line offered once it ends, its
// bytes held only while a slot may take it, and the slots it takes filled.
#include "src/sample/line_splitter.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>

#include "src/errors/messages.h"
#include "src/sample/tables.h"

namespace tavrel {
namespace {

// Bytes of one block of a pass.
constexpr std::size_t kPassBlock = 64 * 1024;

}  // namespace

std::expected<std::uint64_t, IoError> LineSplitter::run(ByteStream& source) {
  auto filled = reservoir_.reserve();
  if (!filled) return std::unexpected(std::move(filled.error()));
  if (!make_room(slots_, *filled)) return std::unexpected(too_many_picks(*filled));
  std::optional<Bytes> block = Bytes::zeroed(kPassBlock);
  if (!block) return std::unexpected(cannot_allocate(kPassBlock, "read"));
  begin_line(0);
  std::uint64_t at = 0;  // the offset of block[0]
  while (true) {
    auto got = source.read({block->data(), kPassBlock});
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) break;
    const char* p = block->data();
    const char* end = block->data() + *got;
    while (const auto* lf = static_cast<const char*>(std::memchr(p, '\n', end - p))) {
      if (auto ok = end_line(at + (lf + 1 - block->data()), {p, lf + 1}); !ok) {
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
  return at;
}

std::expected<std::vector<Slot>, IoError> LineSplitter::slots_in_order() {
  auto order = reservoir_.order();
  if (!order) return std::unexpected(std::move(order.error()));
  std::vector<Slot> slots;
  if (!make_room(slots, order->size())) return std::unexpected(too_many_picks(order->size()));
  std::transform(order->begin(), order->end(), std::back_inserter(slots),
                 [this](std::size_t slot) { return std::move(slots_[slot]); });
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

IoError LineSplitter::too_long(std::uint64_t end, std::string_view tail) const {
  if (tail.ends_with('\n')) {
    --end;
    const char before = tail.size() >= 2 ? tail[tail.size() - 2] : last_byte_;
    if (end > line_start_ && before == '\r') --end;
  }
  return line_too_long(line_start_, end);
}

std::expected<void, IoError> LineSplitter::end_line(std::uint64_t end, std::string_view tail) {
  if (!skipped_) {
    auto taken = reservoir_.offer(end - line_start_);
    if (!taken) return std::unexpected(std::move(taken.error()));
    if (!taken->empty()) {
      hold(tail);
      if (given_up_) return std::unexpected(too_long(end, tail));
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
    if (slots_.size() <= slot) {
      if (!make_room(slots_, slot + 1 - slots_.size())) {
        return std::unexpected(too_many_picks(slot + 1));
      }
      slots_.resize(slot + 1);
    }
    slots_[slot].start = line_start_;
    if (!keep_bytes_) continue;
    // The last slot the line takes gets its bytes; others (with replacement)
    // get copies.
    if (i + 1 == taken.size()) {
      slots_[slot].bytes = std::move(line_);
      continue;
    }
    Bytes copy;
    if (!copy.append(line_.view())) return std::unexpected(too_long(end, tail));
    slots_[slot].bytes = std::move(copy);
  }
  return {};
}

}  // namespace tavrel
