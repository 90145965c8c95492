// Example of the tavrel library's sampler: prints COUNT distinct lines of FILE,
// every line equally likely, the same ones for the same SEED. Usage:
// sample_lines FILE COUNT SEED
#include <tavrel/file.h>
#include <tavrel/sample.h>
#include <tavrel/seeded.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s FILE COUNT SEED\n", argv[0]);
    return 2;
  }
  // A path that names a pipe or FIFO is read once; a regular file only around
  // the lines picked.
  auto input = tavrel::open_input(argv[1]);
  if (!input) {
    std::fprintf(stderr, "Error: %s\n", tavrel::render(input.error()).c_str());
    return 1;
  }
  const tavrel::SampleRequest request{.count = std::strtoull(argv[2], nullptr, 10),
                                      .weighting = tavrel::Weighting::kUniform};
  tavrel::SeededGenerator generator(std::strtoull(argv[3], nullptr, 10));
  auto lines = tavrel::sample(std::move(*input), request, generator);
  if (!lines) {
    std::fprintf(stderr, "Error: %s\n", tavrel::render(lines.error()).c_str());
    return 1;
  }
  for (std::string_view line : *lines) {
    std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
  }
  return 0;
}
