// The fields of a line for the jobs that read one (-w, --key-field): a field
// chosen by number or by its name in the header, cut out of a line at a
// one-byte delimiter, with no quoting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tavrel/io_error.h"

namespace tavrel {

// A field as the command line names it: a number from 1, or a name that the
// header's fields hold.
struct FieldChoice {
  std::uint64_t number = 0;  // 1 for the first field; 0 when named
  std::string name = {};     // when not numbered
  // How messages name it: its number or its name.
  std::string shown() const { return number != 0 ? std::to_string(number) : name; }
};

// Reads a field as written on the command line: digits are its number (from
// 1), anything else its name; nothing for an empty text or 0.
[[nodiscard]] std::optional<FieldChoice> field_choice(std::string_view text);

// The field at `index` (from 0) of `line`, whose fields `delimiter` ends:
// nothing when the line has fewer fields. A line has one field more than
// delimiters, so an empty line has one, empty.
[[nodiscard]] std::optional<std::string_view> field_at(std::string_view line, std::size_t index,
                                                       char delimiter);

// The index (from 0) of the field `choice` names: its number less 1, or the
// place of the first field of `header` (the header line, without its line
// end) equal to its name. Fails with field_not_in_header() for a name none
// of its fields holds, or that is named without a header.
[[nodiscard]] std::expected<std::size_t, IoError> field_index(
    const FieldChoice& choice, std::optional<std::string_view> header, char delimiter);

}  // namespace tavrel

namespace tavrel {

// The line numbers of a pass over several inputs, each from 1 (2 after a
// header), for messages: next() numbers the line handed over of `input`.
class LineNumbers {
 public:
  explicit LineNumbers(bool header) : first_(header ? 2 : 1) {}
  std::uint64_t next(std::size_t input) {
    if (input != input_) {
      input_ = input;
      line_ = first_;
      return line_;
    }
    return ++line_;
  }

 private:
  std::uint64_t first_;
  std::size_t input_ = static_cast<std::size_t>(-1);
  std::uint64_t line_ = 0;
};

}  // namespace tavrel
