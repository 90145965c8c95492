// Classification of Windows system error codes into ErrorKind. A pure function,
// built on every platform so that it is tested everywhere.
#pragma once

#include <cstdint>

#include "tavrel/io_error.h"

namespace tavrel {

// The kind of the Windows system error `code`; ErrorKind::Other for any code
// the table does not list, negative ones included.
ErrorKind classify_windows_code(std::int32_t code);

}  // namespace tavrel
