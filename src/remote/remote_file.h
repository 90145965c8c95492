// A remote file read at random through range requests: aligned blocks kept in
// a small cache, runs that grow while reads go on in one direction, long
// reads fetched whole, the tries of uniform picks fetched together, and the
// lines where one answer's bytes meet another's checked in one answer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/remote/http.h"
#include "src/tavrel/sampling_hints.h"
#include "tavrel/file.h"

namespace tavrel {

// The block a read that misses the cache fetches, centred on the read: a
// weighted pick's two searches and its line, when it is shorter than half of
// it, lie in one.
inline constexpr std::size_t kRemoteBlock = 64 * 1024;
// The least the first request of an input asks for: enough to tell its
// format and, most often, to read a header line.
inline constexpr std::size_t kRemoteHeadLeast = 4 * 1024;
// The most a run of reads in one direction fetches in one request: its fetches
// double from kRemoteBlock up to this.
inline constexpr std::size_t kRemoteRunMost = 16 * 1024 * 1024;
// The most bytes of the line open at the end of one read that the next read,
// going on from there, checks in its own answer (see RemoteFile::read_at()).
inline constexpr std::size_t kRemoteJoinChecked = 4096;

// The bytes fetched for a uniform pick's try at offset X: from the start of
// the reader's first start-search block before it (Tavrel::scan_block_size())
// on, so an accepted try's line, when it is
// short, is read from them without another request.
inline constexpr std::size_t kRemoteTryBytes = 512;

// What a try of a uniform pick costs on a remote file, as bytes of a pass
// (RandomAccessFile::try_cost()): a request costs about a round trip, the time
// a pass reads its bandwidth-delay product in (2.5 MB at 20 ms and 1 Gbit/s),
// and the tries go about 64 at once, which makes one worth some 32 KiB.
inline constexpr std::uint64_t kRemoteTryCost = 32 * 1024;

// The remote file `object`, whose requests go through `client` (which
// outlives it). `head` holds its bytes from 0 on as the first request
// brought them, kept as cached bytes.
class RemoteFile final : public RandomAccessFile, public SamplingHints {
 public:
  RemoteFile(HttpClient& client, std::shared_ptr<const RemoteObject> object,
             std::shared_ptr<const std::string> head);

  // The length the first response gave; never a request.
  std::expected<std::uint64_t, IoError> measure() override;
  // From the cache, or one request: for a read that starts where the last
  // one ended, of the next piece of the run, twice the last, from
  // kRemoteBlock up to kRemoteRunMost (so a pass over 1 GiB is some 70
  // requests); for a read longer than a search's block that the cache does
  // not hold, of exactly the bytes asked for; for one a little past the last
  // fetch's end (a walk that skips forward), of a piece from it on that grows
  // as a run's; else of the block centred on `offset`.
  // A read whose bytes go on from where a recent one's end (a pass, a search
  // forwards) or begin (a long line's reads backwards) checks the line open
  // there (at most kRemoteJoinChecked bytes of it) in the answer its own bytes
  // come from, so that no line is joined from two answers that differ: a
  // request that starts or ends there asks for those bytes too, and cached
  // bytes of another answer are compared with them (one request more only
  // where no extent holds both). Bytes that differ are remote_sent_other_bytes().
  std::expected<std::size_t, IoError> read_at(std::uint64_t offset, std::span<char> out) override;
  // A read of a block or more that the cache does not hold is one request,
  // its bytes handed on as they arrive; others as read_at().
  std::expected<std::size_t, IoError> read_in_pieces(std::uint64_t offset, std::span<char> out,
                                                     Pieces& pieces) override;
  // Answers every offset: from the cache where it holds the byte before,
  // else from kRemoteTryBytes fetched around it, all those fetches made at
  // once (a few dozen in flight). Fails when the first offset's fetch fails;
  // a later failure ends the answer before its offset.
  std::expected<std::size_t, IoError> starts_lines(std::span<const std::uint64_t> offsets,
                                                   std::span<bool> starts) override;

