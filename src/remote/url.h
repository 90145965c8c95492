// The addresses of remote inputs: which operands are URLs, and how an address
// is shown in messages and output, without the credentials it may carry.
#pragma once

#include <string>
#include <string_view>

#include "tavrel/file.h"

namespace tavrel {

// Whether `path` (null for standard input: no) is an http://, https:// or
// s3:// address, the scheme in any case.
[[nodiscard]] bool is_remote(const PathChar* path);

// Whether `path` is an s3:// address.
[[nodiscard]] bool is_s3(const PathChar* path);

// Whether `path` is an s3:// address of a prefix: a bucket with no key, or a
// key that ends in '/', which stands for every object under it.
[[nodiscard]] bool is_s3_prefix(const PathChar* path);

// `url` as messages show it: without the user and password before its host,
// without the fragment of an http(s) URL (in an s3:// one a '#' is part of
// the key), and with the value of every query parameter whose name
// carries a credential (one holding "token", "sig", "key", "credential",
// "auth", "secret", "password" or "session", in any case) replaced by
// REDACTED. Anything that is not an address is returned as it is.
[[nodiscard]] std::string shown_url(std::string_view url);

}  // namespace tavrel
