// Example of the tavrel library: picks COUNT lines of FILE, each one drawn
// independently, and prints them. Usage: pick_lines FILE COUNT
#include <tavrel/file.h>
#include <tavrel/tavrel.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILE COUNT\n", argv[0]);
    return 2;
  }
  auto file = tavrel::open_file(argv[1]);
  if (!file) {
    std::fprintf(stderr, "Error: %s\n", tavrel::render(file.error()).c_str());
    return 1;
  }
  auto reader = tavrel::Tavrel::from_file(std::move(*file));
  if (!reader) {
    std::fprintf(stderr, "Error: %s\n", tavrel::render(reader.error()).c_str());
    return 1;
  }
  for (long i = 0, count = std::atol(argv[2]); i < count; ++i) {
    auto line = reader->read_line();
    if (!line) {
      std::fprintf(stderr, "Error: %s\n", tavrel::render(line.error()).c_str());
      return 1;
    }
    std::printf("%ld: %.*s\n", i + 1, static_cast<int>(line->size()), line->data());
  }
  return 0;
}
