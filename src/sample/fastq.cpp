// sample_fastq(): one pass over the inputs in order, each split into records
// of four lines, every record checked (header @, + line, quality as long as
// the sequence) and offered to the reservoir of the stream pass, the records
// its slots take kept in one arena as their four lines joined by LFs.
#include "src/sample/fastq.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "src/errors/messages.h"
#include "src/sample/inputs.h"
#include "src/sample/samplers.h"
#include "src/tavrel/sampling_hints.h"
#include "tavrel/tavrel.h"

namespace tavrel {

std::expected<std::array<std::string_view, 4>, IoError> fastq_lines(std::string_view record,
                                                                    std::uint64_t start) {
  std::array<std::string_view, 4> lines;
  std::array<std::size_t, 4> at{};  // where each line starts in the record
  std::string_view rest = record;
  std::size_t offset = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t lf = rest.find('\n');
    std::string_view content = rest.substr(0, lf);
    if (lf != std::string_view::npos && content.ends_with('\r')) content.remove_suffix(1);
    lines[i] = content;
    at[i] = offset;
    const std::size_t used = lf == std::string_view::npos ? rest.size() : lf + 1;
    rest.remove_prefix(used);
    offset += used;
  }
  if (!lines[0].starts_with('@')) {
    return std::unexpected(fastq_malformed(
        start, "its line at byte: " + std::to_string(start) + " does not start with @"));
  }
  if (!lines[2].starts_with('+')) {
    return std::unexpected(fastq_malformed(
        start, "its line at byte: " + std::to_string(start + at[2]) + " does not start with +"));
  }
  if (lines[3].size() != lines[1].size()) {
    return std::unexpected(
        fastq_malformed(start, "its quality line at byte: " + std::to_string(start + at[3]) +
                                   " holds " + std::to_string(lines[3].size()) +
                                   " bytes and its sequence " + std::to_string(lines[1].size())));
  }
  return lines;
}

namespace {

constexpr std::size_t kBlock = 64 * 1024;

class FastqPass {
 public:
  // Records that start at a key of `skip` (which may be null) are not offered.
  FastqPass(Reservoir& reservoir, std::uint64_t asked,
            const std::map<std::uint64_t, std::uint64_t>* skip = nullptr)
      : reservoir_(reservoir), asked_(asked), skip_(skip) {}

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
    auto checked = fastq_lines(record_.view(), start_);
    if (!checked) return std::unexpected(std::move(checked.error()));
    const std::array<std::string_view, 4>& lines = *checked;
    if (skip_ != nullptr && skip_->contains(start_)) {
      record_.truncate(0);
      lines_ = 0;
      return {};
    }
    const bool may_take = reservoir_.may_take_next();
    const std::optional<std::span<const std::size_t>> taken = reservoir_.offer(record_.size());
    if (!taken) return std::unexpected(too_many_picks(asked_));
    if (may_take && !taken->empty()) {
      text_.clear();
      for (const std::string_view line : lines) {
        if (!text_.empty()) text_ += '\n';
        text_.append(line);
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
  const std::map<std::uint64_t, std::uint64_t>* skip_;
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

// The bytes of the file `reader` reads, once from the front.
class ReaderStream final : public ByteStream {
 public:
  explicit ReaderStream(Tavrel& reader) : reader_(reader) {}
  std::expected<std::size_t, IoError> read(std::span<char> out) override {
    const std::uint64_t left = reader_.file_length() - at_;
    if (left == 0) return 0;
    out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left)));
    auto got = reader_.read_into(at_, out);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return 0;  // shorter than measured: it ends there
    at_ += *got;
    return *got;
  }

 private:
  Tavrel& reader_;
  std::uint64_t at_ = 0;
};

// A record found at random: where it starts, where the next one starts, and
// its four lines joined by LFs.
struct FoundRecord {
  std::uint64_t start;
  std::uint64_t next;
  Bytes text;
};

// The records of one file that seeks, found around byte offsets.
class RecordFinder {
 public:
  explicit RecordFinder(Tavrel& reader) : reader_(reader) {}

  // The start of the line after `line`, or the file's length after its last.
  std::expected<std::uint64_t, IoError> next_start(const Line& line) {
    const std::uint64_t length = reader_.file_length();
    if (line.end >= length) return length;
    auto lf = reader_.starts_line(line.end + 1);
    if (!lf) return std::unexpected(std::move(lf.error()));
    return std::min(length, *lf ? line.end + 1 : line.end + 2);
  }

