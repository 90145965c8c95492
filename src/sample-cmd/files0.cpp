// Reading the NUL-separated list of --files0-from in blocks, each name taken
// as it ends.
#include "src/sample-cmd/files0.h"

#include <memory>
#include <string_view>

#include "src/errors/messages.h"
#include "src/sample/inputs.h"
#include "src/text/utf16.h"

namespace tavrel {

// Streams the list in blocks and splits it at NULs, gathering bytes in one name buffer that
// outlives each block. Each finished name passes through a shared step that checks it, converts it
// to the platform's characters, stores it and clears the buffer. The first failure, in reading or
// in a name, discards the paths gathered so far.
std::expected<std::vector<std::basic_string<PathChar>>, IoError> read_files0(const PathChar* list) {
  const bool from_standard_input = list[0] == '-' && list[1] == 0;
  auto stream = open_as_stream(from_standard_input ? nullptr : list);
  if (!stream) return std::unexpected(std::move(stream.error()));
  std::vector<std::basic_string<PathChar>> paths;
  std::string name;
  auto take = [&]() -> std::expected<void, IoError> {
    // Counts from 1: with two paths stored, the name at fault is reported as name 3.
    const std::string number = " (name " + std::to_string(paths.size() + 1) + ")";
    if (name.empty()) {
      return std::unexpected(IoError::custom(ErrorKind::InvalidInput,
                                             "The list of files holds an empty name" + number));
    }
    if (from_standard_input && name == "-") {
      return std::unexpected(IoError::custom(
          ErrorKind::InvalidInput, "The list of files read from standard input names -" + number));
    }
    if constexpr (sizeof(PathChar) == 1) {
      paths.emplace_back(name.begin(), name.end());
    } else {
      const std::u16string wide = text::utf8_to_utf16(name);
      paths.emplace_back(wide.begin(), wide.end());
    }
    name.clear();
    return {};
  };
  char block[64 * 1024];
  while (true) {
    auto got = (*stream)->read({block, sizeof block});
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) break;
    std::string_view bytes(block, *got);
    for (std::size_t nul; (nul = bytes.find('\0')) != std::string_view::npos;) {
      name.append(bytes.substr(0, nul));
      if (auto taken = take(); !taken) return std::unexpected(std::move(taken.error()));
      bytes.remove_prefix(nul + 1);
    }
    // Keeps the unfinished tail for the next block: "a\0b" followed by "c\0" gives "a" and "bc".
    name.append(bytes);
  }
  // A list that ends in NUL leaves nothing here, so the final NUL adds no empty name, and an empty
  // list gives no paths.
  if (!name.empty()) {
    if (auto taken = take(); !taken) return std::unexpected(std::move(taken.error()));
  }
  return paths;
}

}  // namespace tavrel
