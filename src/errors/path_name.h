// The name of a path in messages and in output (tavrel-sample -H): the one
// rule every room that names an input follows.
#pragma once

#include <string>

#include "tavrel/file.h"

namespace tavrel {

// The name of a path as messages and output show it: its bytes where they are
// UTF-8, each byte of an ill-formed sequence as \x{hex} (on Windows each
// unpaired surrogate as \u{hex}); "-" for standard input (null). Output (-H)
// shows it so; a message shows it through shown_name() (quote.h), which the
// entry applies, so that its control characters are escaped too.
[[nodiscard]] std::string path_name(const PathChar* path);

}  // namespace tavrel
