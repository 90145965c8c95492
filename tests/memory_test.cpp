// The advice on large buffers: whatever the buffer's size and alignment, it
// keeps every byte as it was and the buffer stays writable.
#include "src/tavrel/memory.h"

#include <gtest/gtest.h>

#include <string_view>

#include "tavrel/bytes.h"

namespace tavrel {
namespace {

TEST(MemoryAdviceTest, KeepsTheBytesOfAnyBuffer) {
  constexpr std::size_t kMiB = 1 << 20;
  for (std::size_t size : {std::size_t{1}, std::size_t{4095}, std::size_t{4097}, 5 * kMiB + 7}) {
    SCOPED_TRACE(size);
    Bytes bytes = Bytes::zeroed(size).value();
    bytes.data()[0] = 'a';  // a byte written before the advice stays written
    for (std::size_t offset : {std::size_t{0}, std::size_t{1}}) {
      if (offset >= size) continue;
      advise_filled_at_once(bytes.span().subspan(offset));
    }
    EXPECT_EQ(bytes.view()[0], 'a');
    EXPECT_EQ(bytes.view().find_first_not_of('\0', 1), std::string_view::npos);
    bytes.data()[size - 1] = 'z';
    EXPECT_EQ(bytes.view().back(), 'z');
  }
  advise_filled_at_once({});  // nothing to advise on
}

}  // namespace
}  // namespace tavrel
