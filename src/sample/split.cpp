// The split of the inputs' lines into parts: a part drawn for each line, or
// dealt to exact sizes, or hashed from a key, the parts written to temporary
// files that are put at their outputs together once all are whole.
#include "src/sample/split.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>

#include "src/compress/write_file.h"
#include "src/errors/messages.h"
#include "src/remote/url.h"
#include "tavrel/file.h"

namespace tavrel {
namespace {

// SipHash-2-4 of `bytes` under the key (k0, k1).
std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  std::uint64_t v0 = 0x736f6d6570736575 ^ k0;
  std::uint64_t v1 = 0x646f72616e646f6d ^ k1;
  std::uint64_t v2 = 0x6c7967656e657261 ^ k0;
  std::uint64_t v3 = 0x7465646279746573 ^ k1;
  auto round = [&] {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  };
  // Little-endian words, whatever the processor's order.
  auto word_at = [](const char* p, std::size_t n) {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < n; ++i) {
      m |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    }
    return m;
  };
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    const std::uint64_t m = word_at(bytes.data() + i, 8);
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
  const std::uint64_t last =
      word_at(bytes.data() + whole, bytes.size() - whole) | (std::uint64_t{bytes.size()} << 56);
  v3 ^= last;
  round();
  round();
  v0 ^= last;
  v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// The second half of the hash's key, fixed: the seed is the first.
constexpr std::uint64_t kKeyHalf = 0x74617672656c6b79;

// A part's output: an AtomicFile written at its end through a buffer.
class PartFile {
 public:
  explicit PartFile(AtomicFile file) : file_(std::move(file)) {}

  std::expected<void, IoError> add(std::string_view line) {
    buffer_.append(line);
    buffer_ += '\n';
    if (buffer_.size() >= kBuffer) return flush();
    return {};
  }

  std::expected<void, IoError> flush() {
    if (buffer_.empty()) return {};
    if (auto wrote = file_.write_at(written_, buffer_); !wrote) return wrote;
    written_ += buffer_.size();
    buffer_.clear();
    return {};
  }

  // Writes what the buffer holds and flushes the file to the device.
  std::expected<void, IoError> finish() {
    if (auto flushed = flush(); !flushed) return flushed;
    return file_.flush();
  }

  std::expected<void, IoError> commit() { return file_.commit(); }

 private:
  static constexpr std::size_t kBuffer = 1 << 20;
  AtomicFile file_;
  std::string buffer_;
  std::uint64_t written_ = 0;
};

// How each line's part is chosen.
enum class Choice { kDrawn, kDealt, kKeyed };

// The pass that hands every line to its part.
class Splitter final : public LineSink {
 public:
  Splitter(const SplitRequest& request, std::span<const std::string> names,
           std::vector<PartFile>& parts, SeededGenerator& generator)
      : request_(request),
        names_(names),
        parts_(parts),
        generator_(generator),
        numbers_(request.header),
        header_due_(request.header) {}

  // Deals the next `lines` lines to parts of exactly `sizes`.
  void deal(std::vector<std::uint64_t> sizes, std::uint64_t lines) {
    left_ = std::move(sizes);
    left_total_ = lines;
    counted_ = lines;
  }

  std::expected<void, IoError> take(std::string_view line, std::size_t input) override {
    if (header_due_) {
      header_due_ = false;
      if (request_.key) {
        auto index = field_index(*request_.key, line, request_.delimiter);
        if (!index) return std::unexpected(std::move(index.error()));
        key_index_ = *index;
      }
      for (PartFile& part : parts_) {
        if (auto added = part.add(line); !added) return added;
      }
      return {};
    }
    auto part = part_of(line, input);
    if (!part) return std::unexpected(std::move(part.error()));
    return parts_[*part].add(line);
  }

  // The first field-named key needs the header: looked up before any line.
  std::expected<void, IoError> set_up() {
    if (request_.key && !request_.header) {
      auto index = field_index(*request_.key, std::nullopt, request_.delimiter);
      if (!index) return std::unexpected(std::move(index.error()));
      key_index_ = *index;
    }
    return {};
  }

  // Whether the lines dealt were as many as counted.
  std::expected<void, IoError> all_dealt() const {
    if (left_total_ != 0)
      return std::unexpected(line_count_changed(counted_, counted_ - left_total_));
    return {};
  }

 private:
  std::expected<std::size_t, IoError> part_of(std::string_view line, std::size_t input) {
    if (request_.key) {
      const std::uint64_t number = numbers_.next(input);
      auto key = field_at(line, key_index_, request_.delimiter);
      if (!key) {
        return std::unexpected(field_missing(names_[input], number, request_.key->shown()));
      }
      return part_of_key(request_.key_seed, *key, request_.weights);
    }
    if (!request_.exact) {
      const double draw = static_cast<double>(generator_.below(std::uint64_t{1} << 53)) * 0x1p-53;
      return part_of_draw(draw, request_.weights);
    }
    // Sequential sampling without replacement: part i with chance
    // left_i / left_total, which deals every assignment of the sizes alike.
    if (left_total_ == 0) return std::unexpected(line_count_changed(counted_, counted_ + 1));
    std::uint64_t r = generator_.below(left_total_);
    std::size_t i = 0;
    while (r >= left_[i]) r -= left_[i++];
    --left_[i];
    --left_total_;
    return i;
  }