  // Whether the line starting at `start` is a header: it starts with @, and
  // the line two after it with + (a quality line that starts with @ fails:
  // the line two after it is a sequence). Keeps the lines read in `lines`.
  std::expected<bool, IoError> header_at(std::uint64_t start, std::array<Line, 4>& lines) {
    for (std::size_t i = 0; i < 3; ++i) {
      if (start >= reader_.file_length()) return false;
      auto line = reader_.line_at(start);
      if (!line) return std::unexpected(std::move(line.error()));
      lines[i] = std::move(*line);
      if (i == 0 && !lines[0].bytes.view().starts_with('@')) return false;
      auto next = next_start(lines[i]);
      if (!next) return std::unexpected(std::move(next.error()));
      start = *next;
    }
    return lines[2].bytes.view().starts_with('+');
  }

  // The record whose header starts at `start` (header_at() true), with
  // `lines` its first three lines, read whole and checked.
  std::expected<FoundRecord, IoError> record_from(std::array<Line, 4>& lines) {
    auto quality_at = next_start(lines[2]);
    if (!quality_at) return std::unexpected(std::move(quality_at.error()));
    const std::uint64_t start = lines[0].start;
    if (*quality_at >= reader_.file_length()) {
      return std::unexpected(fastq_malformed(start, "the input ends inside it"));
    }
    auto quality = reader_.line_at(*quality_at);
    if (!quality) return std::unexpected(std::move(quality.error()));
    lines[3] = std::move(*quality);
    if (lines[3].bytes.size() != lines[1].bytes.size()) {
      return std::unexpected(fastq_malformed(
          start, "its quality line at byte: " + std::to_string(lines[3].start) + " holds " +
                     std::to_string(lines[3].bytes.size()) + " bytes and its sequence " +
                     std::to_string(lines[1].bytes.size())));
    }
    auto next = next_start(lines[3]);
    if (!next) return std::unexpected(std::move(next.error()));
    Bytes text;
    for (std::size_t i = 0; i < 4; ++i) {
      if ((i > 0 && !text.append("\n")) || !text.append(lines[i].bytes.view())) {
        return std::unexpected(line_too_long(start, *next));
      }
    }
    return FoundRecord{start, *next, std::move(text)};
  }

  // The record that holds byte `origin`: the header among the line that
  // holds it and the three before, by the rule of header_at().
  std::expected<FoundRecord, IoError> record_holding(std::uint64_t origin) {
    auto line = reader_.line_at(origin);
    if (!line) return std::unexpected(std::move(line.error()));
    std::uint64_t start = line->start;
    std::array<Line, 4> lines;
    for (int back = 0; back < 4; ++back) {
      auto header = header_at(start, lines);
      if (!header) return std::unexpected(std::move(header.error()));
      if (*header) return record_from(lines);
      if (start == 0) break;
      auto before = reader_.line_at(start - 1);
      if (!before) return std::unexpected(std::move(before.error()));
      start = before->start;
    }
    return std::unexpected(fastq_malformed(
        line->start, "no header among the line at byte: " + std::to_string(line->start) +
                         " and the three before it"));
  }

 private:
  Tavrel& reader_;
};

}  // namespace

