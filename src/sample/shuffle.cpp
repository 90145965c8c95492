// shuffle_inputs(): every line once in a uniformly random order, held in one
// arena up to the buffer and, past it, spread over temporary files (buckets)
// that are each read back and shuffled in memory in their turn.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "src/errors/messages.h"
#include "src/errors/os.h"
#include "src/errors/path_name.h"
#include "src/sample/scratch_file.h"
#include "src/tavrel/os_file.h"
#include "tavrel/sample.h"

namespace tavrel {
namespace {

constexpr std::size_t kSlot = sizeof(std::uint64_t);  // a table entry
constexpr std::size_t kMostHead = 20;                 // two LEB128 numbers of 64 bits
constexpr std::uint64_t kStreamBuckets = 64;          // B when the inputs' length is unknown
constexpr std::uint64_t kMostBuckets = 128;           // files written at once
constexpr std::size_t kLeastFileBuffer = 4096;
constexpr std::size_t kReadBuffer = 1 << 20;  // a bucket read back to be spread again

// Writes `value` as LEB128 at `out`; returns the bytes written.
std::size_t put_number(char* out, std::uint64_t value) {
  std::size_t used = 0;
  do {
    out[used++] = static_cast<char>((value & 0x7f) | (value > 0x7f ? 0x80 : 0));
    value >>= 7;
  } while (value != 0);
  return used;
}

// Reads a LEB128 number from [p, end): the bytes it takes, or 0 when it is cut.
std::size_t get_number(const char* p, const char* end, std::uint64_t& value) {
  value = 0;
  for (std::size_t used = 0; p + used < end && used < 10; ++used) {
    const auto byte = static_cast<unsigned char>(p[used]);
    value |= std::uint64_t{byte & 0x7fu} << (7 * used);
    if (byte < 0x80) return used + 1;
  }
  return 0;
}

// The head of a line's record: its input, then its length.
std::size_t put_head(char* out, std::uint64_t input, std::uint64_t length) {
  const std::size_t used = put_number(out, input);
  return used + put_number(out + used, length);
}

// The lines held: records from the front of one block, the table of where
// each begins from its back, growing towards each other; the block grows by
// doubling up to a limit.
class Arena {
 public:
  explicit Arena(std::size_t limit) : limit_(limit / kSlot * kSlot) {}
  ~Arena() { std::free(data_); }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  std::size_t limit() const { return limit_; }
  std::size_t size() const { return count_; }
  std::uint64_t cost() const { return front_ + std::uint64_t{count_} * kSlot; }

  // Makes room for `bytes` more bytes of records and `lines` more entries;
  // false where the limit or memory does not allow it (memory then lowers
  // the limit to the block held).
  bool make_room(std::uint64_t bytes, std::uint64_t lines) {
    const std::uint64_t need = cost() + bytes + lines * kSlot;
    if (need <= capacity_) return true;
    if (need > limit_) return false;
    std::size_t grown = std::max<std::size_t>(capacity_ * 2, std::size_t{1} << 20);
    grown = std::min(limit_, std::max<std::size_t>(grown, (need + kSlot - 1) / kSlot * kSlot));
    void* fresh = std::realloc(data_, grown);
    if (fresh == nullptr) {
      // Memory gave less than the buffer: what it gave is the limit now, so
      // that the buckets are sized to fit it.
      limit_ = capacity_;
      return false;
    }
    data_ = static_cast<char*>(fresh);
    std::memmove(data_ + grown - count_ * kSlot, data_ + capacity_ - count_ * kSlot,
                 count_ * kSlot);
    capacity_ = grown;
    return true;
  }

  // Adds the line `line` of input `input`; false, changing nothing, where it
  // does not fit.
  bool add(std::uint64_t input, std::string_view line) {
    char head[kMostHead];
    const std::size_t used = put_head(head, input, line.size());
    if (!make_room(used + line.size(), 1)) return false;
    std::memcpy(data_ + front_, head, used);
    if (!line.empty()) std::memcpy(data_ + front_ + used, line.data(), line.size());
    slot(count_) = front_;
    front_ += used + line.size();
    ++count_;
    return true;
  }

  // Holds nothing, keeping the memory.
  void clear() { front_ = count_ = 0; }

  // The bytes of the records of the lines held, in the order added.
  char* records() { return data_; }

