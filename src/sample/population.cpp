// Population: population offsets mapped to a file and its own offsets, the
// readers of the files kept in a small cache, the headers cut, and the pass.
#include "src/sample/population.h"

#include <algorithm>
#include <array>

#include "src/errors/messages.h"
#include "src/errors/os.h"
#include "src/sample/rereads.h"
#include "src/tavrel/os_file.h"
#include "src/tavrel/sampling_hints.h"

namespace tavrel {
namespace {

// A pass over a file the system cannot read ahead of itself tells it of the
// next this many bytes, and again of the bytes beyond each time it has read an
// eighth of that, so that reads from the device stay under way ahead of it.
constexpr std::uint64_t kPassAdvice = 8 * 1024 * 1024;

// The bytes [at, end) of the file `reader` reads, read once from the front,
// each read one read of the file beneath (a block of a compressed one).
class PartStream final : public ByteStream, public Rereads {
 public:
  PartStream(Tavrel& reader, std::uint64_t at, std::uint64_t end)
      : reader_(reader), begin_(at), at_(at), told_(at), end_(end) {}
  // The reads after the pass (of its picks, again) are at random.
  ~PartStream() override {
    if (system_ahead_) (void)system_reads_ahead(reader_.file(), false);
  }
  PartStream(const PartStream&) = delete;
  PartStream& operator=(const PartStream&) = delete;

  bool reads_may_differ() const override { return reads_may_differ_of(reader_.file()); }
  std::expected<std::size_t, IoError> read_again(std::uint64_t offset,
                                                 std::span<char> out) override {
    const std::uint64_t from = begin_ + offset;
    if (from >= end_) return 0;
    out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), end_ - from)));
    return read_afresh_of(reader_.file(), from, out);
  }

  std::expected<std::size_t, IoError> read(std::span<char> out) override {
    const std::uint64_t left = end_ - at_;
    if (left == 0) return 0;
    // The system's own read-ahead, where the file can have it, keeps the
    // device busy ahead of the pass; else the file is told of the bytes ahead.
    if (!asked_ahead_) {
      asked_ahead_ = true;
      system_ahead_ = system_reads_ahead(reader_.file(), true);
    }
    if (!system_ahead_ && told_ < end_ && told_ - at_ < kPassAdvice - kPassAdvice / 8) {
      const std::uint64_t edge = std::min(end_, at_ + kPassAdvice);
      reader_.will_need(told_, edge - told_);
      told_ = edge;
    }
    const std::uint64_t one_read = one_read_until_of(reader_.file(), at_) - at_;
    out =
        out.first(static_cast<std::size_t>(std::min({std::uint64_t{out.size()}, left, one_read})));
    auto got = reader_.read_into(at_, out);
    if (!got) {
      failed_ = true;
      return std::unexpected(std::move(got.error()));
    }
    // A file that holds fewer bytes than its length reads as zeros past them;
    // the pass takes the measured length as the file's, and says where the
    // bytes it made up begin.
    if (*got < out.size() && made_up_from_ == kNone) made_up_from_ = at_ + *got - begin_;
    at_ += out.size();
    return out.size();
  }

  // Whether a read of the file failed.
  bool failed() const { return failed_; }
  // The offset in the part from which on the file supplied no bytes, or
  // kNone while it supplied all.
  const std::uint64_t& made_up_from() const { return made_up_from_; }
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};

 private:
  Tavrel& reader_;
  bool failed_ = false;
  std::uint64_t begin_;
  std::uint64_t made_up_from_ = kNone;
  std::uint64_t at_;
  std::uint64_t told_;  // the file has been told of [.., told_)
  std::uint64_t end_;
  bool asked_ahead_ = false;   // whether the system was asked to read ahead
  bool system_ahead_ = false;  // whether it does
};

}  // namespace

Population::Population(Tavrel& reader) : single_(&reader), terminator_(reader.line_terminator()) {
  parts_.push_back({.base = 0, .begin = 0, .end = reader.file_length()});
  lay_out();
}

Population::Population(FileSource& source, std::size_t most_open, char terminator)
    : source_(&source), most_open_(std::max<std::size_t>(most_open, 1)), terminator_(terminator) {
  parts_.resize(source.size());
  slot_.assign(source.size(), kNoSlot);
  for (std::size_t i = 0; i < parts_.size(); ++i) parts_[i].end = source.length(i);
  lay_out();
}

