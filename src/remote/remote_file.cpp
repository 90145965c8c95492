// RemoteFile: the cache of fetched extents, the choice of what a read that
// misses fetches, and the tries of uniform picks fetched together.
#include "src/remote/remote_file.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "src/errors/messages.h"
#include "tavrel/tavrel.h"

namespace tavrel {
namespace {

// The bytes each block of the reader's boundary searches asks for: a try's
// start search reads the kScan bytes before its offset first.
constexpr std::uint64_t kScan = Tavrel::scan_block_size();

// The cache keeps at most this many extents and this many bytes in them.
constexpr std::size_t kMostExtents = 256;
constexpr std::uint64_t kMostCachedBytes = 2 * kRemoteRunMost;

}  // namespace

RemoteFile::RemoteFile(HttpClient& client, std::shared_ptr<const RemoteObject> object,
                       std::shared_ptr<const std::string> head)
    : client_(client), object_(std::move(object)) {
  if (head && !head->empty()) keep(0, std::move(head), true);
}

std::expected<std::uint64_t, IoError> RemoteFile::measure() { return object_->length; }

RemoteFile::Extent* RemoteFile::cached(std::uint64_t offset) {
  // Of the extents that hold it, the one that reaches furthest: a pass through
  // a run's extent is not cut into the small ones of tries inside it.
  const auto reach = [offset](const Extent& extent) -> std::uint64_t {
    return extent.from <= offset && offset < extent.end() ? extent.end() : 0;
  };
  auto found =
      std::max_element(extents_.begin(), extents_.end(),
                       [&reach](const Extent& a, const Extent& b) { return reach(a) < reach(b); });
  if (found == extents_.end() || reach(*found) == 0) return nullptr;
  found->used = ++uses_;
  return &*found;
}

void RemoteFile::keep(std::uint64_t from, std::shared_ptr<const std::string> bytes, bool head) {
  std::uint64_t total = std::accumulate(
      extents_.begin(), extents_.end(), std::uint64_t{bytes->size()},
      [](std::uint64_t sum, const Extent& extent) { return sum + extent.bytes->size(); });
  // The first response's bytes are never dropped: the pass starts from them.
  const auto droppable = [](const Extent& extent) { return !extent.head; };
  while (std::any_of(extents_.begin(), extents_.end(), droppable) &&
         (extents_.size() >= kMostExtents || total > kMostCachedBytes)) {
    auto oldest =
        std::min_element(extents_.begin(), extents_.end(), [](const Extent& a, const Extent& b) {
          return a.head != b.head ? b.head : a.used < b.used;
        });
    total -= oldest->bytes->size();
    extents_.erase(oldest);
  }
  extents_.push_back(
      Extent{.from = from, .bytes = std::move(bytes), .used = ++uses_, .head = head});
}

void RemoteFile::fetch(std::span<RangeFetch> fetches) {
  const std::uint64_t before = client_.requests();
  client_.fetch(*object_, fetches);
  requests_ += client_.requests() - before;
}

std::expected<std::size_t, IoError> RemoteFile::read_at(std::uint64_t offset, std::span<char> out) {
  const std::uint64_t length = object_->length;
  if (offset >= length || out.empty()) return 0;
  // A read that starts where the last one ended goes on through the file (a
  // pass, a long line, a stream's decoder); any other ends the run.
  const bool runs_on = read_to_ != 0 && offset == read_to_;
  if (!runs_on) run_ = 0;
  if (Extent* extent = cached(offset)) {
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), extent->end() - offset));
    std::memcpy(out.data(), extent->bytes->data() + (offset - extent->from), n);
    read_to_ = offset + n;
    return n;
  }
  const std::uint64_t asked_to = std::min<std::uint64_t>(length, offset + out.size());
  std::uint64_t from = offset;
  std::uint64_t to = asked_to;
  if (runs_on) {
    // A run forwards: each fetch twice the last, from kRemoteBlock up to
    // kRemoteRunMost, and never less than the read asks for. Kept, so that
    // the reads after it are served from it.
    run_ = std::clamp<std::uint64_t>(run_ * 2, kRemoteBlock, kRemoteRunMost);
    to = std::max(asked_to, std::min(length, offset + run_));
    last_run_ = kRemoteBlock;
    // The run's last piece, which the reads have gone past, is dropped first:
    // a pass holds one piece, not the cache's worth of them.
    std::erase_if(extents_, [offset](const Extent& extent) {
      return !extent.head && extent.end() == offset && extent.bytes->size() > kRemoteBlock;
    });
  } else if (asked_to - offset >= kRemoteBlock) {
    // A large read elsewhere goes straight into `out`.
    RangeFetch one{.from = offset, .to = asked_to, .out = out};
    fetch(std::span(&one, 1));
    if (one.result) read_to_ = offset + *one.result;
    return std::move(one.result);
  } else if (asked_to - offset > kScan) {
    // One longer than a search's block knows what it needs (a compressed
    // block, a frame, a list of the line index): exactly its bytes, kept,
    // since the list of a block, say, is read again by later tries in it.
    // A read right after it starts a run.
    last_run_ = kRemoteBlock;
  } else if (last_from_ > 0 && asked_to == last_from_ && last_run_ != 0) {
    // A run backwards, as a long line's start search makes.
    last_run_ = std::min<std::uint64_t>(last_run_ * 2, kRemoteRunMost);
    to = last_from_;
    from = to > last_run_ ? to - last_run_ : 0;
  } else if (fetched_to_ != 0 && offset >= fetched_to_ && offset - fetched_to_ < kRemoteBlock) {
    // A little past the last fetch's end: reads that skip forward, as the
    // walk through a BGZF file's headers does, go from the read on and grow
    // as a run does, where blocks centred on them would each fetch again
    // half of the one before.
    skip_run_ = std::clamp<std::uint64_t>(skip_run_ * 2, kRemoteBlock, kRemoteRunMost);
    to = std::max(asked_to, std::min(length, offset + skip_run_));
    last_run_ = kRemoteBlock;
    std::erase_if(extents_, [this](const Extent& extent) {
      return !extent.head && extent.end() == fetched_to_ && extent.bytes->size() > kRemoteBlock;
    });
  } else {
    // The block centred on the read.
    from = offset > kRemoteBlock / 2 ? offset - kRemoteBlock / 2 : 0;
    to = std::max(asked_to, std::min<std::uint64_t>(length, from + kRemoteBlock));
    last_run_ = kRemoteBlock;
    skip_run_ = 0;
  }
  auto held = std::make_shared<std::string>(static_cast<std::size_t>(to - from), '\0');
  RangeFetch one{.from = from, .to = to, .out = {held->data(), held->size()}};
  fetch(std::span(&one, 1));
  if (!one.result) return std::unexpected(std::move(one.result.error()));
  held->resize(*one.result);
  last_from_ = from;
  const std::uint64_t got_to = from + held->size();
  fetched_to_ = got_to;
  if (offset >= got_to) return 0;  // the server sent less than the bytes asked for
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), got_to - offset));
  std::memcpy(out.data(), held->data() + (offset - from), n);
  read_to_ = offset + n;
  keep(from, std::move(held));
  return n;
}