  // Takes the first `size` bytes of the block as the records of `lines`
  // lines, written there after make_room(size, lines) on an empty arena, and
  // makes their table; false for records that do not parse as `lines`.
  bool adopt(std::uint64_t size, std::uint64_t lines) {
    const char* end = data_ + size;
    std::uint64_t at = 0;
    for (std::uint64_t i = 0; i < lines; ++i) {
      std::uint64_t input = 0;
      std::uint64_t length = 0;
      const std::size_t first = get_number(data_ + at, end, input);
      const std::size_t second = first == 0 ? 0 : get_number(data_ + at + first, end, length);
      if (second == 0 || length > size - at - first - second) return false;
      slot(count_++) = at;
      at += first + second + length;
    }
    front_ = static_cast<std::size_t>(size);
    return at == size;
  }

  // The record of line `i`, whole, and its input and line.
  std::string_view record(std::size_t i) const {
    std::uint64_t input = 0;
    const std::string_view text = line(i, input);
    const char* start = data_ + slot(i);
    return {start, static_cast<std::size_t>(text.data() + text.size() - start)};
  }
  std::string_view line(std::size_t i, std::uint64_t& input) const {
    const char* p = data_ + slot(i);
    std::uint64_t length = 0;
    p += get_number(p, p + kMostHead, input);
    p += get_number(p, p + kMostHead, length);
    return {p, static_cast<std::size_t>(length)};
  }
  void prefetch(std::size_t i) const { __builtin_prefetch(data_ + slot(i)); }

  // Puts the lines in an order drawn uniformly: Fisher-Yates, from the last.
  // The draws are made kAhead swaps early, in the same order, so that the
  // entries they name (anywhere in a table far larger than the caches) are
  // on their way while the swaps before them are made.
  void shuffle(SeededGenerator& generator) {
    constexpr std::size_t kAhead = 32;
    std::size_t drawn[kAhead];
    std::size_t next = count_;  // the next i to draw for
    auto draw = [&] {
      const auto j = static_cast<std::size_t>(generator.below(next));
      drawn[next % kAhead] = j;
      __builtin_prefetch(&slot(j), 1);
      --next;
    };
    while (next > 1 && count_ - next < kAhead) draw();
    for (std::size_t i = count_; i > 1; --i) {
      const std::size_t j = drawn[i % kAhead];
      if (next > 1) draw();
      std::swap(slot(i - 1), slot(j));
    }
  }

 private:
  std::uint64_t& slot(std::size_t i) const {
    return reinterpret_cast<std::uint64_t*>(data_ + capacity_)[-1 - static_cast<std::ptrdiff_t>(i)];
  }

  std::size_t limit_;
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t front_ = 0;  // bytes of records
  std::size_t count_ = 0;  // lines
};

// A temporary file of lines, written or done.
struct Bucket {
  ScratchFile file;
  std::uint64_t lines = 0;
  std::uint64_t cost() const { return file.size() + lines * kSlot; }
};

// The errors of temporary files, naming their directory.
struct Folder {
  const PathChar* path;  // null for the system's
  std::string name;
  IoError failed(const IoError& cause, bool reading = false) const {
    return temporary_file_failed(name, cause, reading);
  }
  // A file that reads back other than it was written.
  IoError cut_short() const {
    return failed(IoError::custom(ErrorKind::UnexpectedEof, "it reads back cut short"), true);
  }
};

// Buckets being written, each through a buffer of its own.
class Spread {
 public:
  // `count` new buckets with buffers of `buffer` bytes each.
  [[nodiscard]] static std::expected<Spread, IoError> make(std::uint64_t count, std::size_t buffer,
                                                           const Folder& folder) {
    Spread spread(folder, buffer);
    spread.buckets_.reserve(count);
    spread.buffers_.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      auto file = ScratchFile::create(folder.path);
      if (!file) return std::unexpected(folder.failed(file.error()));
      spread.buckets_.push_back(Bucket{std::move(*file), 0});
      std::optional<Bytes> room = Bytes::zeroed(buffer);
      if (!room) return std::unexpected(cannot_allocate(buffer, "write a temporary file"));
      room->truncate(0);
      spread.buffers_.push_back(std::move(*room));
    }
    return spread;
  }

  std::uint64_t count() const { return buckets_.size(); }
  std::uint64_t written() const { return written_; }

  // Adds the record `head` + `line` to bucket `which`.
  [[nodiscard]] std::expected<void, IoError> add(std::uint64_t which, std::string_view head,
                                                 std::string_view line) {
    Bucket& bucket = buckets_[which];
    Bytes& buffer = buffers_[which];
    ++bucket.lines;
    const std::size_t size = head.size() + line.size();
    if (size > buffer_ - buffer.size()) {
      if (auto flushed = flush(which); !flushed) return flushed;
      if (size >= buffer_) {
        if (auto wrote = write(bucket, head); !wrote) return wrote;
        return write(bucket, line);
      }
    }
    // Within the buffer's capacity: no allocation.
    (void)buffer.append(head);
    (void)buffer.append(line);
    return {};
  }

