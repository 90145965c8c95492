// The Windows classification table: every listed code, a neighbour of each,
// and negative and large codes.
#include "src/errors/windows_codes.h"

#include <gtest/gtest.h>

namespace tavrel {
namespace {

TEST(WindowsCodesTest, ClassifiesTheTableAndNothingElse) {
  const std::pair<std::int32_t, ErrorKind> listed[] = {
      {2, ErrorKind::NotFound},
      {3, ErrorKind::NotFound},
      {5, ErrorKind::PermissionDenied},
      {10013, ErrorKind::PermissionDenied},
      {80, ErrorKind::AlreadyExists},
      {183, ErrorKind::AlreadyExists},
      {109, ErrorKind::BrokenPipe},
      {232, ErrorKind::BrokenPipe},
      {995, ErrorKind::TimedOut},
      {10060, ErrorKind::TimedOut},
      {10022, ErrorKind::InvalidInput},
      {10035, ErrorKind::WouldBlock},
      {10048, ErrorKind::AddrInUse},
      {10049, ErrorKind::AddrNotAvailable},
      {10053, ErrorKind::ConnectionAborted},
      {10054, ErrorKind::ConnectionReset},
      {10057, ErrorKind::NotConnected},
      {10061, ErrorKind::ConnectionRefused},
  };
  for (const auto& [code, kind] : listed) EXPECT_EQ(classify_windows_code(code), kind) << code;
  // Neighbours that the table does not list, and codes outside any table.
  for (std::int32_t code :
       {0,     1,     4,     6,     79,    81,    108,   110,   182,       184,      231,
        233,   994,   996,   10012, 10014, 10021, 10023, 10034, 10036,     10047,    10050,
        10052, 10055, 10056, 10058, 10059, 10062, -2,    -1,    INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(classify_windows_code(code), ErrorKind::Other) << code;
  }
}

}  // namespace
}  // namespace tavrel
