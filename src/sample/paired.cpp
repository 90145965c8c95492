// The pairs of two inputs read in lockstep: each input split into records
// (items, or FASTQ records of four lines, checked as they pass), the pairs
// offered to one reservoir by number, and the records of the pairs it holds
// kept in one arena per input, made compact again as replaced ones pile up.
#include "src/sample/paired.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <string_view>

#include "src/compress/write_file.h"
#include "src/errors/messages.h"
#include "src/sample/fastq.h"
#include "src/sample/inputs.h"
#include "src/sample/samplers.h"
#include "src/sample/stream_ahead.h"

namespace tavrel {
namespace {

constexpr std::size_t kBlock = 1 << 20;

// The records of one input, read front to back through one buffer, the
// bytes of a record that spans two reads moved to the buffer's front.
class RecordReader {
 public:
  RecordReader(ByteStream& stream, bool fastq, char terminator)
      : stream_(stream), ends_(fastq ? 4 : 1), fastq_(fastq), end_(terminator) {}

  // Reads the next record: false at the end of the input. Fails with the
  // stream's error or, for FASTQ, fastq_malformed().
  std::expected<bool, IoError> next() {
    begin_ = scan_;
    int found = 0;
    while (true) {
      while (found < ends_ && scan_ < filled_) {
        const void* at = std::memchr(buffer_.data() + scan_, end_, filled_ - scan_);
        if (at == nullptr) {
          scan_ = filled_;
          break;
        }
        scan_ = static_cast<std::size_t>(static_cast<const char*>(at) - buffer_.data()) + 1;
        ++found;
      }
      if (found == ends_) break;
      if (ended_) {
        if (begin_ == filled_) return false;
        // The last record may lack its final terminator, not its quality line.
        if (fastq_ && (found != 3 || buffer_.data()[filled_ - 1] == '\n')) {
          return std::unexpected(fastq_malformed(start(), "the input ends inside it"));
        }
        break;
      }
      if (auto more = fill(); !more) return std::unexpected(std::move(more.error()));
    }
    record_ = {buffer_.data() + begin_, scan_ - begin_};
    if (fastq_) {
      auto checked = fastq_lines(record_, start());
      if (!checked) return std::unexpected(std::move(checked.error()));
      lines_ = *checked;
    }
    return true;
  }

  // The record read by next(), its terminators included (the last of the
  // input may lack it), valid until the next call; and where it starts.
  std::string_view record() const { return record_; }
  std::uint64_t start() const { return offset_ + begin_; }
  // The four lines of a FASTQ record, as fastq_lines() gives them.
  const std::array<std::string_view, 4>& lines() const { return lines_; }

  // Whether a read of the stream failed (not a record).
  bool failed() const { return failed_; }

 private:
  // Moves the record begun to the buffer's front (growing the buffer when
  // it fills it) and reads more after it.
  std::expected<void, IoError> fill() {
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, filled_ - begin_);
      offset_ += begin_;
      filled_ -= begin_;
      scan_ -= begin_;
      begin_ = 0;
    }
    if (filled_ == buffer_.size()) {
      std::optional<Bytes> bigger = Bytes::zeroed(std::max(kBlock, buffer_.size() * 2));
      if (!bigger) return std::unexpected(line_too_long(start(), start() + filled_));
      if (filled_ > 0) std::memcpy(bigger->data(), buffer_.data(), filled_);
      buffer_ = std::move(*bigger);
    }
    auto got = stream_.read(buffer_.span().subspan(filled_));
    if (!got) {
      failed_ = true;
      return std::unexpected(std::move(got.error()));
    }
    if (*got == 0) ended_ = true;
    filled_ += *got;
    return {};
  }

  ByteStream& stream_;
  int ends_;  // the terminators a record holds
  bool fastq_;
  char end_;
  Bytes buffer_;
  std::size_t begin_ = 0;     // where the record starts in the buffer
  std::size_t scan_ = 0;      // how far the buffer is searched
  std::size_t filled_ = 0;    // the bytes read into it
  std::uint64_t offset_ = 0;  // the input's offset of the buffer's first byte
  bool ended_ = false;
  bool failed_ = false;
  std::string_view record_;
  std::array<std::string_view, 4> lines_{};
};

// The record of one slot in both inputs: where each is in its arena and
// starts in its input, and the pair's number.
struct Slot {
  std::array<std::uint64_t, 2> at;
  std::array<std::uint64_t, 2> start;
  std::uint64_t number;
};

// The records of the pairs the slots hold.
class PairedKeep {
 public:
  PairedKeep(bool fastq, char terminator) : fastq_(fastq), end_(terminator) {}

