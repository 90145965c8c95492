// The lines a sample of files draws from: one file, or many laid end to end in
// one range of offsets, each file's lines its own, the many opened only when a
// pick lands in them and kept open a few at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "src/sample/line_splitter.h"
#include "tavrel/bytes.h"
#include "tavrel/file.h"
#include "tavrel/io_error.h"
#include "tavrel/tavrel.h"

namespace tavrel {

// The files of a population of several: their lengths, known before any is
// opened, their names for messages, and each opened when first read.
class FileSource {
 public:
  virtual std::size_t size() const = 0;
  virtual std::uint64_t length(std::size_t file) const = 0;
  virtual std::string name(std::size_t file) const = 0;
  // RandomAccessFile::try_cost() of `file`, known before it is opened.
  virtual std::uint64_t try_cost(std::size_t) const { return kLocalTryCost; }
  // Whether `file` is local: one whose reads a writer may change in the
  // middle of, with no validator (a remote file's) to tell.
  virtual bool local(std::size_t) const { return true; }
  // Opens `file`, or fails. The population measures it: one that is no
  // longer length(file) bytes long fails with file_length_changed().
  [[nodiscard]] virtual std::expected<std::unique_ptr<RandomAccessFile>, IoError> open(
      std::size_t file) = 0;

 protected:
  ~FileSource() = default;
};

// The offsets of a population are those of its files' lines, file after file:
// file i's byte begin_i + x is the population's byte base_i + x, where begin_i
// is 0, or the end of its header when headers are cut, and base_i is the
// bytes of lines of the files before it. A line never spans two files: a
// file's first byte starts a line and its end ends one. Offsets in messages
// are the file's own, and failed_file() says which file a failure is about.
class Population {
 public:
  // The lines of the file `reader` reads, which outlives the population.
  explicit Population(Tavrel& reader);
  // The lines of the files of `source`, which outlives the population. At
  // most `most_open` (>= 1) are open at once, the least recently read closed
  // first, and fewer when the process runs out of descriptors.
  // Their lines end at `terminator`, as Tavrel::from_file() takes it.
  explicit Population(FileSource& source, std::size_t most_open = kOpenFiles,
                      char terminator = '\n');

  Population(const Population&) = delete;
  Population& operator=(const Population&) = delete;

  static constexpr std::size_t kOpenFiles = 16;
  // The most offsets one starts_lines() call answers.
  static constexpr std::size_t kMostTogether = 64;

  // The byte that ends its lines.
  char terminator() const { return terminator_; }

  // The bytes of all lines together: each offset below it is some line's.
  std::uint64_t length() const { return length_; }

  // The most tries the probing makes: ceil(B / page_size) for the B bytes of
  // lines in files of kLocalTryCost, plus ceil(B_i / try_cost(i)) for each
  // other file i with B_i bytes of lines; at least 1.
  std::uint64_t tries_cap(std::uint64_t page_size) const;

  // Whether every file is local (FileSource::local()): none is remote.
  bool all_local() const;

  // Takes the first line of each file that has one as its header, which
  // the lines then leave out, and returns the header (the first file's), or
  // nothing when no file has a byte. Every file with a byte is opened and its
  // first line read as Tavrel::line_at() reads one, and must be the first
  // one's, or the file's error is header_differs() of the first one's name.
  [[nodiscard]] std::expected<std::optional<Bytes>, IoError> cut_headers();
  // The file of the header cut_headers() returned.
  std::size_t header_file() const { return header_file_; }

  // Tavrel::starts_line() of the file byte `offset` lies in: a file's first
  // line byte starts a line.
  [[nodiscard]] std::expected<bool, IoError> starts_line(std::uint64_t offset);
  // starts_line() of each of `offsets` (each below length()), several at
  // once: answers a front part of them, all in one file, into the same places
  // of `starts` (at least as long) and returns how many, at least one unless
  // `offsets` is empty, as Tavrel::starts_lines() answers them. Opens no file
  // but the first offset's.
  [[nodiscard]] std::expected<std::size_t, IoError> starts_lines(
      std::span<const std::uint64_t> offsets, std::span<bool> starts);
  // Tavrel::will_pick() of those of `origins` (each below length()) that lie
  // in the first one's file, which it opens as a pick there would: only
  // advice, and a file that cannot be opened is left for the pick to fail.
  void will_pick(std::span<const std::uint64_t> origins);
  // Tavrel::line_at() of the file byte `offset` (below length()) lies in, with
  // the line's start and end as the population's offsets.
  [[nodiscard]] std::expected<Line, IoError> line_at(std::uint64_t offset);
  // The start of the line after `line`: one past its terminator, or the end
  // of its file's lines.
  [[nodiscard]] std::expected<std::uint64_t, IoError> next_start(const Line& line);
  // The file byte `offset` (below length()) lies in.
  std::size_t file_of(std::uint64_t offset) const;

  // Hands every file's lines to `splitter` in order, each file as one part,
  // read once from the front, the system told of the bytes ahead.
  [[nodiscard]] std::expected<void, IoError> pass(LineSplitter& splitter);

  // line_moved(), line_reads_otherwise(), line_overlaps_picked() and
  // picked_lines_too_large() for population offsets, told in the offsets of
  // their file.
  [[nodiscard]] IoError line_moved(std::uint64_t picked_at, std::uint64_t start);
  [[nodiscard]] IoError line_reads_otherwise(std::uint64_t picked_at);
  [[nodiscard]] IoError line_overlaps_picked(std::uint64_t start, std::uint64_t end);
  [[nodiscard]] IoError picked_lines_too_large(std::uint64_t start, std::uint64_t end,
                                               std::uint64_t held);

  // The file the last failure was about; nothing when it was about none.
  std::optional<std::size_t> failed_file() const { return failed_; }

 private:
  struct Part {
    std::uint64_t base = 0;   // the population's offset of `begin`
    std::uint64_t begin = 0;  // the file's first byte of lines
    std::uint64_t end = 0;    // the file's length
  };
  struct Open {
    std::size_t file;
    std::uint64_t last_used;
    Tavrel reader;
  };

  // Bases and length_ from the parts' begins and ends.
  void lay_out();
  // The reader of `file`, opened (and the least recently used closed) as needed.
  [[nodiscard]] std::expected<Tavrel*, IoError> reader(std::size_t file);
  // `error`, which is about `file`.
  IoError about(std::size_t file, IoError error) {
    failed_ = file;
    return error;
  }
  std::uint64_t local(std::size_t file, std::uint64_t offset) const {
    return offset - parts_[file].base + parts_[file].begin;
  }
  std::uint64_t global(std::size_t file, std::uint64_t offset) const {
    return offset - parts_[file].begin + parts_[file].base;
  }

  Tavrel* single_ = nullptr;
  FileSource* source_ = nullptr;
  std::vector<Part> parts_;
  std::uint64_t length_ = 0;
  std::vector<Open> open_;
  // Each file's place in open_, or kNoSlot while it is not open.
  std::vector<std::size_t> slot_;
  static constexpr std::size_t kNoSlot = ~std::size_t{0};
  std::size_t most_open_ = 1;
  std::uint64_t uses_ = 0;
  std::optional<std::size_t> failed_;
  std::size_t header_file_ = 0;
  char terminator_ = '\n';
};

}  // namespace tavrel
