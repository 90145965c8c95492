// Fields cut out of lines at a delimiter, and a field's name looked up in the
// header, for the jobs that read a field of every line.
#include "src/sample/fields.h"

#include <charconv>

#include "src/errors/messages.h"

namespace tavrel {

// Parses a field's number or name, resolves it to an index from 0, and cuts the field at an index
// out of a line; field_index() searches the header for a name through field_at(), whose results
// are views into the line passed in.
std::optional<FieldChoice> field_choice(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.find_first_not_of("0123456789") != std::string_view::npos) {
    return FieldChoice{.number = 0, .name = std::string(text)};
  }
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Digits too large for 64 bits make from_chars report an error, so they give nothing rather than
  // a name.
  if (error != std::errc() || end != text.data() + text.size() || number == 0) return std::nullopt;
  return FieldChoice{.number = number, .name = {}};
}

std::optional<std::string_view> field_at(std::string_view line, std::size_t index, char delimiter) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    const std::size_t end = line.find(delimiter, start);
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
  }
  const std::size_t end = line.find(delimiter, start);
  // A last field runs to the line's end, as npos makes substr() take the rest; for "a," and index
  // 1, start is 2, the line's size, which gives an empty field.
  return line.substr(start, end == std::string_view::npos ? end : end - start);
}

std::expected<std::size_t, IoError> field_index(const FieldChoice& choice,
                                                std::optional<std::string_view> header,
                                                char delimiter) {
  // Zero marks a named choice, so the subtraction cannot wrap.
  if (choice.number != 0) return static_cast<std::size_t>(choice.number - 1);
  if (header) {
    std::size_t index = 0;
    for (auto field = field_at(*header, 0, delimiter); field;
         field = field_at(*header, ++index, delimiter)) {
      if (*field == choice.name) return index;
    }
  }
  return std::unexpected(field_not_in_header(choice.name));
}

}  // namespace tavrel