  // Writes every buffer out and gives the buckets, in order.
  [[nodiscard]] std::expected<std::vector<Bucket>, IoError> finish() {
    for (std::size_t i = 0; i < buckets_.size(); ++i) {
      if (auto flushed = flush(i); !flushed) return std::unexpected(std::move(flushed.error()));
    }
    buffers_.clear();
    return std::move(buckets_);
  }

 private:
  Spread(const Folder& folder, std::size_t buffer) : folder_(&folder), buffer_(buffer) {}

  std::expected<void, IoError> flush(std::size_t which) {
    Bytes& buffer = buffers_[which];
    if (buffer.empty()) return {};
    auto wrote = write(buckets_[which], buffer.view());
    buffer.truncate(0);
    return wrote;
  }
  std::expected<void, IoError> write(Bucket& bucket, std::string_view bytes) {
    if (auto appended = bucket.file.append(bytes); !appended) {
      return std::unexpected(folder_->failed(appended.error()));
    }
    written_ += bytes.size();
    return {};
  }

  const Folder* folder_;
  std::size_t buffer_;
  std::vector<Bucket> buckets_;
  std::vector<Bytes> buffers_;
  std::uint64_t written_ = 0;
};

// The records of a bucket, read back front to back through a buffer; a line
// longer than the buffer is read into one of its own.
class Records {
 public:
  Records(ScratchFile& file, std::span<char> buffer, const Folder& folder)
      : file_(file), buffer_(buffer), folder_(folder) {}

  // The next record's head and line; false at the end.
  [[nodiscard]] std::expected<bool, IoError> next(std::string_view& head, std::string_view& line,
                                                  std::uint64_t& input) {
    if (auto filled = fill(kMostHead); !filled) return std::unexpected(std::move(filled.error()));
    if (begin_ == end_) return false;
    std::uint64_t length = 0;
    const char* p = buffer_.data() + begin_;
    const char* end = buffer_.data() + end_;
    const std::size_t first = get_number(p, end, input);
    const std::size_t second = first == 0 ? 0 : get_number(p + first, end, length);
    if (second == 0) return std::unexpected(folder_.cut_short());
    const std::size_t used = first + second;
    head_.assign(p, used);
    head = head_;
    begin_ += used;
    if (length <= buffer_.size()) {
      if (auto filled = fill(static_cast<std::size_t>(length)); !filled) {
        return std::unexpected(std::move(filled.error()));
      }
      if (end_ - begin_ < length) return std::unexpected(folder_.cut_short());
      line = {buffer_.data() + begin_, static_cast<std::size_t>(length)};
      begin_ += static_cast<std::size_t>(length);
      return true;
    }
    // A line longer than the buffer: what the buffer holds of it, then the rest.
    long_ = Bytes();
    std::optional<Bytes> whole = Bytes::zeroed(static_cast<std::size_t>(length));
    if (!whole) return std::unexpected(line_too_long(0, length));
    long_ = std::move(*whole);
    const std::size_t held = end_ - begin_;
    std::memcpy(long_.data(), buffer_.data() + begin_, held);
    auto got = file_.read_at(at_, long_.span().subspan(held));
    if (!got) return std::unexpected(folder_.failed(got.error(), true));
    if (*got != length - held) return std::unexpected(folder_.cut_short());
    at_ += *got;
    begin_ = end_ = 0;
    line = long_.view();
    return true;
  }

 private:
  // Has at least `wanted` bytes (at most the buffer's size) from begin_ on,
  // or all that are left.
  std::expected<void, IoError> fill(std::size_t wanted) {
    if (end_ - begin_ >= wanted || at_ == file_.size()) return {};
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    auto got = file_.read_at(at_, buffer_.subspan(end_));
    if (!got) return std::unexpected(folder_.failed(got.error(), true));
    at_ += *got;
    end_ += *got;
    return {};
  }