  // Fetches together the blocks that the picks at `origins` would fetch one
  // after another (the block centred on each start search's first read),
  // leaving out those the cache holds, and keeps them; a failure is left for
  // the pick to meet.
  void will_pick(std::span<const std::uint64_t> origins) override;

  // Fetches together those of `ranges` the cache does not hold whole, each
  // exactly, and keeps them; a failure is left for the read to meet.
  void will_read(std::span<const ByteRange> ranges) override;

  // kRemoteTryCost.
  std::uint64_t try_cost() const override { return kRemoteTryCost; }
  // Every request carries the validator of the first: a file that changed
  // fails the request rather than giving bytes of another version.
  bool reads_may_differ() const override { return false; }

  // The requests this file made, and the body bytes they brought.
  std::uint64_t requests() const { return requests_; }

 private:
  struct Extent {
    std::uint64_t from = 0;
    std::shared_ptr<const std::string> bytes;
    std::uint64_t used = 0;
    bool head = false;  // the first response's bytes, kept to the end
    std::uint64_t end() const { return from + bytes->size(); }
  };

  // The cached extent holding byte `offset`, or null.
  Extent* cached(std::uint64_t offset);
  // The cached extent holding all of [from, to), or null.
  const Extent* covering(std::uint64_t from, std::uint64_t to);
  void keep(std::uint64_t from, std::shared_ptr<const std::string> bytes, bool head = false);
  // A place where the bytes a read gave end, with the line open before it
  // (from its LF on), or begin, with the line open after it (up to its LF):
  // at most kRemoteJoinChecked bytes, as the answer that gave them had them.
  struct Edge {
    std::uint64_t at = ~std::uint64_t{0};
    bool after = false;  // the bytes are [at, at + size), not [at - size, at)
    std::string bytes;
  };
  // The edge at `at` of that side, or null.
  const Edge* edge(std::uint64_t at, bool after) const;
  // Fetches the ranges, counting them. A single range that read_at() fetches
  // and that starts (or ends) at an edge is asked for with the edge's bytes
  // too, which must be the same.
  void fetch(std::span<RangeFetch> fetches);
  // read_at() without the check of its ends.
  std::expected<std::size_t, IoError> read_some(std::uint64_t offset, std::span<char> out);
  // The check of a read of `given` at `offset` against the bytes `ahead` of
  // it and `behind` it that earlier reads gave, which fetch() did not make:
  // in the extent it came from, one that holds them all, or one request.
  std::expected<void, IoError> check_join(std::uint64_t offset, std::string_view given,
                                          std::string_view ahead, std::string_view behind);
  // The edges of a read of `given` at `offset`, which joined `lead` and
  // `trail` (or null).
  void remember(std::uint64_t offset, std::string_view given, const Edge* lead, const Edge* trail);
  void put(Edge e);

  HttpClient& client_;
  std::shared_ptr<const RemoteObject> object_;
  std::vector<Extent> extents_;
  std::uint64_t uses_ = 0;
  std::uint64_t requests_ = 0;
  // Where the last read ended: a read that starts there goes on with the
  // run, whose last forward fetch was run_ bytes (0: no run).
  std::uint64_t read_to_ = 0;
  std::uint64_t run_ = 0;
  // The edges of the last reads, the oldest replaced first: enough for a
  // search's blocks, and for the reads of a long line back and forth.
  std::array<Edge, 16> edges_;
  std::size_t next_edge_ = 0;
  bool reading_ = false;  // inside read_at()
  // The ends of the range whose edges fetch() checked in this read_at().
  std::uint64_t checked_from_ = ~std::uint64_t{0};
  std::uint64_t checked_to_ = ~std::uint64_t{0};
  // The start of the last fetch made for a read that missed, and the size of
  // a run backwards from it: a miss that ends right there goes on with it.
  std::uint64_t last_from_ = 0;
  std::uint64_t last_run_ = 0;
  // The end of the last fetch made for a read that missed, and the size of
  // the last fetch of reads that skip forward past it.
  std::uint64_t fetched_to_ = 0;
  std::uint64_t skip_run_ = 0;
};

}  // namespace tavrel
