// RemoteFile: the cache of fetched extents, the choice of what a read that
// misses fetches, the check of reads that go on from one answer into
// another, and the tries of uniform picks fetched together.
#include "src/remote/remote_file.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>
#include <string_view>

#include "src/errors/messages.h"
#include "tavrel/tavrel.h"

namespace tavrel {
namespace {

// The bytes each block of the reader's boundary searches asks for: a try's
// start search reads the kScan bytes before its offset first.
constexpr std::uint64_t kScan = Tavrel::scan_block_size();

// The cache keeps at most this many extents and this many bytes in them.
constexpr std::size_t kMostExtents = 256;
// Room for two runs of the greatest length, since keep() evicts for size only when the total is
// above this.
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

const RemoteFile::Edge* RemoteFile::edge(std::uint64_t at, bool after) const {
  auto found = std::find_if(edges_.begin(), edges_.end(), [at, after](const Edge& e) {
    return e.at == at && e.after == after && !e.bytes.empty();
  });
  return found != edges_.end() ? &*found : nullptr;
}

void RemoteFile::fetch(std::span<RangeFetch> fetches) {
  const std::uint64_t before = client_.requests();
  const Edge* lead = nullptr;
  const Edge* trail = nullptr;
  if (reading_ && fetches.size() == 1 && fetches[0].pieces == nullptr) {
    lead = edge(fetches[0].from, false);
    trail = edge(fetches[0].to, true);
  }
  if (lead == nullptr && trail == nullptr) {
    client_.fetch(*object_, fetches);
  } else {
    // The lines open at the range's two ends, as earlier answers gave them,
    // asked for in the same request and compared.
    RangeFetch& asked = fetches[0];
    const std::string_view ahead = lead != nullptr ? std::string_view(lead->bytes) : "";
    const std::string_view behind = trail != nullptr ? std::string_view(trail->bytes) : "";
    const auto size = static_cast<std::size_t>(asked.to - asked.from);
    std::string bytes(ahead.size() + size + behind.size(), '\0');
    RangeFetch joined{.from = asked.from - ahead.size(),
                      .to = asked.to + behind.size(),
                      .out = {bytes.data(), bytes.size()}};
    client_.fetch(*object_, std::span(&joined, 1));
    if (!joined.result) {
      asked.result = std::unexpected(std::move(joined.result.error()));
    } else if (*joined.result < bytes.size()) {
      asked.result =
          std::unexpected(remote_short_body(object_->shown, *joined.result, bytes.size()));
    } else if (bytes.compare(0, ahead.size(), ahead) != 0) {
      asked.result =
          std::unexpected(remote_sent_other_bytes(object_->shown, joined.from, asked.from));
    } else if (bytes.compare(ahead.size() + size, behind.size(), behind) != 0) {
      asked.result = std::unexpected(remote_sent_other_bytes(object_->shown, asked.to, joined.to));
    } else {
      std::memcpy(asked.out.data(), bytes.data() + ahead.size(), size);
      asked.result = size;
      if (lead != nullptr) checked_from_ = asked.from;
      if (trail != nullptr) checked_to_ = asked.to;
      // What a read that misses keeps (less than a block) is kept with the
      // open lines too, found before it: a later read that joins the same
      // edge, a pass through the cache, checks it there without a request.
      if (size < kRemoteBlock) {
        keep(joined.from, std::make_shared<const std::string>(std::move(bytes)));
      }
    }
  }
  requests_ += client_.requests() - before;
}

std::expected<std::size_t, IoError> RemoteFile::read_at(std::uint64_t offset, std::span<char> out) {
  reading_ = true;
  checked_from_ = checked_to_ = ~std::uint64_t{0};
  auto got = read_some(offset, out);
  reading_ = false;
  if (!got || *got == 0) return got;
  const std::string_view given(out.data(), *got);
  const Edge* lead = edge(offset, false);
  const Edge* trail = edge(offset + given.size(), true);
  const std::string_view ahead =
      lead != nullptr && checked_from_ != offset ? std::string_view(lead->bytes) : "";
  const std::string_view behind = trail != nullptr && checked_to_ != offset + given.size()
                                      ? std::string_view(trail->bytes)
                                      : "";
  if (!ahead.empty() || !behind.empty()) {
    if (auto checked = check_join(offset, given, ahead, behind); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
  }
  remember(offset, given, lead, trail);
  return got;
}

std::expected<void, IoError> RemoteFile::check_join(std::uint64_t offset, std::string_view given,
                                                    std::string_view ahead,
                                                    std::string_view behind) {
  const std::uint64_t from = offset - ahead.size();
  const std::uint64_t end = offset + given.size();
  const std::uint64_t to = end + behind.size();
  // The first part of [from, to) that `bytes` (from `from` on) holds
  // otherwise, or nothing; `given` only when `whole`.
  auto differs = [&](const char* bytes, bool whole) -> std::optional<IoError> {
    const std::string_view answer(bytes, static_cast<std::size_t>(to - from));
    if (answer.substr(0, ahead.size()) != ahead) {
      return remote_sent_other_bytes(object_->shown, from, offset);
    }
    if (whole && answer.substr(ahead.size(), given.size()) != given) {
      return remote_sent_other_bytes(object_->shown, offset, end);
    }
    if (answer.substr(ahead.size() + given.size()) != behind) {
      return remote_sent_other_bytes(object_->shown, end, to);
    }
    return std::nullopt;
  };
  std::optional<IoError> other;
  // The extent `given` came from (read_some() gives cached bytes from the
  // first extent holding `offset`, and a block it fetched is the only one):
  // when it holds the open lines too, only they are compared.
  if (const Extent* source = cached(offset);
      source != nullptr && source->from <= from && to <= source->end()) {
    other = differs(source->bytes->data() + (from - source->from), false);
  } else if (const Extent* extent = covering(from, to)) {
    other = differs(extent->bytes->data() + (from - extent->from), true);
  } else {
    // The bytes given and the lines at their ends are of several answers, and
    // no extent holds them all: one request for them.
    auto held = std::make_shared<std::string>(static_cast<std::size_t>(to - from), '\0');
    RangeFetch one{.from = from, .to = to, .out = {held->data(), held->size()}};
    fetch(std::span(&one, 1));  // not reading_ any more: exactly these bytes
    if (!one.result) return std::unexpected(std::move(one.result.error()));
    if (*one.result < held->size()) {
      return std::unexpected(remote_short_body(object_->shown, *one.result, held->size()));
    }
    other = differs(held->data(), true);
    if (!other) keep(from, std::move(held));
  }
  if (other) return std::unexpected(std::move(*other));
  return {};
}

void RemoteFile::remember(std::uint64_t offset, std::string_view given, const Edge* lead,
                          const Edge* trail) {
  const std::size_t look = std::min(given.size(), kRemoteJoinChecked);
  // The line open at the end: from its LF on; without an LF in the last
  // bytes, the line goes on from before them (from the edge the read
  // joined, if it joined one), and its last kRemoteJoinChecked bytes are kept.
  std::string end_line;
  const std::string_view last = given.substr(given.size() - look);
  if (const std::size_t lf = last.rfind('\n'); lf != std::string_view::npos) {
    end_line.assign(last.substr(lf));
  } else {
    if (lead != nullptr) end_line.assign(lead->bytes);
    end_line.append(last);
    if (end_line.size() > kRemoteJoinChecked) {
      end_line.erase(0, end_line.size() - kRemoteJoinChecked);
    }
  }
  // The line open at the start: up to its LF, or on into the edge after.
  std::string start_line;
  const std::string_view first = given.substr(0, look);
  if (const std::size_t lf = first.find('\n'); lf != std::string_view::npos) {
    start_line.assign(first.substr(0, lf + 1));
  } else {
    start_line.assign(first);
    if (trail != nullptr) start_line.append(trail->bytes);
    start_line.resize(std::min(start_line.size(), kRemoteJoinChecked));
  }
  put(Edge{offset + given.size(), false, std::move(end_line)});
  put(Edge{offset, true, std::move(start_line)});
}

void RemoteFile::put(Edge e) {
  auto same = std::find_if(edges_.begin(), edges_.end(), [&e](const Edge& held) {
    return held.at == e.at && held.after == e.after;
  });
  if (same != edges_.end()) {
    *same = std::move(e);
    return;
  }
  edges_[next_edge_] = std::move(e);
  next_edge_ = (next_edge_ + 1) % edges_.size();
}

std::expected<std::size_t, IoError> RemoteFile::read_some(std::uint64_t offset,
                                                          std::span<char> out) {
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

const RemoteFile::Extent* RemoteFile::covering(std::uint64_t from, std::uint64_t to) {
  auto found = std::find_if(extents_.begin(), extents_.end(), [from, to](const Extent& extent) {
    return extent.from <= from && to <= extent.end();
  });
  if (found == extents_.end()) return nullptr;
  found->used = ++uses_;
  return &*found;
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
