// The sampler's hints of a file: its own where it gives them, else what one
// read of the byte before a try tells, no advice, a local page per try, and
// every read_at() one read of a local file.
#include "src/tavrel/sampling_hints.h"

#include "src/tavrel/read_full.h"

namespace tavrel {

void SamplingHints::will_pick(std::span<const std::uint64_t>) {}

void SamplingHints::will_read(std::span<const ByteRange>) {}

std::uint64_t SamplingHints::try_cost() const { return kLocalTryCost; }

std::uint64_t SamplingHints::one_read_until(std::uint64_t) const { return kNoSeam; }

bool SamplingHints::reads_may_differ() const { return true; }

// The default works by a cross-cast: SamplingHints does not derive from RandomAccessFile, so the
// cast succeeds only when the complete object inherits from both.
std::expected<std::size_t, IoError> SamplingHints::read_afresh(std::uint64_t offset,
                                                               std::span<char> out) {
  auto* file = dynamic_cast<RandomAccessFile*>(this);
  if (file == nullptr) return 0;  // hints of no file: none of ours
  return read_full(*file, offset, out);
}

// The lookup is made at run time on the object's real type. The pointer it returns is another view
// of `file`, not owned, and valid only as long as `file` is.
SamplingHints* sampling_hints_of(RandomAccessFile& file) {
  return dynamic_cast<SamplingHints*>(&file);
}

const SamplingHints* sampling_hints_of(const RandomAccessFile& file) {
  return dynamic_cast<const SamplingHints*>(&file);
}

// Answers at most one offset however many are given, so a caller with more goes on from the count
// returned. On an error `starts` is left unwritten.
std::expected<std::size_t, IoError> read_whether_starts_line(RandomAccessFile& file,
                                                             std::span<const std::uint64_t> offsets,
                                                             std::span<bool> starts,
                                                             char terminator) {
  if (offsets.empty()) return 0;
  // Handled apart because offset 0 has no byte before it: 0 - 1 would wrap to the largest 64-bit
  // offset.
  if (offsets[0] == 0) {
    starts[0] = true;
    return 1;
  }
  char before = 0;
  auto got = file.read_at(offsets[0] - 1, {&before, 1});
  if (!got) return std::unexpected(std::move(got.error()));
  // The count is tested too, since `before` starts as a zero byte: with '\0' as the terminator, a
  // read that delivered nothing would otherwise count as a line start. For offset 10, byte 9
  // decides.
  starts[0] = *got == 1 && before == terminator;
  return 1;
}

std::expected<std::size_t, IoError> starts_lines_of(RandomAccessFile& file,
                                                    std::span<const std::uint64_t> offsets,
                                                    std::span<bool> starts) {
  if (SamplingHints* hints = sampling_hints_of(file)) return hints->starts_lines(offsets, starts);
  // No terminator can be passed here, so the default LF applies; Tavrel::starts_lines() calls
  // read_whether_starts_line() itself for other terminators.
  return read_whether_starts_line(file, offsets, starts);
}

void will_pick_in(RandomAccessFile& file, std::span<const std::uint64_t> origins) {
  if (SamplingHints* hints = sampling_hints_of(file)) hints->will_pick(origins);
}

void will_read_in(RandomAccessFile& file, std::span<const ByteRange> ranges) {
  if (SamplingHints* hints = sampling_hints_of(file)) hints->will_read(ranges);
}

std::uint64_t try_cost_of(const RandomAccessFile& file) {
  const SamplingHints* hints = sampling_hints_of(file);
  return hints != nullptr ? hints->try_cost() : kLocalTryCost;
}

std::uint64_t one_read_until_of(const RandomAccessFile& file, std::uint64_t offset) {
  const SamplingHints* hints = sampling_hints_of(file);
  return hints != nullptr ? hints->one_read_until(offset) : SamplingHints::kNoSeam;
}

bool reads_may_differ_of(const RandomAccessFile& file) {
  const SamplingHints* hints = sampling_hints_of(file);
  // The null test comes first, so a file without hints gives true, the cautious answer, and the
  // call is never made through null.
  return hints == nullptr || hints->reads_may_differ();
}

std::expected<std::size_t, IoError> read_afresh_of(RandomAccessFile& file, std::uint64_t offset,
                                                   std::span<char> out) {
  if (SamplingHints* hints = sampling_hints_of(file)) return hints->read_afresh(offset, out);
  return read_full(file, offset, out);
}

}  // namespace tavrel
