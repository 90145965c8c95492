// Writes a deterministic text file of about the asked size, with lines of
// realistic, varied lengths: the inputs of the benchmarks.
// Usage: tavrel_bench_gen SIZE OUT [short]; SIZE in bytes, or with K, M or G.
// "short" makes every line 20 to 80 bytes long.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::uint64_t state;

std::uint64_t next() {  // splitmix64: the same file on every machine
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

const char* const kWords[] = {
    "the",     "random",  "line",   "of",      "a",        "file",     "picked",   "by",
    "byte",    "offset",  "error",  "request", "served",   "in",       "ms",       "user",
    "id",      "GET",     "/index", "200",     "404",      "warning:", "disk",     "nearly",
    "full",    "café",    "naïve",  "straße",  "Ελληνικά", "日本語",   "テキスト", "emoji 🙂",
    "0x1f3a9", "latency", "p99",    "42",      "—",        "and",      "or",       "not"};
constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];

bool short_lines = false;

// Most lines are short, some long, a few very long, as in logs and prose.
std::size_t line_length() {
  const std::uint64_t r = short_lines ? 0 : next() % 100;
  if (r < 70) return 20 + next() % 60;
  if (r < 95) return 80 + next() % 120;
  return 200 + next() % 1800;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SIZE OUT [short]\n", argv[0]);
    return 2;
  }
  char* unit = nullptr;
  std::uint64_t size = std::strtoull(argv[1], &unit, 10);
  if (*unit == 'K') size <<= 10;
  if (*unit == 'M') size <<= 20;
  if (*unit == 'G') size <<= 30;
  short_lines = argc > 3 && std::string(argv[3]) == "short";
  state = 20261220;

  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  std::uint64_t written = 0;
  std::string line;
  while (written < size) {
    line.clear();
    const std::size_t target = line_length();
    while (line.size() < target) {
      if (!line.empty()) line += ' ';
      line += kWords[next() % kWordCount];
    }
    if (next() % 10 == 0) line += '\r';  // some Windows line ends
    line += '\n';
    if (written + line.size() > size) line.resize(size - written);
    std::fwrite(line.data(), 1, line.size(), out);
    written += line.size();
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
