// A ByteStream over a string for tests, delivering a few bytes a read so that
// lines and items span reads, as a pipe may deliver them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <utility>

#include "tavrel/file.h"
#include "tavrel/io_error.h"

namespace tavrel::testing {

// The bytes of a string, at most `piece` bytes a read.
class StringStream final : public ByteStream {
 public:
  explicit StringStream(std::string bytes, std::size_t piece)
      : bytes_(std::move(bytes)), piece_(piece) {}
  std::expected<std::size_t, IoError> read(std::span<char> out) override {
    const std::size_t n = std::min({out.size(), bytes_.size() - at_, piece_});
    std::copy_n(bytes_.data() + at_, n, out.data());
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

}  // namespace tavrel::testing