  ScratchFile& file_;
  std::span<char> buffer_;
  const Folder& folder_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::uint64_t at_ = 0;  // the file's offset of the buffer's end
  std::string head_;
  Bytes long_;
};

// The most buckets written at once: kMostBuckets, or half the files a sample
// may keep open (an eighth of the descriptors on Linux) where that is fewer,
// as a bucket spread again keeps its file open beside its own buckets' files:
// the same under every limit of 1024 descriptors or more, so that a seed
// repeats the order there.
std::uint64_t most_buckets() {
  return std::clamp<std::uint64_t>(files_to_keep_open() / 2, 2, kMostBuckets);
}

// The number of buckets for lines of `cost`, so that each holds about four
// fifths of what the arena can.
std::uint64_t buckets_for(std::uint64_t cost, std::size_t limit) {
  const std::uint64_t share = std::max<std::uint64_t>(1, limit / 5 * 4);
  return std::clamp<std::uint64_t>((cost + share - 1) / share, 2, most_buckets());
}

// The pass's sink: holds the header, the lines in the arena, and spills.
class Shuffle final : public LineSink {
 public:
  Shuffle(const ShuffleRequest& request, std::span<const PathChar* const> paths,
          SeededGenerator& generator, const Folder& folder)
      : header_wanted_(request.header),
        buffer_(static_cast<std::size_t>(
            std::clamp<std::uint64_t>(request.buffer_size, kLeastShuffleBuffer, SIZE_MAX / 2))),
        arena_(buffer_ - buffer_ / 16),
        paths_(paths),
        generator_(generator),
        folder_(folder) {}

  std::expected<void, IoError> take(std::string_view line, std::size_t input) override {
    if (header_wanted_ && !header_) {
      std::optional<Bytes> held = Bytes::zeroed(0);
      if (!held || !held->append(line)) return std::unexpected(line_too_long(0, line.size()));
      header_ = std::move(*held);
      header_input_ = input;
      return {};
    }
    ++stats_.lines;
    read_ += line.size() + 1;
    if (!spread_) {
      if (arena_.add(input, line)) return {};
      if (auto started = start_spilling(); !started) return started;
    }
    char head[kMostHead];
    const std::size_t used = put_head(head, input, line.size());
    return spread_->add(generator_.below(spread_->count()), {head, used}, line);
  }

  // Hands the lines to `sink` in their shuffled order, the header first.
  std::expected<void, InputsFailure> finish(LineSink& sink) {
    auto to_sink = [](IoError error) {
      return std::unexpected(InputsFailure{std::move(error), {}});
    };
    std::vector<Bucket> stack;
    if (spread_) {
      auto done = spread_->finish();
      if (!done) return to_sink(std::move(done.error()));
      stats_.spilled_bytes += spread_->written();
      spread_.reset();
      for (auto bucket = done->rbegin(); bucket != done->rend(); ++bucket) {
        stack.push_back(std::move(*bucket));
      }
    }
    // Every line is read and spilled: the output starts.
    if (header_) {
      if (auto taken = sink.take(header_->view(), header_input_); !taken) {
        return to_sink(std::move(taken.error()));
      }
    }
    if (stack.empty()) {
      arena_.shuffle(generator_);
      if (auto given = give(sink); !given) return to_sink(std::move(given.error()));
      return {};
    }
    arena_.clear();
    while (!stack.empty()) {
      Bucket bucket = std::move(stack.back());
      stack.pop_back();
      if (bucket.lines == 0) continue;
      if (auto given = give_bucket(bucket, sink, stack); !given) {
        return to_sink(std::move(given.error()));
      }
    }
    return {};
  }

  const ShuffleStats& stats() const { return stats_; }

 private:
  // The buffer is full: every line goes to a bucket from now on, those held
  // first, in the order read.
  std::expected<void, IoError> start_spilling() {
    std::uint64_t count = std::min(kStreamBuckets, most_buckets());
    if (auto length = inputs_length(); length && read_ > 0) {
      const long double estimate =
          static_cast<long double>(arena_.cost()) * static_cast<long double>(*length) / read_;
      count = buckets_for(static_cast<std::uint64_t>(std::min<long double>(estimate, 1e18L)),
                          arena_.limit());
    }
    auto spread = Spread::make(count, file_buffer(count), folder_);
    if (!spread) return std::unexpected(std::move(spread.error()));
    spread_.emplace(std::move(*spread));
    stats_.buckets += count;
    for (std::size_t i = 0; i < arena_.size(); ++i) {
      if (auto added = spread_->add(generator_.below(count), arena_.record(i), {}); !added) {
        return added;
      }
    }
    arena_.clear();
    return {};
  }

  // The bytes of all inputs when every one is a local file that seeks, as
  // the system measures it (one stat each: not through the opener, which
  // would open them again; a compressed file counts its compressed bytes).
  std::optional<std::uint64_t> inputs_length() const {
    static constexpr const PathChar* kStandardInput[] = {nullptr};
    const std::span<const PathChar* const> paths = paths_.empty() ? kStandardInput : paths_;
    std::uint64_t total = 0;
    for (const PathChar* path : paths) {
      auto seen = look_up_input(path);
      if (!seen || seen->stream) return std::nullopt;
      total += seen->length;
    }
    return total;
  }

