// A remote file read at random through range requests: aligned blocks kept in
// a small cache, runs that grow while reads go on in one direction, long
// reads fetched whole, and the tries of uniform picks fetched together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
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
  void keep(std::uint64_t from, std::shared_ptr<const std::string> bytes, bool head = false);
  // Fetches the ranges, counting them.
  void fetch(std::span<RangeFetch> fetches);

  HttpClient& client_;
  std::shared_ptr<const RemoteObject> object_;
  std::vector<Extent> extents_;
  std::uint64_t uses_ = 0;
  std::uint64_t requests_ = 0;
  // Where the last read ended: a read that starts there goes on with the
  // run, whose last forward fetch was run_ bytes (0: no run).
  std::uint64_t read_to_ = 0;
  std::uint64_t run_ = 0;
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
