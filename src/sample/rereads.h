// What a stream over a file offers the passes that check the lines it gives:
// each of its reads is one read of the file, and its bytes can be read again
// as one read, so that a line its reads joined can be told from a torn one.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "src/errors/messages.h"
#include "tavrel/bytes.h"
#include "tavrel/file.h"
#include "tavrel/io_error.h"

namespace tavrel {

// A stream whose every read() delivers the bytes of one read of the file
// beneath (a stream over a file that may change between two reads of it).
class Rereads {
 public:
  // Whether two reads of the file may give bytes of two versions of it with
  // nothing to tell: false for a remote file, whose requests carry its
  // validator, so that its lines need no second read.
  [[nodiscard]] virtual bool reads_may_differ() const = 0;

  // Its bytes from `offset` on (counted from the first byte it gives) read
  // again into `out` as one read of the file, checked as a read is. Returns
  // how many were delivered, fewer only where the file now ends.
  [[nodiscard]] virtual std::expected<std::size_t, IoError> read_again(std::uint64_t offset,
                                                                       std::span<char> out) = 0;

 protected:
  ~Rereads() = default;
};

// The Rereads of `stream`, or null for one whose bytes cannot be of two
// versions (a pipe delivers each byte once; a remote file's requests carry
// its validator) or that cannot read them again.
[[nodiscard]] inline Rereads* rereads_of(ByteStream& stream) {
  auto* again = dynamic_cast<Rereads*>(&stream);
  return again != nullptr && again->reads_may_differ() ? again : nullptr;
}

// The Rereads of a stream that gives the bytes of another from its byte
// `shift` on: a stream with its header cut off.
class ShiftedRereads final : public Rereads {
 public:
  ShiftedRereads(Rereads& inner, std::uint64_t shift) : inner_(&inner), shift_(shift) {}
  bool reads_may_differ() const override { return inner_->reads_may_differ(); }
  std::expected<std::size_t, IoError> read_again(std::uint64_t offset,
                                                 std::span<char> out) override {
    return inner_->read_again(offset + shift_, out);
  }

 private:
  Rereads* inner_;
  std::uint64_t shift_;
};

// The `size` bytes of `again` from `from` on, read again as one read into
// `buffer` (grown as need be). Where `terminator_first`, the first of them is
// the terminator before a line, checked and cut. Returns the fresh bytes, or
// nullopt where they read otherwise: the file now ends sooner, or another
// byte stands before the line.
[[nodiscard]] inline std::expected<std::optional<std::string_view>, IoError> read_line_again(
    Rereads& again, std::uint64_t from, std::uint64_t size, bool terminator_first, char terminator,
    Bytes& buffer) {
  if (buffer.size() < size) {
    buffer = Bytes();
    std::optional<Bytes> grown = Bytes::zeroed(static_cast<std::size_t>(size));
    if (!grown) return std::unexpected(cannot_allocate(size, "read a line again"));
    buffer = std::move(*grown);
  }
  auto got = again.read_again(from, buffer.span().first(static_cast<std::size_t>(size)));
  if (!got) return std::unexpected(std::move(got.error()));
  if (*got != size) return std::nullopt;
  std::string_view fresh(buffer.data(), static_cast<std::size_t>(size));
  if (terminator_first) {
    if (fresh.front() != terminator) return std::nullopt;
    fresh.remove_prefix(1);
  }
  return fresh;
}

}  // namespace tavrel
