// Fuzz target: arbitrary bytes read as the XML of an S3 listing and of an S3
// error; nothing may crash, a truncated page always has its token, and an
// error's text never holds the secret, whatever the body says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/remote/s3.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  const auto page = tavrel::remote::parse_list_page(xml);
  if (page && page->truncated && page->next_token.empty()) std::abort();

  const tavrel::remote::S3Config config{.secret_key = "Secret", .session_token = "Token"};
  const tavrel::IoError error = tavrel::remote::s3_http_error(config, 403, xml, "s3://b/k");
  const std::string_view text = error.message();
  const std::string_view detail = text.substr(0, text.rfind(" for s3://b/k"));
  if (detail.find("Secret") != std::string_view::npos ||
      detail.find("Token") != std::string_view::npos) {
    std::abort();
  }
  return 0;
}
