// A LineSink for tests: the lines keep_each() and shuffle_inputs() give, with
// the input of each, held in order.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel/sample.h"

namespace tavrel::testing {

// The lines taken, with their inputs.
class Taken final : public LineSink {
 public:
  std::expected<void, IoError> take(std::string_view line, std::size_t input) override {
    lines.emplace_back(line);
    inputs.push_back(input);
    return {};
  }
  std::vector<std::string> lines;
  std::vector<std::size_t> inputs;
};

}  // namespace tavrel::testing
