// An in-memory RandomAccessFile for the reader's tests: records every call,
// can fail a chosen call with a chosen code, and can deliver short reads.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavrel/file.h"

namespace tavrel::testing {

// What the file saw, kept apart from the file so that it outlives it.
struct FileLog {
  struct Read {
    std::uint64_t offset;
    std::size_t size;
    friend bool operator==(const Read&, const Read&) = default;
  };
  int measures = 0;
  std::vector<Read> reads;
  std::vector<Read> advice;  // the ranges will_need was told of, not counted as calls
  int calls = 0;             // measures and reads, in order
  bool closed = false;
};

class MemoryFile final : public RandomAccessFile {
 public:
  // A file holding `bytes`. Its log is `log`, made fresh when not given.
  explicit MemoryFile(std::string bytes, std::shared_ptr<FileLog> log = nullptr)
      : bytes_(std::move(bytes)), log_(log ? std::move(log) : std::make_shared<FileLog>()) {}
  ~MemoryFile() override { log_->closed = true; }

  // Makes call number `call` (0 = the first measure or read) fail with the
  // operating-system `code`.
  MemoryFile& fail_call(int call, std::int32_t code) {
    fail_call_ = call;
    fail_code_ = code;
    return *this;
  }
  // Delivers at most `cap` bytes per read, as an operating system with a
  // per-call limit does.
  MemoryFile& cap_reads(std::size_t cap) {
    cap_ = cap;
    return *this;
  }
  // Replaces the content when call number `call` comes: the file changes
  // underfoot between one read and the next. Several rewrites at different
  // calls make it change several times.
  MemoryFile& rewrite_at(int call, std::string bytes) {
    rewrites_.push_back({call, std::move(bytes)});
    return *this;
  }

  const std::shared_ptr<FileLog>& log() const { return log_; }
  std::uint64_t size() const { return bytes_.size(); }

  std::expected<std::uint64_t, IoError> measure() override {
    ++log_->measures;
    if (log_->calls++ == fail_call_) return std::unexpected(IoError::os(fail_code_));
    return bytes_.size();
  }

  void will_need(std::uint64_t offset, std::uint64_t length) override {
    log_->advice.push_back({offset, static_cast<std::size_t>(length)});
  }

  std::expected<std::size_t, IoError> read_at(std::uint64_t offset, std::span<char> out) override {
    log_->reads.push_back({offset, out.size()});
    for (const Rewrite& r : rewrites_) {
      if (log_->calls == r.call) bytes_ = r.bytes;
    }
    if (log_->calls++ == fail_call_) return std::unexpected(IoError::os(fail_code_));
    if (offset >= bytes_.size()) return 0;
    std::size_t n = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
    if (cap_) n = std::min(n, *cap_);
    if (n > 0) std::memcpy(out.data(), bytes_.data() + offset, n);
    return n;
  }

 private:
  std::string bytes_;
  std::shared_ptr<FileLog> log_;
  struct Rewrite {
    int call;
    std::string bytes;
  };
  std::vector<Rewrite> rewrites_;
  int fail_call_ = -1;
  std::int32_t fail_code_ = 0;
  std::optional<std::size_t> cap_;
};

}  // namespace tavrel::testing
