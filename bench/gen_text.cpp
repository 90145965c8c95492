// Writes a deterministic text file of about the asked size, with lines of
// realistic, varied lengths: the inputs of the benchmarks.
// Usage: tavrel_bench_gen SIZE OUT [short|line]; SIZE in bytes, or with K, M or G.
// "short" makes every line 20 to 80 bytes long; "line" writes one line of mixed
// UTF-8 prose (about a fifth of its bytes non-ASCII) of exactly SIZE bytes with its LF.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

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

// Prose for the one-line files: mostly English, with accented Latin, Greek,
// CJK and emoji words mixed in, in proportions that make about 21 % of the
// bytes non-ASCII.
const char* const kEnglish[] = {
    "the",       "of",     "and",    "a",       "to",     "in",     "is",       "was",   "that",
    "for",       "on",     "with",   "as",      "by",     "at",     "from",     "they",  "this",
    "which",     "one",    "had",    "not",     "but",    "what",   "all",      "were",  "when",
    "there",     "can",    "an",     "said",    "each",   "she",    "how",      "their", "if",
    "will",      "up",     "other",  "about",   "out",    "many",   "then",     "them",  "these",
    "some",      "would",  "make",   "like",    "into",   "time",   "has",      "look",  "two",
    "more",      "write",  "see",    "number",  "way",    "could",  "people",   "than",  "first",
    "water",     "been",   "call",   "who",     "now",    "find",   "long",     "down",  "day",
    "came",      "made",   "may",    "part",    "over",   "new",    "sound",    "take",  "only",
    "little",    "work",   "know",   "place",   "year",   "live",   "back",     "give",  "most",
    "very",      "after",  "thing",  "just",    "name",   "good",   "sentence", "man",   "think",
    "great",     "where",  "help",   "through", "much",   "before", "line",     "right", "old",
    "same",      "tell",   "follow", "want",    "show",   "around", "form",     "three", "small",
    "put",       "end",    "does",   "another", "large",  "must",   "big",      "even",  "such",
    "because",   "turn",   "here",   "why",     "ask",    "went",   "read",     "need",  "land",
    "different", "home",   "move",   "try",     "kind",   "hand",   "picture",  "again", "change",
    "play",      "spell",  "air",    "away",    "animal", "house",  "point",    "page",  "letter",
    "mother",    "answer", "found",  "study",   "still",  "learn",  "should",   "world"};
const char* const kAccented[] = {
    "café",   "naïve",  "résumé",  "déjà",   "où",     "été",      "über",
    "straße", "schön",  "Köln",    "Müller", "größer", "señor",    "niño",
    "año",    "mañana", "corazón", "São",    "ação",   "coração",  "forêt",
    "élève",  "crème",  "brûlée",  "façade", "Zürich", "Ångström", "smörgåsbord",
    "fjörð",  "Łódź",   "Kraków",  "żółty",  "český",  "Dvořák"};
const char* const kGreek[] = {"Ελληνικά", "καλημέρα", "θάλασσα", "φιλοσοφία",
                              "λόγος",    "ἀρετή",    "Αθήνα"};
const char* const kCjk[] = {"日本語", "テキスト", "東京", "中文",     "漢字",
                            "北京",   "한국어",   "서울", "ひらがな", "カタカナ"};
const char* const kEmoji[] = {"🙂", "🎉", "🚀", "☕", "🌍", "✨"};

template <std::size_t N>
const char* pick(const char* const (&words)[N]) {
  return words[next() % N];
}

// One word of the prose: 80 % English, 10 % accented Latin, 4 % Greek, 4 % CJK, 2 % emoji.
const char* prose_word() {
  const std::uint64_t r = next() % 100;
  if (r < 80) return pick(kEnglish);
  if (r < 90) return pick(kAccented);
  if (r < 94) return pick(kGreek);
  if (r < 98) return pick(kCjk);
  return pick(kEmoji);
}

// A single line of prose of exactly `size` bytes, its LF included.
bool write_one_line(std::FILE* out, std::uint64_t size) {
  if (size == 0) return true;
  std::string chunk;
  std::uint64_t left = size - 1;  // before the LF
  while (left > 0) {
    chunk.clear();
    while (chunk.size() < (1 << 16)) {
      std::string_view word = prose_word();
      const std::uint64_t r = next() % 16;
      const char* after = r == 0 ? ". " : r == 1 ? ", " : " ";
      chunk += word;
      chunk += after;
    }
    if (chunk.size() >= left) {
      // Cut at a character's start, then fill the gap with spaces.
      std::size_t cut = static_cast<std::size_t>(left);
      while (cut > 0 && (static_cast<unsigned char>(chunk[cut]) & 0xC0) == 0x80) --cut;
      chunk.resize(cut);
      chunk.append(static_cast<std::size_t>(left) - cut, ' ');
    }
    if (std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size()) return false;
    left -= chunk.size();
  }
  return std::fputc('\n', out) != EOF;
}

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
    std::fprintf(stderr, "usage: %s SIZE OUT [short|line]\n", argv[0]);
    return 2;
  }
  char* unit = nullptr;
  std::uint64_t size = std::strtoull(argv[1], &unit, 10);
  if (*unit == 'K') size <<= 10;
  if (*unit == 'M') size <<= 20;
  if (*unit == 'G') size <<= 30;
  const std::string mode = argc > 3 ? argv[3] : "";
  short_lines = mode == "short";
  state = 20261220;

  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  if (mode == "line") {
    const bool written = write_one_line(out, size);
    return std::fclose(out) == 0 && written ? 0 : 1;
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