std::expected<std::size_t, IoError> RemoteFile::read_in_pieces(std::uint64_t offset,
                                                               std::span<char> out,
                                                               Pieces& pieces) {
  const std::uint64_t length = object_->length;
  const std::uint64_t asked_to = std::min<std::uint64_t>(length, offset + out.size());
  if (offset < length && asked_to - offset >= kRemoteBlock && cached(offset) == nullptr) {
    RangeFetch one{.from = offset, .to = asked_to, .out = out, .pieces = &pieces};
    fetch(std::span(&one, 1));
    if (one.result) read_to_ = offset + *one.result;
    return std::move(one.result);
  }
  return RandomAccessFile::read_in_pieces(offset, out, pieces);
}

void RemoteFile::will_pick(std::span<const std::uint64_t> origins) {
  const std::uint64_t length = object_->length;
  std::vector<RangeFetch> fetches;
  std::vector<std::shared_ptr<std::string>> bytes;
  for (const std::uint64_t origin : origins) {
    if (origin >= length) continue;
    // The start search's first read, [origin - kScan, origin), and the block a
    // miss there fetches.
    const std::uint64_t first = origin >= kScan ? origin - kScan : 0;
    if (cached(first) != nullptr && cached(origin) != nullptr) continue;
    const bool planned = std::any_of(fetches.begin(), fetches.end(), [&](const RangeFetch& f) {
      return f.from <= first && origin < f.to;
    });
    if (planned) continue;
    const std::uint64_t from = first > kRemoteBlock / 2 ? first - kRemoteBlock / 2 : 0;
    const std::uint64_t to = std::min<std::uint64_t>(length, from + kRemoteBlock);
    bytes.push_back(std::make_shared<std::string>(static_cast<std::size_t>(to - from), '\0'));
    fetches.push_back(
        RangeFetch{.from = from, .to = to, .out = {bytes.back()->data(), bytes.back()->size()}});
  }
  if (fetches.size() < 2) return;  // one block is fetched as well by the pick itself
  fetch(fetches);
  for (std::size_t i = 0; i < fetches.size(); ++i) {
    if (!fetches[i].result || *fetches[i].result == 0) continue;
    bytes[i]->resize(*fetches[i].result);
    keep(fetches[i].from, std::move(bytes[i]));
  }
}