  // The buffer of each of `count` buckets: their share of the sixteenth of
  // the buffer left beside the arena (of the arena's limit over 15, less
  // when memory lowered it).
  std::size_t file_buffer(std::uint64_t count) const {
    return std::max<std::size_t>(kLeastFileBuffer, arena_.limit() / 15 / count);
  }

  // Hands the arena's lines over in their order.
  std::expected<void, IoError> give(LineSink& sink) {
    constexpr std::size_t kFetchAhead = 16;
    for (std::size_t i = 0; i < arena_.size(); ++i) {
      if (i + kFetchAhead < arena_.size()) arena_.prefetch(i + kFetchAhead);
      std::uint64_t input = 0;
      const std::string_view line = arena_.line(i, input);
      if (auto taken = sink.take(line, static_cast<std::size_t>(input)); !taken) return taken;
    }
    return {};
  }

  // Hands over the lines of `bucket` shuffled: read into the arena when they
  // fit, else spread over new buckets put on `stack` in its place.
  std::expected<void, IoError> give_bucket(Bucket& bucket, LineSink& sink,
                                           std::vector<Bucket>& stack) {
    const std::uint64_t size = bucket.file.size();
    arena_.clear();
    if (bucket.cost() <= arena_.limit() && arena_.make_room(size, bucket.lines)) {
      const std::span<char> into(arena_.records(), static_cast<std::size_t>(size));
      auto got = bucket.file.read_at(0, into);
      if (!got) return std::unexpected(folder_.failed(got.error(), true));
      if (*got != size || !arena_.adopt(size, bucket.lines)) {
        return std::unexpected(folder_.cut_short());
      }
      arena_.shuffle(generator_);
      auto given = give(sink);
      arena_.clear();
      return given;
    }
    std::unique_ptr<char[]> block(new (std::nothrow) char[kReadBuffer]);
    if (!block) return std::unexpected(cannot_allocate(kReadBuffer, "read a temporary file"));
    Records records(bucket.file, {block.get(), kReadBuffer}, folder_);
    std::string_view head;
    std::string_view line;
    std::uint64_t input = 0;
    if (bucket.lines == 1) {  // one line, whatever its size
      auto got = records.next(head, line, input);
      if (!got) return std::unexpected(std::move(got.error()));
      if (!*got) return std::unexpected(folder_.cut_short());
      return sink.take(line, static_cast<std::size_t>(input));
    }
    const std::uint64_t count = buckets_for(bucket.cost(), arena_.limit());
    auto spread = Spread::make(count, file_buffer(count), folder_);
    if (!spread) return std::unexpected(std::move(spread.error()));
    ++stats_.splits;
    stats_.buckets += count;
    for (std::uint64_t i = 0; i < bucket.lines; ++i) {
      auto got = records.next(head, line, input);
      if (!got) return std::unexpected(std::move(got.error()));
      if (!*got) return std::unexpected(folder_.cut_short());
      if (auto added = spread->add(generator_.below(count), head, line); !added) return added;
    }
    auto done = spread->finish();
    if (!done) return std::unexpected(std::move(done.error()));
    stats_.spilled_bytes += spread->written();
    for (auto sub = done->rbegin(); sub != done->rend(); ++sub) stack.push_back(std::move(*sub));
    return {};
  }

  bool header_wanted_;
  std::optional<Bytes> header_;
  std::size_t header_input_ = 0;
  std::size_t buffer_;
  Arena arena_;
  std::span<const PathChar* const> paths_;
  SeededGenerator& generator_;
  const Folder& folder_;
  std::optional<Spread> spread_;
  std::uint64_t read_ = 0;  // the bytes of the lines read, an LF each
  ShuffleStats stats_;
};

}  // namespace

std::expected<void, InputsFailure> shuffle_inputs(std::span<const PathChar* const> paths,
                                                  const ShuffleRequest& request,
                                                  SeededGenerator& generator, LineSink& sink,
                                                  ShuffleStats* stats, InputOpener& opener) {
  const Folder folder{request.temporary_directory,
                      request.temporary_directory != nullptr
                          ? path_name(request.temporary_directory)
                          : path_name(default_scratch_directory().c_str())};
  Shuffle shuffle(request, paths, generator, folder);
  auto read =
      keep_each(paths, {.probability = 1, .header = request.header}, generator, shuffle, opener);
  if (read) read = shuffle.finish(sink);
  if (stats != nullptr) *stats = shuffle.stats();
  return read;
}

}  // namespace tavrel