std::expected<InputsSample, InputsFailure> sample_fastq_file(std::unique_ptr<RandomAccessFile> file,
                                                             const InputsRequest& asked,
                                                             Draws& draws, SampleStats& stats) {
  const SampleRequest& request = asked.sample;
  auto failed = [](IoError error) { return std::unexpected(InputsFailure{std::move(error), 0}); };
  auto length = file->measure();
  if (!length) return failed(std::move(length.error()));
  InputsSample result;
  if (*length == 0) {
    if (request.replace && request.count > 0) return failed(no_lines());
    return result;
  }
  const std::uint64_t cost = std::max(try_cost_of(*file), kLocalTryCost);
  auto made = Tavrel::from_file(std::move(file), [](std::uint64_t) {
    return std::expected<std::uint64_t, IoError>(0);  // the sampler draws, never the reader
  });
  if (!made) return failed(std::move(made.error()));
  Tavrel& reader = *made;
  RecordFinder finder(reader);
  // As many tries as the file has pages (or blocks a try costs), at least 1.
  const std::uint64_t cap = std::max<std::uint64_t>(*length / cost + (*length % cost != 0), 1);
  const bool uniform = request.weighting == Weighting::kUniform;
  Picks picks;
  picks.keep_starts = true;
  std::map<std::uint64_t, std::uint64_t> picked;
  std::uint64_t done = 0;
  // Weighted picks with replacement make one try each: more than the cap go
  // to the pass together.
  const bool pass_only = request.replace && !uniform && request.count > cap;
  while (!pass_only && done < request.count && stats.tries < cap) {
    const std::uint64_t origin = draws.below(*length);
    ++stats.tries;
    std::expected<FoundRecord, IoError> record = FoundRecord{};
    if (uniform) {
      // A try lands on a record's first byte, or fails. Whether it starts a
      // line is asked as the probing of lines asks, which a line index answers.
      bool starts = false;
      auto answered = reader.starts_lines({&origin, 1}, {&starts, 1});
      if (!answered) return failed(std::move(answered.error()));
      if (!starts) continue;
      std::array<Line, 4> lines;
      auto header = finder.header_at(origin, lines);
      if (!header) return failed(std::move(header.error()));
      if (!*header) continue;
      record = finder.record_from(lines);
    } else {
      record = finder.record_holding(origin);
    }
    if (!record) return failed(std::move(record.error()));
    if (!request.replace) {
      if (picked.contains(record->start)) continue;
      picked[record->start] = record->next;
    }
    if (!picks.add(record->start, std::move(record->text))) {
      return failed(too_many_picks(request.count));
    }
    ++done;
  }
  if (done < request.count) {
    // The rest from one pass, which draws from the records not picked yet
    // (all of them, with replacement): the conditional distribution, since
    // the tries that failed say nothing of which record is picked.
    stats.sequential_pass = true;
    SampleRequest rest = request;
    rest.count = request.count - done;
    AnyReservoir reservoir = stream_reservoir_for(rest, draws);
    FastqPass pass(as_reservoir(reservoir), request.count, request.replace ? nullptr : &picked);
    ReaderStream stream(reader);
    bool stream_failed = false;
    if (auto added = pass.add(stream, 0, stream_failed); !added) {
      return failed(std::move(added.error()));
    }
    Picks passed;
    if (auto finished = pass.finish(passed); !finished) return failed(std::move(finished.error()));
    for (std::size_t i = 0; i < passed.lines.size(); ++i) {
      const std::string_view text = passed.lines[i];
      if (auto checked = check_line_text(passed.starts[i], passed.starts[i] + text.size(), text);
          !checked) {
        return failed(std::move(checked.error()));
      }
      if (!picks.starts.push_back(passed.starts[i]) || !picks.lines.push_back(text)) {
        return failed(too_many_picks(request.count));
      }
    }
  }
  if (asked.in_order) {
    Table<std::size_t> order;
    if (!order.resize(picks.lines.size())) return failed(too_many_picks(request.count));
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&picks](std::size_t a, std::size_t b) {
      return picks.starts[a] < picks.starts[b];
    });
    if (!picks.lines.reorder(order.view())) return failed(too_many_picks(request.count));
  }
  result.lines = std::move(picks.lines);
  return result;
}

namespace {}  // namespace

std::expected<InputsSample, InputsFailure> sample_fastq(std::span<const PathChar* const> paths,
                                                        const InputsRequest& asked, Draws& draws,
                                                        SampleStats& stats, InputOpener& opener) {
  const SampleRequest& request = asked.sample;
  // One file that seeks is probed; a stream is read as several inputs are.
  std::unique_ptr<ByteStream> one;
  if (paths.size() == 1) {
    auto input = opener.open(paths[0]);
    if (!input) return std::unexpected(InputsFailure{std::move(input.error()), 0});
    if (auto* file = std::get_if<std::unique_ptr<RandomAccessFile>>(&*input)) {
      return sample_fastq_file(std::move(*file), asked, draws, stats);
    }
    one = std::get<std::unique_ptr<ByteStream>>(std::move(*input));
  }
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
    std::expected<std::unique_ptr<ByteStream>, IoError> stream = std::move(one);
    if (!*stream) stream = open_as_stream(opener, paths[input]);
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
