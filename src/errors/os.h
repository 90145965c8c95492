// What the operating system tells about its error codes: implemented once per
// platform (src/os/error_codes_linux.cpp, error_codes_windows.cpp), chosen by
// the build.
#pragma once

#include <cstdint>
#include <string>

#include "tavrel/io_error.h"

namespace tavrel {

// The kind of this platform's error `code`. Codes with no matching meaning,
// negative ones included, are ErrorKind::Other.
ErrorKind classify_os_code(std::int32_t code);

// The platform's text for `code`, with trailing white space removed. Never
// fails: a code the platform cannot describe gets a fallback text.
std::string os_error_message(std::int32_t code);

// The platform's code for memory that cannot be had (ENOMEM on Linux), for an
// allocation of ours that fails.
std::int32_t out_of_memory_code();

// Whether `code` says the process (or the system) has no descriptor or
// handle left to open a file with.
bool out_of_descriptors(std::int32_t code);

// The code of the calling thread's last failed system call.
std::int32_t last_os_error();

}  // namespace tavrel
