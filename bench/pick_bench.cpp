// In-process benchmarks: picks per second on a cached file, the UTF-8 check's
// throughput, and how a pick's cost grows with the length of its line.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "memory_file.h"
#include "tavrel/file.h"
#include "tavrel/tavrel.h"
#include "text/utf8.h"

namespace {

// Picks from the file named by TAVREL_BENCH_FILE (bench/run passes its 1 GiB input).
void BM_PickFromCachedFile(benchmark::State& state) {
  const char* path = std::getenv("TAVREL_BENCH_FILE");
  if (path == nullptr) {
    state.SkipWithError("set TAVREL_BENCH_FILE to a text file");
    return;
  }
  auto reader = tavrel::Tavrel::from_file(tavrel::open_file(path).value());
  if (!reader) {
    state.SkipWithError("cannot open TAVREL_BENCH_FILE");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto line = reader->read_line();
    if (line) bytes += line->size();
    benchmark::DoNotOptimize(line);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["line_bytes"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PickFromCachedFile);

// Text made by repeating `pieces`, cut to about `size` bytes at a character end.
std::string repeated(std::initializer_list<std::string_view> pieces, std::size_t size) {
  std::string text;
  while (text.size() < size) {
    for (std::string_view piece : pieces) text += piece;
  }
  text.resize(size);
  while (tavrel::text::find_utf8_error(text)) text.pop_back();  // do not end mid-character
  return text;
}

void BM_Utf8CheckAscii(benchmark::State& state) {
  const std::string text(static_cast<std::size_t>(state.range(0)), 'a');
  for (auto _ : state) benchmark::DoNotOptimize(tavrel::text::find_utf8_error(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Utf8CheckAscii)->Arg(1 << 20);

void check_text(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(tavrel::text::find_utf8_error(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// European prose: mostly ASCII, an accented letter every few words.
void BM_Utf8CheckMixedProse(benchmark::State& state) {
  check_text(state, repeated({"Le café de la gare, où l'on déjeune à midi; die Straße ",
                              "nach Köln, sehr schön. A naïve résumé. "},
                             static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_Utf8CheckMixedProse)->Arg(1 << 20);

// Mostly multi-byte: Greek, Japanese and emoji between short ASCII words.
void BM_Utf8CheckMixedScripts(benchmark::State& state) {
  check_text(state, repeated({"plain words ", "café ", "Ελληνικά ", "日本語 ", "🙂 "},
                             static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_Utf8CheckMixedScripts)->Arg(1 << 20);

// A file of one line of the given length between two short ones, in memory,
// picked from the middle of the long line: the cost is the searches and the read.
void BM_PickByLineLength(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  const std::string bytes = "before\n" + std::string(length, 'x') + "\nafter\n";
  auto reader = tavrel::Tavrel::from_file(
                    std::make_unique<tavrel::testing::MemoryFile>(bytes),
                    [=](std::uint64_t) -> std::expected<std::uint64_t, tavrel::IoError> {
                      return 7 + length / 2;
                    })
                    .value();
  for (auto _ : state) benchmark::DoNotOptimize(reader.read_line());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PickByLineLength)->RangeMultiplier(10)->Range(10, 1'000'000)->Complexity();

}  // namespace

BENCHMARK_MAIN();
