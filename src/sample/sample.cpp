// sample(): a file that seeks goes to the probing sampler, a stream to the one
// pass; and the one pass over a stream, whose held lines are checked at its end.
#include "tavrel/sample.h"

#include "src/errors/messages.h"
#include "src/sample/line_splitter.h"
#include "src/sample/samplers.h"

namespace tavrel {
namespace {

// The line held from byte `start` on, with its terminator, as the reader
// gives a line: without its LF and a CR right before it, and checked as the
// reader checks it, with the same errors. Its bytes are not copied.
std::expected<Bytes, IoError> checked_line(std::uint64_t start, Bytes bytes) {
  std::size_t size = bytes.size();
  if (bytes.view().ends_with('\n')) {
    --size;
    if (size > 0 && bytes.data()[size - 1] == '\r') --size;
  }
  bytes.truncate(size);
  if (auto ok = check_line_text(start, start + size, bytes.view()); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return bytes;
}

}  // namespace

std::expected<Table<Bytes>, IoError> sample_stream(ByteStream& stream, const SampleRequest& request,
                                                   Draws& draws, SampleStats& stats) {
  stats.sequential_pass = true;
  AnyReservoir reservoir = reservoir_for(request, draws);
  LineSplitter splitter(as_reservoir(reservoir), nullptr, true, request.count);
  auto length = splitter.run(stream);
  if (!length) return std::unexpected(std::move(length.error()));
  if (*length == 0) return std::unexpected(empty_file());
  auto slots = splitter.slots_in_order();
  if (!slots) return std::unexpected(std::move(slots.error()));
  Table<Bytes> lines;
  if (!lines.reserve(slots->size())) return std::unexpected(too_many_picks(request.count));
  for (Slot& slot : *slots) {
    auto line = checked_line(slot.start, std::move(slot.bytes));
    if (!line) return std::unexpected(std::move(line.error()));
    (void)lines.push_back(std::move(*line));  // room was made
  }
  return lines;
}

std::expected<Table<Bytes>, IoError> sample(Input input, const SampleRequest& request,
                                            SeededGenerator& generator, SampleStats* stats) {
  GeneratorDraws draws(generator);
  SampleStats unasked{};
  SampleStats& told = stats != nullptr ? *stats : unasked;
  if (auto* stream = std::get_if<std::unique_ptr<ByteStream>>(&input)) {
    return sample_stream(**stream, request, draws, told);
  }
  auto reader = Tavrel::from_file(std::get<std::unique_ptr<RandomAccessFile>>(std::move(input)));
  if (!reader) return std::unexpected(std::move(reader.error()));
  return sample_file(*reader, request, draws, ProbePolicy{}, told);
}

}  // namespace tavrel