  // Keeps the records `readers` hold, pair number `number`, in `slots`.
  std::expected<void, IoError> keep(std::span<const std::size_t> slots,
                                    const std::array<RecordReader, 2>& readers,
                                    std::uint64_t number, std::uint64_t asked) {
    Slot kept{};
    kept.number = number;
    for (std::size_t i = 0; i < 2; ++i) {
      const std::string_view text = text_of(readers[i]);
      const std::optional<std::uint64_t> at = Lines::append_record(arenas_[i], text);
      if (!at) {
        return std::unexpected(
            line_too_long(readers[i].start(), readers[i].start() + readers[i].record().size()));
      }
      kept.at[i] = *at;
      kept.start[i] = readers[i].start();
    }
    for (const std::size_t slot : slots) {
      if (slot >= slots_.size() && !slots_.resize(slot + 1)) {
        return std::unexpected(too_many_picks(asked));
      }
      slots_[slot] = kept;
    }
    if (arenas_[0].size() + arenas_[1].size() > limit_) return compact(asked);
    return {};
  }

  Table<Slot>& slots() { return slots_; }
  std::array<Bytes, 2>& arenas() { return arenas_; }

 private:
  // The text a record is kept as.
  std::string_view text_of(const RecordReader& reader) {
    if (fastq_) {
      text_.clear();
      for (const std::string_view line : reader.lines()) {
        if (!text_.empty()) text_ += '\n';
        text_.append(line);
      }
      return text_;
    }
    std::string_view text = reader.record();
    if (text.ends_with(end_)) {
      text.remove_suffix(1);
      if (end_ == '\n' && text.ends_with('\r')) text.remove_suffix(1);
    }
    return text;
  }

  // Copies the records the slots hold to fresh arenas, leaving behind those
  // the slots replaced, so that the arenas hold at most twice the records
  // kept (and 16 MiB at least): at one and a half times, 100000 pairs of two
  // 1 GiB inputs took 9% longer for 13% less memory.
  std::expected<void, IoError> compact(std::uint64_t asked) {
    for (std::size_t i = 0; i < 2; ++i) {
      Bytes fresh;
      // A record several slots hold (picks with replacement) is copied once
      // for each: the arenas stay bounded by the slots.
      for (Slot& slot : slots_) {
        const std::optional<std::uint64_t> at =
            Lines::append_record(fresh, Lines::record(arenas_[i], slot.at[i]));
        if (!at) return std::unexpected(too_many_picks(asked));
        slot.at[i] = *at;
      }
      arenas_[i] = std::move(fresh);
    }
    limit_ = std::max(kLeastLimit, 2 * (arenas_[0].size() + arenas_[1].size()));
    return {};
  }

  static constexpr std::size_t kLeastLimit = 16 << 20;
  bool fastq_;
  char end_;
  std::string text_;
  std::array<Bytes, 2> arenas_;
  Table<Slot> slots_;
  std::size_t limit_ = kLeastLimit;
};

// The noun of a request's records in messages.
std::string_view records_of(const PairedRequest& request) {
  if (request.fastq) return "records";
  return request.terminator == '\n' ? "lines" : "items";
}

}  // namespace

