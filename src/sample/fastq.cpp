// sample_fastq(): one pass over the inputs in order, each split into records
// of four lines, every record checked (header @, + line, quality as long as
// the sequence) and offered to the reservoir of the stream pass, the records
// its slots take kept in one arena as their four lines joined by LFs.
#include "src/sample/fastq.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "src/errors/messages.h"
#include "src/sample/inputs.h"
#include "src/sample/samplers.h"

namespace tavrel {
namespace {

constexpr std::size_t kBlock = 64 * 1024;

// A line of a record: its content (without LF, nor a CR right before it) and
// its offset in the record.
struct RecordLine {
  std::string_view content;
  std::size_t at;
};

class FastqPass {
 public:
  FastqPass(Reservoir& reservoir, std::uint64_t asked) : reservoir_(reservoir), asked_(asked) {}

  // Reads all of `stream`, an input whose first byte is the pass's byte `base`.
  // Returns its length. Fails with the stream's error (`stream_failed` set) or
  // a record's.
  std::expected<std::uint64_t, IoError> add(ByteStream& stream, std::uint64_t base,
                                            bool& stream_failed) {
    if (!reserved_) {
      const std::optional<std::uint64_t> filled = reservoir_.reserve();
      if (!filled || !slot_at_.reserve(*filled) || !slot_start_.reserve(*filled)) {
        return std::unexpected(too_many_picks(asked_));
      }
      reserved_ = true;
    }
    if (block_.empty()) {
      std::optional<Bytes> block = Bytes::zeroed(kBlock);
      if (!block) return std::unexpected(cannot_allocate(kBlock, "read"));
      block_ = std::move(*block);
    }
    base_ = base;
    record_.truncate(0);
    lines_ = 0;
    start_ = 0;
    std::uint64_t at = 0;
    while (true) {
      auto got = stream.read({block_.data(), kBlock});
      if (!got) {
        stream_failed = true;
        return std::unexpected(std::move(got.error()));
      }
      if (*got == 0) break;
      const char* p = block_.data();
      const char* end = p + *got;
      while (p != end) {
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
        const char* stop = lf == nullptr ? end : lf + 1;
        if (!record_.append({p, static_cast<std::size_t>(stop - p)})) {
          return std::unexpected(
              line_too_long(start_, start_ + record_.size() + static_cast<std::size_t>(stop - p)));
        }
        p = stop;
        if (lf == nullptr || ++lines_ < 4) continue;
        if (auto ended = end_record(); !ended) return std::unexpected(std::move(ended.error()));
        start_ = at + static_cast<std::uint64_t>(stop - block_.data());
      }
      at += *got;
    }
    if (!record_.empty()) {
      // The last record may lack its final LF, not its quality line.
      if (lines_ != 3 || record_.view().ends_with('\n')) {
        return std::unexpected(fastq_malformed(start_, "the input ends inside it"));
      }
      if (auto ended = end_record(); !ended) return std::unexpected(std::move(ended.error()));
    }
    return at;
  }

  // The records the slots hold, in the order drawn, with their starts.
  std::expected<void, IoError> finish(Picks& picks) {
    if (!reserved_) {
      if (!reservoir_.reserve()) return std::unexpected(too_many_picks(asked_));
      reserved_ = true;
    }
    if (!reservoir_.put_in_order({slot_at_.data(), slot_at_.size()},
                                 {slot_start_.data(), slot_start_.size()})) {
      return std::unexpected(too_many_picks(asked_));
    }
    picks.lines = Lines(std::move(arena_), std::move(slot_at_));
    picks.starts = std::move(slot_start_);
    return {};
  }

 private:
  // Checks the four lines held, offers the record and keeps it for the slots
  // that take it.
  std::expected<void, IoError> end_record() {
    std::array<RecordLine, 4> lines;
    std::string_view rest = record_.view();
    std::size_t offset = 0;
    for (RecordLine& line : lines) {
      const std::size_t lf = rest.find('\n');
      std::string_view content = rest.substr(0, lf);
      if (lf != std::string_view::npos && content.ends_with('\r')) content.remove_suffix(1);
      line = {content, offset};
      const std::size_t used = lf == std::string_view::npos ? rest.size() : lf + 1;
      rest.remove_prefix(used);
      offset += used;
    }
    if (!lines[0].content.starts_with('@')) {
      return std::unexpected(fastq_malformed(
          start_, "its line at byte: " + std::to_string(start_) + " does not start with @"));
    }
    if (!lines[2].content.starts_with('+')) {
      return std::unexpected(fastq_malformed(
          start_,
          "its line at byte: " + std::to_string(start_ + lines[2].at) + " does not start with +"));
    }
    if (lines[3].content.size() != lines[1].content.size()) {
      return std::unexpected(fastq_malformed(
          start_, "its quality line at byte: " + std::to_string(start_ + lines[3].at) + " holds " +
                      std::to_string(lines[3].content.size()) + " bytes and its sequence " +
                      std::to_string(lines[1].content.size())));
    }
    const bool may_take = reservoir_.may_take_next();
    const std::optional<std::span<const std::size_t>> taken = reservoir_.offer(record_.size());
    if (!taken) return std::unexpected(too_many_picks(asked_));
    if (may_take && !taken->empty()) {
      text_.clear();
      for (const RecordLine& line : lines) {
        if (!text_.empty()) text_ += '\n';
        text_.append(line.content);
      }
      const std::optional<std::uint64_t> at = Lines::append_record(arena_, text_);
      if (!at) return std::unexpected(line_too_long(start_, start_ + record_.size()));
      for (const std::size_t slot : *taken) {
        if (slot >= slot_at_.size() &&
            (!slot_at_.resize(slot + 1) || !slot_start_.resize(slot + 1))) {
          return std::unexpected(too_many_picks(asked_));
        }
        slot_at_[slot] = *at;
        slot_start_[slot] = base_ + start_;
      }
    }
    record_.truncate(0);
    lines_ = 0;
    return {};
  }