  const SplitRequest& request_;
  std::span<const std::string> names_;
  std::vector<PartFile>& parts_;
  SeededGenerator& generator_;
  LineNumbers numbers_;
  bool header_due_;
  std::size_t key_index_ = 0;
  std::vector<std::uint64_t> left_;
  std::uint64_t left_total_ = 0;
  std::uint64_t counted_ = 0;
};

// The lines of a pass counted.
class Counter final : public LineSink {
 public:
  explicit Counter(bool header) : header_due_(header) {}
  std::expected<void, IoError> take(std::string_view, std::size_t) override {
    if (header_due_) {
      header_due_ = false;
    } else {
      ++lines_;
    }
    return {};
  }
  std::uint64_t lines() const { return lines_; }

 private:
  bool header_due_;
  std::uint64_t lines_ = 0;
};

}  // namespace

std::vector<std::uint64_t> exact_sizes(std::uint64_t lines, std::span<const double> weights) {
  const double total = std::accumulate(weights.begin(), weights.end(), 0.0);
  std::vector<std::uint64_t> sizes(weights.size());
  std::vector<double> remainders(weights.size());
  std::uint64_t given = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    const long double share =
        static_cast<long double>(lines) * (static_cast<long double>(weights[i]) / total);
    const long double whole = std::floor(share);
    sizes[i] = std::min<std::uint64_t>(static_cast<std::uint64_t>(whole), lines - given);
    given += sizes[i];
    remainders[i] = weights[i] > 0 ? static_cast<double>(share - whole) : -1;
  }
  // The lines left over, one each, to the largest remainders first.
  std::vector<std::size_t> order(weights.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return remainders[a] > remainders[b]; });
  for (std::size_t k = 0; given < lines; k = (k + 1) % order.size()) {
    if (weights[order[k]] <= 0) continue;
    ++sizes[order[k]];
    ++given;
  }
  return sizes;
}

std::size_t part_of_draw(double draw, std::span<const double> weights) {
  const double total = std::accumulate(weights.begin(), weights.end(), 0.0);
  const double at = draw * total;
  double edge = 0;
  std::size_t last = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    if (weights[i] <= 0) continue;
    edge += weights[i];
    last = i;
    if (at < edge) return i;
  }
  return last;  // rounding put it at the very end: the last part that has weight
}

std::size_t part_of_key(std::uint64_t seed, std::string_view key, std::span<const double> weights) {
  const std::uint64_t hash = siphash(seed, kKeyHalf, key);
  return part_of_draw(static_cast<double>(hash >> 11) * 0x1p-53, weights);
}

bool can_read_twice(const PathChar* path) {
  if (path == nullptr) return false;
  if (is_remote(path)) return true;
  auto seen = look_up_input(path);
  return !seen || !seen->stream;  // a path that fails fails when opened
}

std::expected<void, InputsFailure> split_inputs(std::span<const PathChar* const> paths,
                                                std::span<const std::string> names,
                                                const SplitRequest& request,
                                                SeededGenerator& generator, InputOpener& opener) {
  auto general = [](IoError error) { return std::unexpected(InputsFailure{std::move(error), {}}); };
  std::vector<PartFile> parts;
  parts.reserve(request.outputs.size());
  for (const PathChar* output : request.outputs) {
    auto file = AtomicFile::create(output, "output");
    if (!file) return general(std::move(file.error()));
    parts.emplace_back(std::move(*file));
  }
  Splitter splitter(request, names, parts, generator);
  if (auto set = splitter.set_up(); !set) return general(std::move(set.error()));
  // Reading every line: keep_each() keeping each with probability 1 draws
  // nothing from the generator.
  const KeepRequest every{.probability = 1, .header = request.header};
  // No inputs at all (an empty --files0-from list) leave every part empty.
  if (paths.empty()) {
  } else if (request.exact) {
    Counter counter(request.header);
    if (auto counted = keep_each(paths, every, generator, counter, opener); !counted) {
      return std::unexpected(std::move(counted.error()));
    }
    splitter.deal(exact_sizes(counter.lines(), request.weights), counter.lines());
  }
  if (!paths.empty()) {
    if (auto split = keep_each(paths, every, generator, splitter, opener); !split) {
      return std::unexpected(std::move(split.error()));
    }
  }
  if (auto dealt = splitter.all_dealt(); !dealt) return general(std::move(dealt.error()));
  // Every part is written whole and on the device before any is put in
  // place: what is left to fail is a rename, one after another.
  for (PartFile& part : parts) {
    if (auto finished = part.finish(); !finished) return general(std::move(finished.error()));
  }
  for (PartFile& part : parts) {
    if (auto committed = part.commit(); !committed) return general(std::move(committed.error()));
  }
  return {};
}

}  // namespace tavrel
