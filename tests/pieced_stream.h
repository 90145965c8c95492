// A stream over a string for the tests: it hands its bytes over at most a
// piece at a time, as a pipe does, and can fail one of its reads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>

#include "tavrel/file.h"
#include "tavrel/io_error.h"

namespace tavrel::testing {

// A stream over `bytes` that delivers at most `piece` bytes per read, and can
// fail its read number `fail_at` (0 = the first) with the system's `code`.
class PiecedStream final : public ByteStream {
 public:
  explicit PiecedStream(std::string bytes, std::size_t piece = SIZE_MAX)
      : bytes_(std::move(bytes)), piece_(piece) {}
  PiecedStream& fail_read(int read, std::int32_t code) {
    fail_at_ = read;
    code_ = code;
    return *this;
  }

  std::expected<std::size_t, IoError> read(std::span<char> out) override {
    if (reads_++ == fail_at_) return std::unexpected(IoError::os(code_));
    const std::size_t n = std::min({out.size(), bytes_.size() - at_, piece_});
    std::copy_n(bytes_.data() + at_, n, out.data());
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
  int reads_ = 0;
  int fail_at_ = -1;
  std::int32_t code_ = 0;
};

}  // namespace tavrel::testing
