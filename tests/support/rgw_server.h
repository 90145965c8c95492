// The radosgw of the S3 tests (started by tests/support/rgw-start): where it
// listens and as whom to call it, and the signed PUT and GET the tests make of
// it to set up and check what the code under test does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "src/remote/s3.h"

namespace tavrel::remote::testing {

// The server of this test run, or why there is none.
struct RgwServer {
  std::string endpoint;  // http://127.0.0.1:PORT
  std::string access_key;
  std::string secret_key;
  std::string bucket;        // made empty for the tests, shared by all of them
  std::string missing_tool;  // set: a tool rgw-start needs is not installed
  std::string failure;       // set: the server should be there and is not
};

// The server: with TAVREL_RGW_ENV set (by CTest, whose fixture started it),
// the one that file describes; without, one that this process starts on first
// use and stops at exit. Its missing_tool is set first of all when a tool
// rgw-start needs is not on PATH.
const RgwServer& rgw_server();

// The settings of the server in path style, or with `virtual_host` through
// http://localhost:PORT in virtual-host style (libcurl takes any name under
// localhost for the loopback address).
S3Config rgw_config(const RgwServer& server, bool virtual_host = false);

// An answer: the HTTP status and the body.
struct Response {
  long status = 0;
  std::string body;
  std::string error;  // the transfer failed: libcurl's word for it
};

// A signed PUT of `bytes` as the object `key` of the server's bucket.
Response put_object(const S3Config& config, const S3Location& location, std::string_view bytes);

// A signed GET of `location`, of the bytes `range` ("a-b") when it is not empty.
Response get_object(const S3Config& config, const S3Location& location, std::string_view range);

}  // namespace tavrel::remote::testing