void RemoteFile::will_read(std::span<const ByteRange> ranges) {
  const std::uint64_t length = object_->length;
  std::vector<RangeFetch> fetches;
  std::vector<std::shared_ptr<std::string>> bytes;
  for (const ByteRange& range : ranges) {
    const std::uint64_t to = std::min(range.to, length);
    if (range.from >= to) continue;
    if (const Extent* extent = cached(range.from); extent != nullptr && extent->end() >= to) {
      continue;
    }
    const bool planned = std::any_of(fetches.begin(), fetches.end(), [&](const RangeFetch& f) {
      return f.from <= range.from && to <= f.to;
    });
    if (planned) continue;
    bytes.push_back(std::make_shared<std::string>(static_cast<std::size_t>(to - range.from), '\0'));
    fetches.push_back(RangeFetch{
        .from = range.from, .to = to, .out = {bytes.back()->data(), bytes.back()->size()}});
  }
  if (fetches.size() < 2) return;  // one range is fetched as well by its read
  fetch(fetches);
  for (std::size_t i = 0; i < fetches.size(); ++i) {
    if (!fetches[i].result || *fetches[i].result == 0) continue;
    bytes[i]->resize(*fetches[i].result);
    keep(fetches[i].from, std::move(bytes[i]));
  }
}

std::expected<std::size_t, IoError> RemoteFile::starts_lines(std::span<const std::uint64_t> offsets,
                                                             std::span<bool> starts) {
  struct Try {
    std::size_t index;  // into offsets
    std::size_t fetch;  // into fetches
  };
  std::vector<Try> tries;
  std::vector<RangeFetch> fetches;
  std::vector<std::shared_ptr<std::string>> bytes;
  const std::uint64_t length = object_->length;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const std::uint64_t offset = offsets[i];
    if (offset == 0 || offset >= length) {
      starts[i] = offset == 0;
      continue;
    }
    if (Extent* extent = cached(offset - 1)) {
      starts[i] = (*extent->bytes)[offset - 1 - extent->from] == '\n';
      continue;
    }
    // A fetch planned for an earlier try may hold this one's byte too.
    auto planned = std::find_if(fetches.begin(), fetches.end(), [offset](const RangeFetch& f) {
      return f.from <= offset - 1 && offset - 1 < f.to;
    });
    if (planned != fetches.end()) {
      tries.push_back({i, static_cast<std::size_t>(planned - fetches.begin())});
      continue;
    }
    const std::uint64_t from = offset >= kScan ? offset - kScan : 0;
    const std::uint64_t to = std::min<std::uint64_t>(length, from + kRemoteTryBytes);
    bytes.push_back(std::make_shared<std::string>(static_cast<std::size_t>(to - from), '\0'));
    fetches.push_back(
        RangeFetch{.from = from, .to = to, .out = {bytes.back()->data(), bytes.back()->size()}});
    tries.push_back({i, fetches.size() - 1});
  }
  if (!fetches.empty()) fetch(fetches);
  // The answer ends before the first try whose fetch failed or came short.
  std::size_t answered = offsets.size();
  for (const Try& t : tries) {
    // Every try has a fetch, so `fetches` is not empty here, which cppcheck misses:
    // cppcheck-suppress containerOutOfBounds
    RangeFetch& f = fetches[t.fetch];
    const std::uint64_t before = offsets[t.index] - 1;
    if (!f.result || f.from + *f.result <= before) {
      answered = t.index;
      if (answered == 0) {
        if (!f.result) return std::unexpected(std::move(f.result.error()));
        return std::unexpected(remote_short_body(object_->shown, *f.result, f.to - f.from));
      }
      break;
    }
    starts[t.index] = (*bytes[t.fetch])[before - f.from] == '\n';
  }
  for (std::size_t i = 0; i < fetches.size(); ++i) {
    if (!fetches[i].result) continue;
    bytes[i]->resize(*fetches[i].result);
    if (!bytes[i]->empty()) keep(fetches[i].from, std::move(bytes[i]));
  }
  return answered;
}

}  // namespace tavrel
