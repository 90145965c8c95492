// Sampling lines: k lines, uniform over lines or weighted by their bytes, with
// or without replacement, from a file that seeks (without reading it whole)
// or from a stream read once (a pipe), with draws that a seed reproduces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "tavrel/bytes.h"
#include "tavrel/io_error.h"
#include "tavrel/tavrel.h"

namespace tavrel {

// How likely each line is.
enum class Weighting : std::uint8_t {
  kBytes,    // as Tavrel::read_line(): its bytes, terminator included, over the file's
  kUniform,  // every line equally likely
};

// What to sample. Without `replace`, the lines are distinct: each next pick is
// drawn, with the weighting, from the lines not picked yet (successive
// sampling), and a source of fewer than `count` lines gives every line once,
// in random order. With `replace`, the picks are independent.
struct SampleRequest {
  std::uint64_t count = 1;
  Weighting weighting = Weighting::kBytes;
  bool replace = false;
};

// The cost model of probing a file that seeks. A uniform pick draws byte
// offsets and accepts one only when it is a line's first byte (and, without
// replacement, the line is not picked yet); each try is one 1-byte read, and
// the number of tries is geometric with mean file length / number of lines.
// A weighted pick without replacement draws origins and rejects those in
// lines picked already, with no read. All picks of a request together make
// at most ceil(file length / page_size) tries (at least 1): never more random
// reads than the file has pages, so probing costs at most what one pass over
// the file costs. Once the tries run out, the pick at hand and all later ones
// come from one sequential pass over the file instead (below).
struct ProbePolicy {
  std::uint64_t page_size = 4096;  // >= 1
};

// The lines picked, in the order they were drawn, each well-formed UTF-8
// without its terminator (nor the CR of a CR LF); and how they were found.
struct Sample {
  std::vector<Bytes> lines;
  std::uint64_t tries = 0;       // offsets drawn by the probing picks
  bool sequential_pass = false;  // whether the file was read through once
};

// Picks lines of the file `reader` reads, as `request` says, with draws from
// `draw` (an integer in [0, n), as random_below() or seeded_draw(); it is
// called in the same order for the same file and results, so a seed gives the
// same lines on every platform). Each line is found, read and checked by
// reader.read_line_at(), with its errors; on failure nothing is returned.
//
// The sequential pass: once the tries reach the cap, every remaining pick
// comes from one reading of the file from its start, which draws from the
// same conditional distribution: each remaining line (without replacement,
// each line not picked yet) enters a reservoir as the one-pass sampler below
// takes it, and the picks it gives are read again by read_line_at(). This
// keeps each pick exact because a failed try carries no information about
// which line is picked: the tries are independent, and a try that fails
// leaves every line's chance of being the accepted one as it was, so the
// pick's distribution given any number of failed tries is its distribution
// from the start. The switch depends on counts of tries only, so a seed
// still gives the same lines. A request for more distinct lines than the
// file holds always ends in the pass (the last tries can find no new line).
[[nodiscard]] std::expected<Sample, IoError> sample_lines(Tavrel& reader,
                                                          const SampleRequest& request,
                                                          const OriginDraw& draw,
                                                          const ProbePolicy& policy = {});

// One line of the file, every line equally likely: sample_lines() with a
// uniform request for one line.
[[nodiscard]] std::expected<Bytes, IoError> uniform_line(Tavrel& reader, const OriginDraw& draw,
                                                         const ProbePolicy& policy = {});

// Bytes that can be read only once, from front to back: a pipe, a FIFO, a
// terminal. Implementations retry interrupted reads themselves.
class ByteStream {
 public:
  ByteStream() = default;
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;
  virtual ~ByteStream() = default;

  // Reads up to `out.size()` (>= 1) bytes into the front of `out`; returns how
  // many, 0 only at the end of the stream.
  [[nodiscard]] virtual std::expected<std::size_t, IoError> read(std::span<char> out) = 0;
};

// Picks lines as sample_lines() does from `stream`, read once in blocks of
// 64 KiB. Uniform without replacement: a reservoir with skips (Li's Algorithm
// L). Weighted without replacement: Efraimidis-Spirakis keys u^(1/w), with a
// line's bytes as its weight w, the lines of the k largest keys in the order
// of their keys (which is the order of successive sampling). With
// replacement, either weighting: k independent one-line samplers, each of
// which takes line i with probability w_i / (w_1 + ... + w_i), with skips to
// the next line one of them takes. Memory is the lines held plus the 64 KiB
// block, and, for weighted picks, the line being read. Every line returned is
// checked as Tavrel::read_line() checks its line, with the offsets of the
// stream in its messages, and only once the stream has ended. Fails with
// UnexpectedEof "Empty file" for a stream of no bytes, or with the stream's
// or a check's error.
[[nodiscard]] std::expected<std::vector<Bytes>, IoError> sample_stream(ByteStream& stream,
                                                                       const SampleRequest& request,
                                                                       const OriginDraw& draw);

}  // namespace tavrel