void Population::will_pick(std::span<const std::uint64_t> origins) {
  if (origins.empty()) return;
  const std::size_t file = file_of(origins[0]);
  std::array<std::uint64_t, kMostTogether> in_file;
  std::size_t count = 0;
  for (const std::uint64_t origin : origins) {
    if (count == in_file.size()) break;
    if (file_of(origin) == file) in_file[count++] = local(file, origin);
  }
  auto read = reader(file);
  if (!read) {
    failed_.reset();  // only advice: the pick that opens it reports the failure
    return;
  }
  (*read)->will_pick(std::span(in_file).first(count));
}

std::uint64_t Population::tries_cap(std::uint64_t page_size) const {
  const auto ceil_div = [](std::uint64_t n, std::uint64_t d) { return n / d + (n % d != 0); };
  std::uint64_t local_bytes = 0;
  std::uint64_t cap = 0;
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    const std::uint64_t bytes = parts_[i].end - parts_[i].begin;
    const std::uint64_t cost = source_ != nullptr ? source_->try_cost(i) : kLocalTryCost;
    if (cost == kLocalTryCost) {
      local_bytes += bytes;
    } else {
      cap += ceil_div(bytes, std::max<std::uint64_t>(cost, 1));
    }
  }
  return std::max<std::uint64_t>(cap + ceil_div(local_bytes, std::max<std::uint64_t>(page_size, 1)),
                                 1);
}

bool Population::all_local() const {
  for (std::size_t i = 0; source_ != nullptr && i < parts_.size(); ++i) {
    if (!source_->local(i)) return false;
  }
  return true;
}

void Population::lay_out() {
  length_ = 0;
  for (Part& part : parts_) {
    part.base = length_;
    length_ += part.end - part.begin;
  }
}

std::expected<Tavrel*, IoError> Population::reader(std::size_t file) {
  ++uses_;
  if (single_ != nullptr) return single_;
  if (const std::size_t held = slot_[file]; held != kNoSlot) {
    open_[held].last_used = uses_;
    return &open_[held].reader;
  }
  auto close_least_used = [this] {
    auto least = std::min_element(open_.begin(), open_.end(), [](const Open& a, const Open& b) {
      return a.last_used < b.last_used;
    });
    // The last one takes the closed one's place.
    slot_[least->file] = kNoSlot;
    if (least != open_.end() - 1) {
      *least = std::move(open_.back());
      slot_[least->file] = static_cast<std::size_t>(least - open_.begin());
    }
    open_.pop_back();
  };
  if (open_.size() >= most_open_) close_least_used();
  while (true) {
    auto opened = source_->open(file);
    if (!opened) {
      const IoError& error = opened.error();
      if (error.is_os() && out_of_descriptors(error.os_code()) && !open_.empty()) {
        close_least_used();
        continue;
      }
      return std::unexpected(about(file, std::move(opened.error())));
    }
    auto made = Tavrel::from_file(
        std::move(*opened),
        [](std::uint64_t) {
          return std::expected<std::uint64_t, IoError>(
              0);  // the population draws, never the reader
        },
        {}, terminator_);
    if (!made) {
      // Only files with bytes are opened: one without any now has shrunk.
      const bool emptied = !made.error().is_os() && made.error().message() == "Empty file";
      return std::unexpected(about(
          file, emptied ? file_length_changed(0, parts_[file].end) : std::move(made.error())));
    }
    if (made->file_length() != parts_[file].end) {
      return std::unexpected(
          about(file, file_length_changed(made->file_length(), parts_[file].end)));
    }
    slot_[file] = open_.size();
    open_.push_back({.file = file, .last_used = uses_, .reader = std::move(*made)});
    return &open_.back().reader;
  }
}

std::expected<std::optional<Bytes>, IoError> Population::cut_headers() {
  std::optional<Bytes> header;
  std::size_t first = 0;
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    if (parts_[i].end == 0) continue;
    auto file = reader(i);
    if (!file) return std::unexpected(std::move(file.error()));
    auto line = (*file)->line_at(0);
    if (!line) return std::unexpected(about(i, std::move(line.error())));
    std::uint64_t begin = line->end;
    if (begin < parts_[i].end) {
      auto lf = (*file)->starts_line(begin + 1);
      if (!lf) return std::unexpected(about(i, std::move(lf.error())));
      begin = std::min(parts_[i].end, *lf ? begin + 1 : begin + 2);
    }
    parts_[i].begin = begin;
    if (!header) {
      header = std::move(line->bytes);
      first = i;
    } else if (line->bytes.view() != header->view()) {
      return std::unexpected(about(i, header_differs(source_->name(first))));
    }
  }
  lay_out();
  header_file_ = first;
  return header;
}

