// In-process benchmarks: picks per second on a cached file, the UTF-8 check's
// throughput, and how a pick's cost grows with the length of its line.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "memory_file.h"
#include "src/text/utf8.h"
#include "src/text/utf8_paths.h"
#include "tavrel/file.h"
#include "tavrel/tavrel.h"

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

std::string ascii(std::size_t size) { return std::string(size, 'a'); }

// European prose: mostly ASCII, an accented letter every few words.
std::string mixed_prose(std::size_t size) {
  return repeated({"Le café de la gare, où l'on déjeune à midi; die Straße ",
                   "nach Köln, sehr schön. A naïve résumé. "},
                  size);
}

// Mostly multi-byte: Greek, Japanese and emoji between short ASCII words.
std::string mixed_scripts(std::size_t size) {
  return repeated({"plain words ", "café ", "Ελληνικά ", "日本語 ", "🙂 "}, size);
}

// Nearly all multi-byte, of every length: Greek prose, Chinese and Japanese
// without spaces, runs of emoji; ASCII only as spaces and the odd digit.
std::string dense_scripts(std::size_t size) {
  return repeated(
      {"Η γρήγορη καφέ αλεπού πηδάει πάνω από τον τεμπέλη σκύλο. ",
       "敏捷的棕色狐狸跳过了那只懒狗，然后跑回了森林。", "いろはにほへと、ちりぬるを。",
       "🙂🚀🌍🎉 ", "Съешь же ещё этих мягких булок 2 раза. ", "😀👍🏽❤️ "},
      size);
}

// Checks the text that `make` gives for the benchmark's argument with `check`:
// find_utf8_error itself, or one of its two paths.
template <std::string (*make)(std::size_t),
          std::optional<tavrel::text::Utf8Error> (*check)(std::string_view)>
void BM_Utf8(benchmark::State& state) {
  const std::string text = make(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(check(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

using tavrel::text::find_utf8_error;
using tavrel::text::detail::find_utf8_error_scalar;

// find_utf8_error, as the reader calls it.
BENCHMARK(BM_Utf8<ascii, find_utf8_error>)->Name("BM_Utf8CheckAscii")->Arg(1 << 20);
BENCHMARK(BM_Utf8<mixed_prose, find_utf8_error>)->Name("BM_Utf8CheckMixedProse")->Arg(1 << 20);
BENCHMARK(BM_Utf8<mixed_scripts, find_utf8_error>)->Name("BM_Utf8CheckMixedScripts")->Arg(1 << 20);
BENCHMARK(BM_Utf8<dense_scripts, find_utf8_error>)->Name("BM_Utf8CheckDenseScripts")->Arg(1 << 20);
// The portable check alone, as it runs on processors without AVX2.
BENCHMARK(BM_Utf8<ascii, find_utf8_error_scalar>)->Name("BM_Utf8ScalarAscii")->Arg(1 << 20);
BENCHMARK(BM_Utf8<mixed_prose, find_utf8_error_scalar>)
    ->Name("BM_Utf8ScalarMixedProse")
    ->Arg(1 << 20);
BENCHMARK(BM_Utf8<mixed_scripts, find_utf8_error_scalar>)
    ->Name("BM_Utf8ScalarMixedScripts")
    ->Arg(1 << 20);
BENCHMARK(BM_Utf8<dense_scripts, find_utf8_error_scalar>)
    ->Name("BM_Utf8ScalarDenseScripts")
    ->Arg(1 << 20);
// A line of a typical length, where the fixed cost of a call shows.
BENCHMARK(BM_Utf8<mixed_prose, find_utf8_error>)->Name("BM_Utf8CheckMixedProse")->Arg(80);
BENCHMARK(BM_Utf8<mixed_prose, find_utf8_error_scalar>)->Name("BM_Utf8ScalarMixedProse")->Arg(80);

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