  Reservoir& reservoir_;
  std::uint64_t asked_;
  bool reserved_ = false;
  Bytes block_;
  Bytes record_;             // the bytes of the record being read, LFs included
  int lines_ = 0;            // the whole lines in record_
  std::uint64_t start_ = 0;  // where it starts in its input
  std::uint64_t base_ = 0;   // the pass's offset of the input's first byte
  std::string text_;         // a record taken, its lines joined by LFs
  Bytes arena_;              // the records taken
  Table<std::uint64_t> slot_at_;
  Table<std::uint64_t> slot_start_;
};

}  // namespace

std::expected<InputsSample, InputsFailure> sample_fastq(std::span<const PathChar* const> paths,
                                                        const InputsRequest& asked, Draws& draws,
                                                        SampleStats& stats, InputOpener& opener) {
  const SampleRequest& request = asked.sample;
  stats.sequential_pass = true;
  // Several inputs are looked up first, so that one that cannot be found
  // fails before any is read.
  for (std::size_t i = 0; paths.size() > 1 && i < paths.size(); ++i) {
    if (auto seen = opener.look_up(paths[i]); !seen) {
      return std::unexpected(InputsFailure{std::move(seen.error()), i});
    }
  }
  AnyReservoir reservoir = stream_reservoir_for(request, draws);
  FastqPass pass(as_reservoir(reservoir), request.count);
  std::vector<std::uint64_t> bases;
  std::uint64_t length = 0;
  for (std::size_t input = 0; input < paths.size(); ++input) {
    auto stream = open_as_stream(opener, paths[input]);
    if (!stream) return std::unexpected(InputsFailure{std::move(stream.error()), input});
    bases.push_back(length);
    bool stream_failed = false;
    auto added = pass.add(**stream, length, stream_failed);
    if (!added) return std::unexpected(InputsFailure{std::move(added.error()), input});
    length += *added;
  }
  InputsSample result;
  if (length == 0) {
    if (request.replace && request.count > 0) return std::unexpected(InputsFailure{no_lines(), {}});
    return result;
  }
  Picks picks;
  if (auto done = pass.finish(picks); !done) {
    return std::unexpected(InputsFailure{std::move(done.error()), {}});
  }
  if (asked.in_order) {
    Table<std::size_t> order;
    if (!order.resize(picks.lines.size())) {
      return std::unexpected(InputsFailure{too_many_picks(request.count), {}});
    }
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&picks](std::size_t a, std::size_t b) {
      return picks.starts[a] < picks.starts[b];
    });
    if (!picks.lines.reorder(order.view())) {
      return std::unexpected(InputsFailure{too_many_picks(request.count), {}});
    }
    std::sort(picks.starts.begin(), picks.starts.end());
  }
  if (!result.inputs.reserve(picks.starts.size())) {
    return std::unexpected(InputsFailure{too_many_picks(request.count), {}});
  }
  for (std::size_t i = 0; i < picks.starts.size(); ++i) {
    // The last input based at or below it: one without bytes shares its
    // base with the next, which holds it.
    const auto after = std::upper_bound(bases.begin(), bases.end(), picks.starts[i]);
    const auto input = static_cast<std::size_t>(after - bases.begin()) - 1;
    // The records picked are checked once the pass is over, as lines are.
    const std::uint64_t start = picks.starts[i] - bases[input];
    if (auto checked = check_line_text(start, start + picks.lines[i].size(), picks.lines[i]);
        !checked) {
      return std::unexpected(InputsFailure{std::move(checked.error()), input});
    }
    (void)result.inputs.push_back(input);
  }
  if (paths.size() == 1) result.inputs = {};
  result.lines = std::move(picks.lines);
  return result;
}

}  // namespace tavrel