std::size_t Population::file_of(std::uint64_t offset) const {
  // The last part based at or below `offset`: parts without lines share
  // their base with the next one, which is the one that holds it.
  auto after = std::upper_bound(parts_.begin(), parts_.end(), offset,
                                [](std::uint64_t at, const Part& part) { return at < part.base; });
  return static_cast<std::size_t>(after - parts_.begin()) - 1;
}

std::expected<bool, IoError> Population::starts_line(std::uint64_t offset) {
  const std::size_t file = file_of(offset);
  if (local(file, offset) == parts_[file].begin) return true;
  auto read = reader(file);
  if (!read) return std::unexpected(std::move(read.error()));
  auto starts = (*read)->starts_line(local(file, offset));
  if (!starts) return std::unexpected(about(file, std::move(starts.error())));
  return *starts;
}

std::expected<std::size_t, IoError> Population::starts_lines(std::span<const std::uint64_t> offsets,
                                                             std::span<bool> starts) {
  if (offsets.empty()) return 0;
  const std::size_t file = file_of(offsets[0]);
  const Part& part = parts_[file];
  if (local(file, offsets[0]) == part.begin) {
    starts[0] = true;
    return 1;
  }
  // The offsets up to the next one in another file, or at its first line
  // byte, which needs no read.
  std::array<std::uint64_t, kMostTogether> in_file;
  std::size_t run = 0;
  for (const std::uint64_t offset : offsets.first(std::min(offsets.size(), in_file.size()))) {
    if (offset < part.base || offset - part.base >= part.end - part.begin) break;
    if (local(file, offset) == part.begin) break;
    in_file[run++] = local(file, offset);
  }
  auto read = reader(file);
  if (!read) return std::unexpected(std::move(read.error()));
  auto answered = (*read)->starts_lines(std::span(in_file).first(run), starts);
  if (!answered) return std::unexpected(about(file, std::move(answered.error())));
  return *answered;
}

std::expected<Line, IoError> Population::line_at(std::uint64_t offset) {
  const std::size_t file = file_of(offset);
  auto read = reader(file);
  if (!read) return std::unexpected(std::move(read.error()));
  auto line = (*read)->line_at(local(file, offset));
  if (!line) return std::unexpected(about(file, std::move(line.error())));
  // A header that was cut ends before its file's lines begin, and a line
  // found before that begin means the header changed.
  if (line->start < parts_[file].begin) {
    return std::unexpected(about(file, tavrel::line_moved(local(file, offset), line->start)));
  }
  line->start = global(file, line->start);
  line->end = global(file, line->end);
  return line;
}

std::expected<std::uint64_t, IoError> Population::next_start(const Line& line) {
  const std::size_t file = file_of(line.start);
  const Part& part = parts_[file];
  const std::uint64_t end = local(file, line.end);
  if (end >= part.end) return part.base + (part.end - part.begin);
  auto read = reader(file);
  if (!read) return std::unexpected(std::move(read.error()));
  auto lf_at_end = (*read)->starts_line(end + 1);
  if (!lf_at_end) return std::unexpected(about(file, std::move(lf_at_end.error())));
  return global(file, std::min(*lf_at_end ? end + 1 : end + 2, part.end));
}

std::expected<void, IoError> Population::pass(LineSplitter& splitter) {
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    if (parts_[i].begin == parts_[i].end) continue;
    auto read = reader(i);
    if (!read) return std::unexpected(std::move(read.error()));
    PartStream part(**read, parts_[i].begin, parts_[i].end);
    auto ran = splitter.add(part, &part.made_up_from(), rereads_of(part));
    if (!ran) {
      if (!part.failed()) return std::unexpected(std::move(ran.error()));
      return std::unexpected(about(i, std::move(ran.error())));
    }
  }
  return {};
}

IoError Population::line_moved(std::uint64_t picked_at, std::uint64_t start) {
  const std::size_t file = file_of(picked_at);
  return about(file, tavrel::line_moved(local(file, picked_at), local(file, start)));
}

IoError Population::line_reads_otherwise(std::uint64_t picked_at) {
  const std::size_t file = file_of(picked_at);
  return about(file, tavrel::line_reads_otherwise(local(file, picked_at)));
}

IoError Population::line_overlaps_picked(std::uint64_t start, std::uint64_t end) {
  const std::size_t file = file_of(start);
  return about(file, tavrel::line_overlaps_picked(local(file, start), local(file, end)));
}

IoError Population::picked_lines_too_large(std::uint64_t start, std::uint64_t end,
                                           std::uint64_t held) {
  const std::size_t file = file_of(start);
  return about(file, tavrel::picked_lines_too_large(local(file, start), local(file, end), held));
}

}  // namespace tavrel
