// What the sampler asks of a file beyond its reads, of the files of this
// library alone: whether tries start lines (answered together where a file
// can), the lines about to be picked, and what a try costs. A file without
// these hints (one of a program's own) is answered by reading it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "tavrel/file.h"
#include "tavrel/io_error.h"

namespace tavrel {

// Bytes [from, to) of a file.
struct ByteRange {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
};

// The hints a file of ours gives beside being a RandomAccessFile; the
// sampler finds them with sampling_hints_of().
class SamplingHints {
 public:
  // Whether each of `offsets` (each below the file's length, in the order the
  // tries were drawn) is the first byte of a line: offset 0, or one whose
  // byte before is an LF. Answers a front part of `offsets` into the same
  // places of `starts` (at least as long) and returns how many: at least one
  // unless `offsets` is empty. Fails only when it cannot answer the first. A
  // file may answer from what it knows of itself without reading, or read the
  // bytes of several tries together.
  [[nodiscard]] virtual std::expected<std::size_t, IoError> starts_lines(
      std::span<const std::uint64_t> offsets, std::span<bool> starts) = 0;

  // Says that the lines covering each of `origins` (offsets below the file's
  // length, in the order they will be read) will probably be read soon, so
  // that a file whose every read costs a round trip may fetch their bytes
  // together. Only advice: it never fails and changes nothing a read
  // returns. By default it does nothing.
  virtual void will_pick(std::span<const std::uint64_t> origins);

  // Says that each of `ranges` (inside the file) will be read soon, whole
  // and exactly (the lists of a line index the tries of picks need), so that
  // a file whose every read costs a round trip may fetch them together and
  // keep them. Only advice, as will_pick(). By default it does nothing.
  virtual void will_read(std::span<const ByteRange> ranges);

  // What one try of a uniform pick costs, as the bytes a sequential pass over
  // the file reads in the same time: the probing of a file makes at most its
  // length over this many tries before it falls back on the pass. By default
  // kLocalTryCost; a remote file's is larger (a request costs a round trip),
  // and a block-compressed file's counts its blocks.
  [[nodiscard]] virtual std::uint64_t try_cost() const;

  // Where the bytes that one read_at() from `offset` (below the file's length)
  // delivers stop coming from one read of what the file reads from: a read
  // that runs past it joins the bytes of two reads, which a writer may have
  // changed between. By default no such place (kNoSeam): each read_at() is
  // one read. A file of compressed blocks says the end of the block.
  [[nodiscard]] virtual std::uint64_t one_read_until(std::uint64_t offset) const;
  static constexpr std::uint64_t kNoSeam = ~std::uint64_t{0};

  // Whether two reads of the file may give bytes of two versions of it with
  // nothing to tell: true of a local file, which a writer may change between
  // them; false of a remote one, whose every request carries its validator.
  // By default true.
  [[nodiscard]] virtual bool reads_may_differ() const;

  // The bytes from `offset` on read again into `out` as one read of what the
  // file reads from, none of them from a block or window kept from an earlier
  // read, each checked as read_at() checks it: so that they are the bytes of
  // one version of the file. Returns how many were delivered, fewer only at
  // the end of the file. By default read_at() until `out` is full or the file
  // ends, for a file whose read_at() keeps nothing.
  [[nodiscard]] virtual std::expected<std::size_t, IoError> read_afresh(std::uint64_t offset,
                                                                        std::span<char> out);

 protected:
  ~SamplingHints() = default;
};

// The hints of `file`, or null for a file that has none.
[[nodiscard]] SamplingHints* sampling_hints_of(RandomAccessFile& file);
[[nodiscard]] const SamplingHints* sampling_hints_of(const RandomAccessFile& file);

// SamplingHints::starts_lines() of `file`, which without hints answers the
// first offset alone, with one read_at of the byte before it (none for 0).
[[nodiscard]] std::expected<std::size_t, IoError> starts_lines_of(
    RandomAccessFile& file, std::span<const std::uint64_t> offsets, std::span<bool> starts);

// The first of `offsets` answered as a file without hints answers it: with one
// read_at of `file` of the byte before it (none for 0), which starts a line
// when it is `terminator`.
[[nodiscard]] std::expected<std::size_t, IoError> read_whether_starts_line(
    RandomAccessFile& file, std::span<const std::uint64_t> offsets, std::span<bool> starts,
    char terminator = '\n');

// SamplingHints::will_pick() of `file`: nothing without hints.
void will_pick_in(RandomAccessFile& file, std::span<const std::uint64_t> origins);

// SamplingHints::will_read() of `file`: nothing without hints.
void will_read_in(RandomAccessFile& file, std::span<const ByteRange> ranges);

// SamplingHints::try_cost() of `file`: kLocalTryCost without hints.
[[nodiscard]] std::uint64_t try_cost_of(const RandomAccessFile& file);

// SamplingHints::one_read_until() of `file`: kNoSeam without hints.
[[nodiscard]] std::uint64_t one_read_until_of(const RandomAccessFile& file, std::uint64_t offset);

// SamplingHints::reads_may_differ() of `file`: true without hints.
[[nodiscard]] bool reads_may_differ_of(const RandomAccessFile& file);

// SamplingHints::read_afresh() of `file`: without hints, read_at() until
// `out` is full or the file ends.
[[nodiscard]] std::expected<std::size_t, IoError> read_afresh_of(RandomAccessFile& file,
                                                                 std::uint64_t offset,
                                                                 std::span<char> out);

}  // namespace tavrel