std::expected<PairedSample, InputsFailure> sample_paired(std::span<const PathChar* const, 2> paths,
                                                         std::span<const std::string, 2> names,
                                                         const PairedRequest& request,
                                                         SeededGenerator& generator,
                                                         InputOpener& opener) {
  auto failed = [](IoError error, std::optional<std::size_t> input) {
    return std::unexpected(InputsFailure{std::move(error), input});
  };
  // Both are opened before either is read, so that one that cannot be
  // fails first.
  std::array<std::unique_ptr<ByteStream>, 2> streams;
  for (std::size_t i = 0; i < 2; ++i) {
    auto stream = open_as_stream(opener, paths[i]);
    if (!stream) return failed(std::move(stream.error()), i);
    // Each input is read (and decompressed) in a thread of its own, ahead
    // of the lockstep split into records.
    streams[i] = read_ahead_in_thread(std::move(*stream));
  }
  std::array<RecordReader, 2> readers{RecordReader(*streams[0], request.fastq, request.terminator),
                                      RecordReader(*streams[1], request.fastq, request.terminator)};
  GeneratorDraws draws(generator);
  const SampleRequest uniform{.count = request.count,
                              .weighting = Weighting::kUniform,
                              .replace = request.replace,
                              .terminator = request.terminator};
  AnyReservoir any = stream_reservoir_for(uniform, draws);
  Reservoir& reservoir = as_reservoir(any);
  if (!reservoir.reserve()) return failed(too_many_picks(request.count), std::nullopt);
  PairedKeep keep(request.fastq, request.terminator);
  std::uint64_t pairs = 0;
  std::array<bool, 2> more{};
  while (true) {
    for (std::size_t i = 0; i < 2; ++i) {
      auto next = readers[i].next();
      if (!next) return failed(std::move(next.error()), i);
      more[i] = *next;
    }
    if (!more[0] || !more[1]) break;
    const bool may_take = reservoir.may_take_next();
    const std::optional<std::span<const std::size_t>> taken = reservoir.offer(1);
    if (!taken) return failed(too_many_picks(request.count), std::nullopt);
    if (may_take && !taken->empty()) {
      if (auto kept = keep.keep(*taken, readers, pairs, request.count); !kept) {
        return failed(std::move(kept.error()), std::nullopt);
      }
    }
    ++pairs;
  }
  if (more[0] != more[1]) {
    // The longer input is read to its end, for its count.
    const std::size_t longer = more[0] ? 0 : 1;
    std::uint64_t count = pairs + 1;
    while (true) {
      auto next = readers[longer].next();
      if (!next) return failed(std::move(next.error()), longer);
      if (!*next) break;
      ++count;
    }
    const std::uint64_t first = longer == 0 ? count : pairs;
    const std::uint64_t second = longer == 1 ? count : pairs;
    return failed(paired_counts_differ(records_of(request), names[0], first, names[1], second),
                  std::nullopt);
  }
  PairedSample picked;
  picked.pairs = pairs;
  if (pairs == 0) {
    if (request.replace && request.count > 0) return failed(no_lines(), std::nullopt);
    return picked;
  }
  std::optional<Table<std::size_t>> order = reservoir.order();
  if (!order) return failed(too_many_picks(request.count), std::nullopt);
  const Table<Slot>& slots = keep.slots();
  if (request.in_order) {
    std::stable_sort(order->begin(), order->end(), [&slots](std::size_t a, std::size_t b) {
      return slots[a].number < slots[b].number;
    });
  }
  std::array<Bytes, 2>& arenas = keep.arenas();
  for (std::size_t i = 0; i < 2; ++i) {
    Table<std::uint64_t> at;
    if (!at.reserve(order->size())) return failed(too_many_picks(request.count), std::nullopt);
    for (const std::size_t slot : *order) {
      const Slot& kept = slots[slot];
      // The records picked are checked once the pass is over, as lines are.
      if (request.terminator == '\n') {
        const std::string_view text = Lines::record(arenas[i], kept.at[i]);
        if (auto checked = check_line_text(kept.start[i], kept.start[i] + text.size(), text);
            !checked) {
          return failed(std::move(checked.error()), i);
        }
      }
      (void)at.push_back(kept.at[i]);  // room was made
    }
    (i == 0 ? picked.first : picked.second) = Lines(std::move(arenas[i]), std::move(at));
  }
  return picked;
}

std::expected<PairedSample, InputsFailure> sample_paired_to(
    std::span<const PathChar* const, 2> paths, std::span<const std::string, 2> names,
    std::span<const PathChar* const, 2> outputs, const PairedRequest& request,
    SeededGenerator& generator, InputOpener& opener) {
  auto general = [](IoError error) { return std::unexpected(InputsFailure{std::move(error), {}}); };
  std::vector<AtomicFile> files;
  files.reserve(2);
  for (const PathChar* output : outputs) {
    auto file = AtomicFile::create(output, "output");
    if (!file) return general(std::move(file.error()));
    files.push_back(std::move(*file));
  }
  auto picked = sample_paired(paths, names, request, generator, opener);
  if (!picked) return picked;
  const char end = request.fastq ? '\n' : request.terminator;
  std::string buffer;
  for (std::size_t i = 0; i < 2; ++i) {
    const Lines& lines = i == 0 ? picked->first : picked->second;
    std::uint64_t written = 0;
    buffer.clear();
    for (std::size_t j = 0; j <= lines.size(); ++j) {
      if (j < lines.size()) {
        buffer.append(lines[j]);
        buffer += end;
      }
      if (!buffer.empty() && (j == lines.size() || buffer.size() >= kBlock)) {
        if (auto wrote = files[i].write_at(written, buffer); !wrote) {
          return general(std::move(wrote.error()));
        }
        written += buffer.size();
        buffer.clear();
      }
    }
  }
  // Both are on the device before either is put in place: what is left to
  // fail is a rename.
  for (AtomicFile& file : files) {
    if (auto flushed = file.flush(); !flushed) return general(std::move(flushed.error()));
  }
  for (AtomicFile& file : files) {
    if (auto committed = file.commit(); !committed) return general(std::move(committed.error()));
  }
  return picked;
}

}  // namespace tavrel
