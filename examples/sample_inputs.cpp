// Example of the tavrel library's inputs: prints COUNT distinct lines of the
// INPUTs together, every line equally likely, the same ones for the same SEED,
// whatever each INPUT is: a plain or compressed file, a URL, an s3:// key or
// prefix. Usage: sample_inputs COUNT SEED INPUT...
#include <tavrel/inputs.h>
#include <tavrel/sample.h>
#include <tavrel/seeded.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s COUNT SEED INPUT...\n", argv[0]);
    return 2;
  }
  // One pipeline for the run: its remote files share its client, and it is
  // set up from the environment (the AWS settings, TAVREL_BEARER_TOKEN...).
  tavrel::InputPipeline pipeline({.environment = tavrel::read_environment()});
  std::vector<std::string> inputs;
  for (int i = 3; i < argc; ++i) {
    auto expanded = pipeline.expand(argv[i]);  // an s3:// prefix: its objects
    if (!expanded) {
      std::fprintf(stderr, "Error: %s: %s\n", argv[i], tavrel::render(expanded.error()).c_str());
      return 1;
    }
    inputs.insert(inputs.end(), expanded->begin(), expanded->end());
  }
  std::vector<const char*> paths;
  for (const std::string& input : inputs) paths.push_back(input.c_str());
  const tavrel::InputsRequest request{.sample = {.count = std::strtoull(argv[1], nullptr, 10),
                                                 .weighting = tavrel::Weighting::kUniform}};
  tavrel::SeededGenerator generator(std::strtoull(argv[2], nullptr, 10));
  auto picked = tavrel::sample_inputs(paths, request, generator, nullptr, pipeline);
  if (!picked) {
    const tavrel::InputsFailure& failure = picked.error();
    std::fprintf(stderr, "Error: %s%s\n",
                 failure.input ? (inputs[*failure.input] + ": ").c_str() : "",
                 tavrel::render(failure.error).c_str());
    return 1;
  }
  for (std::string_view line : picked->lines) {
    std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
  }
  return 0;
}
