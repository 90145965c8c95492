// LineSplitter: blocks split at their LFs, each line offered once it ends, its
// bytes held in the arena only while a slot may take it, and the slots it
// takes pointed at its one record.
#include "src/sample/line_splitter.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "src/errors/messages.h"
#include "src/sample/line_feeds.h"
#include "src/text/utf8.h"

namespace tavrel {
namespace {

// Bytes of one block of a pass.
constexpr std::size_t kPassBlock = 64 * 1024;
// The arena is compacted once the records slots gave up reach this size and
// half of the arena: below it, the moves would cost more than the memory saved.
constexpr std::uint64_t kCompactAt = 1024 * 1024;

// The bytes of the record at `at`: its length's bytes and its line's.
std::uint64_t record_size(const Bytes& records, std::uint64_t at) {
  const std::string_view line = Lines::record(records, at);
  return static_cast<std::uint64_t>(line.data() - (records.data() + at)) + line.size();
}

}  // namespace

bool overlaps_picked(const PickedLines& picked, std::uint64_t start, std::uint64_t end) {
  // Its bytes run from `start` to `end` and its terminator; a line at the end
  // of a file has none, and the next file's first line may start right at
  // `end`. An empty line is its LF. The picked lines do not overlap, so the
  // last one that starts at or before its last byte is the only one to look at.
  return picked.touches(start, std::max(start, end - (end > start)));
}

std::expected<std::uint64_t, IoError> LineSplitter::add(ByteStream& source,
                                                        const std::uint64_t* made_up_from,
                                                        Rereads* again) {
  if (!reserved_) {
    const std::optional<std::uint64_t> filled = reservoir_.reserve();
    if (!filled || !slot_at_.reserve(lead_ + *filled) || !slot_at_.resize(lead_) ||
        (keep_starts_ && (!slot_start_.reserve(lead_ + *filled) || !slot_start_.resize(lead_)))) {
      return std::unexpected(too_many_picks(asked_));
    }
    reserved_ = true;
  }
  if (block_.empty()) {
    std::optional<Bytes> block = Bytes::zeroed(kPassBlock);
    if (!block) return std::unexpected(cannot_allocate(kPassBlock, "read"));
    block_ = std::move(*block);
  }
  const std::uint64_t first = at_;
  made_up_from_ = made_up_from;
  again_ = again;
  part_ = at_;
  read_first_ = at_;
  begin_line(at_);
  last_byte_ = 0;
  std::uint64_t& at = at_;  // the offset of block_[0]
  while (true) {
    auto got = source.read({block_.data(), kPassBlock});
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) break;
    read_first_ = at;
    const char* p = block_.data();
    const char* end = block_.data() + *got;
    while (true) {
      if (!skipped_ && line_start_ == at + static_cast<std::uint64_t>(p - block_.data())) {
        // Lines picked before are not offered: the lines passed over in bulk
        // end before the next one starts.
        const char* until = end;
        if (skip_ != nullptr) {
          const std::optional<std::uint64_t> next = skip_->first_start_after(line_start_);
          if (next && *next < at + *got) until = block_.data() + (*next - at);
        }
        p = pass_over(p, until, at);
      }
      const auto* lf = static_cast<const char*>(std::memchr(p, lf_, end - p));
      if (lf == nullptr) break;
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
  if (holding_) records_.truncate(record_);  // no line was begun past the end
  holding_ = false;
  made_up_from_ = nullptr;
  again_ = nullptr;
  return at - first;
}

std::expected<PassLines, IoError> LineSplitter::finish() {
  if (!reserved_) {
    const std::optional<std::uint64_t> filled = reservoir_.reserve();
    if (!filled || !slot_at_.resize(lead_) || (keep_starts_ && !slot_start_.resize(lead_))) {
      return std::unexpected(too_many_picks(asked_));
    }
    reserved_ = true;
  }
  const std::span<std::uint64_t> at(slot_at_.data() + lead_, slot_at_.size() - lead_);
  const std::span<std::uint64_t> starts =
      keep_starts_ ? std::span<std::uint64_t>(slot_start_.data() + lead_, at.size())
                   : std::span<std::uint64_t>();
  if (!reservoir_.put_in_order(at, starts)) return std::unexpected(too_many_picks(asked_));
  Table<Flaw> flaws;
  if (!flawed_.empty()) {
    for (std::size_t i = 0; i < at.size(); ++i) {
      auto found = std::lower_bound(flawed_.begin(), flawed_.end(), at[i],
                                    [](const Flawed& f, std::uint64_t a) { return f.at < a; });
      if (found == flawed_.end() || found->at != at[i]) continue;
      if (!flaws.push_back({found->kind, lead_ + i, found->start, found->end, found->held})) {
        return std::unexpected(too_many_picks(asked_));
      }
    }
  }
  return PassLines{std::move(records_), std::move(slot_at_), std::move(slot_start_),
                   std::move(flaws)};
}

const char* LineSplitter::pass_over(const char* p, const char* end, std::uint64_t at) {
  // The reservoir knows how many lines surely take no slot, or else how many
  // bytes: the lines that end within them.
  const std::uint64_t most = reservoir_.lines_passed_over();
  const std::uint64_t bytes = most == 0 ? reservoir_.bytes_passed_over() : 0;
  if (most == 0 && bytes == 0) return p;
  const char* stop = most == 0 && bytes < static_cast<std::uint64_t>(end - p) ? p + bytes : end;
  const PassedLines passed =
      pass_line_feeds(p, stop, most == 0 ? std::numeric_limits<std::uint64_t>::max() : most, lf_);
  if (passed.lines == 0) return p;
  reservoir_.pass_over(passed.lines, static_cast<std::uint64_t>(passed.after - p));
  if (holding_) records_.truncate(record_);
  begin_line(at + static_cast<std::uint64_t>(passed.after - block_.data()));
  return passed.after;
}

void LineSplitter::begin_line(std::uint64_t start) {
  line_start_ = start;
  skipped_ = skip_ != nullptr && skip_->contains(start);
  holding_ = !skipped_ && reservoir_.may_take_next();
  given_up_ = false;
  if (!holding_) return;
  record_ = records_.size();
  // One byte for the length, which most lines' lengths fit in; fill() makes
  // more room when the line needs it.
  if (!records_.append(std::string_view("", 1))) {
    holding_ = false;
    given_up_ = true;
  }
}

void LineSplitter::hold(std::string_view bytes) {
  if (!holding_ || records_.append(bytes)) return;
  records_.truncate(record_);
  holding_ = false;
  given_up_ = true;
}

std::uint64_t LineSplitter::content_end(std::uint64_t end, std::string_view tail) const {
  if (tail.ends_with(lf_)) {
    --end;
    if (!text_) return end;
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
  if (holding_) records_.truncate(record_);  // not taken: its bytes are dropped
  begin_line(end);
  return {};
}

std::expected<void, IoError> LineSplitter::fill(std::span<const std::size_t> taken,
                                                std::uint64_t end, std::string_view tail) {
  const std::uint64_t content = content_end(end, tail);
  std::optional<Flaw::Kind> flaw;
  std::uint64_t at = records_.size();
  if (holding_) {
    at = record_;
    // The held bytes are the whole line: its content, then its terminator.
    const std::uint64_t size = content - line_start_;
    // The length's bytes, the first of which begin_line() set aside.
    char head[10];
    std::size_t used = 0;
    for (std::uint64_t rest = size;; rest >>= 7) {
      head[used++] = static_cast<char>((rest & 0x7f) | (rest > 0x7f ? 0x80 : 0));
      if (rest <= 0x7f) break;
    }
    if (used > 1 && !records_.append(std::string_view(head, used - 1))) {
      records_.truncate(record_);
      holding_ = false;
      given_up_ = true;
    } else {
      char* record = records_.data() + record_;
      if (used > 1) std::memmove(record + used, record + 1, static_cast<std::size_t>(size));
      std::memcpy(record, head, used);
      records_.truncate(static_cast<std::size_t>(record_ + used + size));
      if (text_ && text::find_utf8_error({record + used, static_cast<std::size_t>(size)})) {
        flaw = Flaw::Kind::kNotUtf8;
      }
    }
  }
  std::uint64_t held = 0;
  if (!holding_) {
    // A line memory could not hold gets an empty record, so that it has an
    // offset of its own, and its flaw says what it was: too long itself, or
    // one more than memory holds beside the lines held before it, when they
    // take more than it would.
    held = records_.size();
    at = records_.size();
    const bool no_room = content - line_start_ < held;
    if (!records_.append(std::string_view("", 1))) {
      return std::unexpected(no_room ? picked_lines_too_large(line_start_, content, held)
                                     : line_too_long(line_start_, content));
    }
    flaw = no_room ? Flaw::Kind::kNoRoom : Flaw::Kind::kTooLong;
  }
  if (!flaw && made_up_from_ != nullptr && end - part_ > *made_up_from_) {
    flaw = Flaw::Kind::kMadeUp;
  }
  if (!flaw && skip_ != nullptr && overlaps_picked(*skip_, line_start_, content)) {
    flaw = Flaw::Kind::kOverlaps;
  }
  if (!flaw && holding_) {
    const std::string_view record = Lines::record(records_, at);
    auto alike = reads_again_alike(content, end, record);
    if (!alike) return std::unexpected(std::move(alike.error()));
    if (!*alike) flaw = Flaw::Kind::kChanged;
  }
  holding_ = false;
  if (flaw && !flawed_.push_back({at, line_start_, content, *flaw, held})) {
    return std::unexpected(too_many_picks(asked_));
  }
  for (const std::size_t slot : taken) {
    const std::size_t i = lead_ + slot;
    if (i < slot_at_.size()) {
      dropped_ += record_size(records_, slot_at_[i]);
    } else if (!slot_at_.resize(i + 1) || (keep_starts_ && !slot_start_.resize(i + 1))) {
      return std::unexpected(too_many_picks(asked_));
    }
    slot_at_[i] = at;
    if (keep_starts_) slot_start_[i] = line_start_;
  }
  // Records several slots share are counted once per slot in dropped_, so the
  // arena is compacted only once it has doubled since the last time, too.
  if (dropped_ >= kCompactAt && dropped_ * 2 >= records_.size() &&
      records_.size() >= 2 * compacted_size_) {
    if (!compact()) dropped_ = 0;  // no room to compact: the arena keeps growing
  }
  return {};
}

std::expected<bool, IoError> LineSplitter::reads_again_alike(std::uint64_t content,
                                                             std::uint64_t end,
                                                             std::string_view record) {
  // A line that one read delivered whole, with the LF before it (or at the
  // part's start), is of one version; so is every line of a source whose
  // bytes cannot differ.
  if (again_ == nullptr || line_start_ > read_first_ ||
      (line_start_ == read_first_ && line_start_ == part_)) {
    return true;
  }
  const std::uint64_t from = line_start_ - (line_start_ > part_ ? 1 : 0);
  auto again = read_line_again(*again_, from - part_, end - from, from < line_start_, lf_, reread_);
  if (!again) return std::unexpected(std::move(again.error()));
  if (!*again) return false;
  std::string_view fresh = **again;
  if (!fresh.starts_with(record)) return false;
  fresh.remove_prefix(record.size());
  // What followed its content when the pass read it: its LF, a CR LF, or
  // nothing at the end of the part.
  constexpr std::string_view kEnds[] = {"", "\n", "\r\n"};
  if (!text_) return fresh.size() == end - content && (fresh.empty() || fresh.front() == lf_);
  return fresh == kEnds[end - content];
}

bool LineSplitter::compact() {
  Table<std::size_t> by_at;
  const std::size_t slots = slot_at_.size() - lead_;
  if (!by_at.resize(slots)) return false;
  for (std::size_t s = 0; s < slots; ++s) by_at[s] = lead_ + s;
  std::sort(by_at.begin(), by_at.end(),
            [this](std::size_t a, std::size_t b) { return slot_at_[a] < slot_at_[b]; });
  std::uint64_t write = 0;
  std::uint64_t last_old = 0;
  std::uint64_t last_new = 0;
  bool any = false;
  std::size_t flaw_in = 0;
  std::size_t flaw_out = 0;
  for (const std::size_t slot : by_at) {
    const std::uint64_t old = slot_at_[slot];
    if (!any || old != last_old) {
      // Records are moved toward the front in their order, never over one not
      // moved yet.
      const std::uint64_t size = record_size(records_, old);
      std::memmove(records_.data() + write, records_.data() + old, static_cast<std::size_t>(size));
      while (flaw_in < flawed_.size() && flawed_[flaw_in].at < old) ++flaw_in;
      if (flaw_in < flawed_.size() && flawed_[flaw_in].at == old) {
        flawed_[flaw_out] = flawed_[flaw_in++];
        flawed_[flaw_out++].at = write;
      }
      last_old = old;
      last_new = write;
      write += size;
      any = true;
    }
    slot_at_[slot] = last_new;
  }
  while (flawed_.size() > flaw_out) flawed_.pop_back();
  records_.truncate(static_cast<std::size_t>(write));
  dropped_ = 0;
  compacted_size_ = write;
  return true;
}

}  // namespace tavrel
