// The read-ahead layer over the recording in-memory file: which requests pass
// through, the page a search reads first, where windows go and how large they
// grow, and picks that come out exactly as they do without the layer.
#include "src/tavrel/read_ahead.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "bytes_printing.h"
#include "memory_file.h"
#include "os_codes.h"
#include "tavrel/tavrel.h"

namespace tavrel {
namespace {

using testing::FileLog;
using testing::MemoryFile;
using Read = FileLog::Read;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

// Small windows, so that files of a few KiB have many window edges: every
// multiple of 64 is one for some origin.
constexpr ReadAheadPolicy kSmall{.max_served_request = 256,
                                 .run_threshold = 400,
                                 .first_window = 512,
                                 .max_window = 2048,
                                 .alignment = 64};

// The tool's policy without the page: the windows alone.
constexpr ReadAheadPolicy kNoPage{.page = 0};

// `size` bytes of 'x' with each of `pieces` written over them at its offset.
std::string with_pieces(std::size_t size, const std::map<std::size_t, std::string>& pieces) {
  std::string bytes(size, 'x');
  for (const auto& [at, piece] : pieces) bytes.replace(at, piece.size(), piece);
  return bytes;
}

// The file's bytes [offset, offset + size), zeros past its end.
std::string file_bytes(const std::string& bytes, std::uint64_t offset, std::size_t size) {
  std::string want(size, '\0');
  if (offset < bytes.size()) bytes.copy(want.data(), size, offset);
  return want;
}

// Picks from `origin` in two readers of the same bytes: one of the recording
// file itself, one through a layer of `policy` over another; each file has its
// own log.
struct SideBySide {
  SideBySide(const std::string& bytes, std::uint64_t origin, ReadAheadPolicy policy = {})
      : plain(
            Tavrel::from_file(std::make_unique<MemoryFile>(bytes, plain_log), at(origin)).value()),
        layered(Tavrel::from_file(layer_over(bytes, policy), at(origin)).value()) {}

  static OriginDraw at(std::uint64_t origin) {
    return [=](std::uint64_t) -> std::expected<std::uint64_t, IoError> { return origin; };
  }
  std::unique_ptr<RandomAccessFile> layer_over(const std::string& bytes, ReadAheadPolicy policy) {
    auto file =
        std::make_unique<ReadAheadFile>(std::make_unique<MemoryFile>(bytes, layered_log), policy);
    layer = file.get();
    return file;
  }

  std::shared_ptr<FileLog> plain_log = std::make_shared<FileLog>();
  std::shared_ptr<FileLog> layered_log = std::make_shared<FileLog>();
  const ReadAheadFile* layer = nullptr;
  Tavrel plain;
  Tavrel layered;
};

// A layer over a recording file of `bytes`, driven with read_bytes as the
// searches drive it: each request is repeated for the rest when it comes short.
struct Layered {
  std::shared_ptr<FileLog> log = std::make_shared<FileLog>();
  ReadAheadFile* layer;
  Tavrel reader;

  Layered(const std::string& bytes, ReadAheadPolicy policy = {})
      : reader(make(bytes, policy, log, layer)) {}

  static Tavrel make(const std::string& bytes, ReadAheadPolicy policy, std::shared_ptr<FileLog> log,
                     ReadAheadFile*& layer) {
    auto file = std::make_unique<ReadAheadFile>(std::make_unique<MemoryFile>(bytes, log), policy);
    layer = file.get();
    return Tavrel::from_file(std::move(file)).value();
  }
};

struct RunCase {
  const char* name;
  std::uint64_t first;     // the offset of the first 200-byte request
  std::int64_t step;       // +200 forwards, -200 backwards
  std::vector<Read> head;  // what the file sees for the first 22 requests
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class RunTest : public ::testing::TestWithParam<RunCase> {};

// Without the page, 22 requests of 200 bytes: the first 21 span 4200 bytes and
// go through as they are; the 22nd, with 4 KiB behind it, reads the first
// window, kReadAheadWindow bytes aligned to 4 KiB, in the run's direction. The
// rest of the window serves what follows.
TEST_P(RunTest, PassesRequestsThroughUntilTheRunSpansFourKibibytes) {
  const RunCase& c = GetParam();
  std::string bytes(300 * kKiB, 'r');
  for (std::size_t i = 0; i < bytes.size(); i += 7) bytes[i] = static_cast<char>('a' + i % 26);
  Layered f(bytes, kNoPage);
  std::uint64_t offset = c.first;
  for (int k = 0; k < 40; ++k, offset += c.step) {
    ASSERT_EQ(f.reader.read_bytes(offset, 200).value(), file_bytes(bytes, offset, 200)) << k;
    if (k == 21) {
      EXPECT_EQ(f.log->reads, c.head);
    }
  }
  EXPECT_EQ(f.log->reads.size(), c.head.size()) << "the window serves requests 23 to 40";
  EXPECT_EQ(f.layer->window_capacity(), kReadAheadWindow);
}

std::vector<Read> passed_through(std::uint64_t first, std::int64_t step, Read window) {
  std::vector<Read> reads;
  for (int k = 0; k < 21; ++k) reads.push_back({first + static_cast<std::uint64_t>(k * step), 200});
  reads.push_back(window);
  return reads;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunTest,
    ::testing::Values(
        // The 22nd request is [5300, 5500): the window begins at 4096.
        RunCase{"Forwards", 1100, 200, passed_through(1100, 200, {4096, kReadAheadWindow})},
        // The 22nd request is [195600, 195800): the window ends at 196608, 48 * 4 KiB.
        RunCase{"Backwards", 199800, -200,
                passed_through(199800, -200, {196608 - kReadAheadWindow, kReadAheadWindow})},
        // Backwards from near the start, the window begins at 0 and ends aligned.
        RunCase{"BackwardsToTheStart", 7800, -200, passed_through(7800, -200, {0, 4096})}),
    [](const auto& info) { return info.param.name; });

struct PageRunCase {
  const char* name;
  std::size_t size;         // the file's
  std::uint64_t first;      // the offset of the first 200-byte request
  std::int64_t step;        // +200 forwards, -200 backwards
  std::vector<Read> reads;  // what the file sees for all 40 requests
};

void PrintTo(const PageRunCase& c, std::ostream* os) { *os << c.name; }

class PageRunTest : public ::testing::TestWithParam<PageRunCase> {};

// With the tool's policy, 40 requests of 200 bytes: the first reads its 4 KiB
// page, which serves the requests inside it; the one that crosses its edge
// reads the two pages it lies in; the first that no page holds once the run
// spans 4 KiB reads the first window, as without the page.
TEST_P(PageRunTest, ReadsAPageFirstThenWindows) {
  const PageRunCase& c = GetParam();
  std::string bytes(c.size, 'r');
  for (std::size_t i = 0; i < bytes.size(); i += 7) bytes[i] = static_cast<char>('a' + i % 26);
  Layered f(bytes);
  std::uint64_t offset = c.first;
  for (int k = 0; k < 40; ++k, offset += c.step) {
    ASSERT_EQ(f.reader.read_bytes(offset, 200).value(), file_bytes(bytes, offset, 200)) << k;
  }
  EXPECT_EQ(f.log->reads, c.reads);
  EXPECT_EQ(f.layer->page_capacity(), 8 * kKiB);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PageRunTest,
    ::testing::Values(
        // [3900, 4100) crosses 4096; [8100, 8300), 4200 bytes on, reads the
        // window from 4096.
        PageRunCase{
            "Forwards", 300 * kKiB, 1100, 200, {{0, 4096}, {0, 8192}, {4096, kReadAheadWindow}}},
        // [196600, 196800) crosses 196608; [192400, 192600) reads the window
        // that ends at the multiple of 4 KiB above its end.
        PageRunCase{
            "Backwards",
            300 * kKiB,
            199800,
            -200,
            {{196608, 4096}, {192512, 8192}, {196608 - kReadAheadWindow, kReadAheadWindow}}},
        // The first request crosses 307200 into the file's last 100 bytes: its
        // two pages come short, and serve what they hold; [303100, 303300)
        // crosses 303104 and reads its two pages, which serve the rest.
        PageRunCase{
            "ShortPageAtTheEnd", 300 * kKiB + 100, 307100, -200, {{303104, 8192}, {299008, 8192}}}),
    [](const auto& info) { return info.param.name; });

// An empty request, a large one and read_now() go to the file as they are and
// drop the page: the small request after them reads its page again.
TEST(ReadAheadTest, RequestsThatPassThroughDropThePage) {
  std::string bytes(20 * kKiB, 'p');
  for (std::size_t i = 0; i < bytes.size(); i += 7) bytes[i] = static_cast<char>('a' + i % 26);
  for (const std::size_t size : {std::size_t{0}, std::size_t{2000}, std::size_t{1}}) {
    SCOPED_TRACE(size);
    Layered f(bytes);
    ASSERT_EQ(f.reader.read_bytes(5000, 200).value(), file_bytes(bytes, 5000, 200));
    ASSERT_EQ(f.reader.read_bytes(4900, 1).value(), file_bytes(bytes, 4900, 1));
    ASSERT_EQ(f.log->reads, (std::vector<Read>{{4096, 4096}}));
    std::string out(size, '\0');
    auto got = size == 1 ? f.layer->read_now(5100, out) : f.layer->read_at(5100, out);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(*got, size);
    EXPECT_EQ(out, file_bytes(bytes, 5100, size));
    EXPECT_EQ(f.log->reads.back(), (Read{5100, size}));
    ASSERT_EQ(f.reader.read_bytes(5000, 200).value(), file_bytes(bytes, 5000, 200));
    EXPECT_EQ(f.log->reads.back(), (Read{4096, 4096}));
    EXPECT_EQ(f.log->reads.size(), 3u);
  }
}

// fresh_page() gives the bytes of a page read since begin_pick() only: not
// those of a page read before it, nor bytes past what the page holds. Given
// them, the page is dropped, so that the next small request reads its page again.
TEST(ReadAheadTest, OnlyAPageReadForThePickIsFresh) {
  std::string bytes(20 * kKiB, 'p');
  for (std::size_t i = 0; i < bytes.size(); i += 7) bytes[i] = static_cast<char>('a' + i % 26);
  Layered f(bytes);
  ASSERT_EQ(f.reader.read_bytes(5000, 200).value(), file_bytes(bytes, 5000, 200));
  f.layer->begin_pick();
  ASSERT_EQ(f.reader.read_bytes(5300, 200).value(), file_bytes(bytes, 5300, 200));
  EXPECT_EQ(f.layer->fresh_page(5000, 600), std::nullopt);  // read before the pick
  EXPECT_EQ(f.log->reads, (std::vector<Read>{{4096, 4096}}));
  // A page read in the pick: its own bytes, and none past its end.
  f.layer->begin_pick();
  ASSERT_EQ(f.reader.read_bytes(9000, 200).value(), file_bytes(bytes, 9000, 200));
  EXPECT_EQ(f.log->reads.back(), (Read{8192, 4096}));
  EXPECT_EQ(f.layer->fresh_page(12200, 100), std::nullopt);
  EXPECT_EQ(f.layer->fresh_page(8191, 10), std::nullopt);
  const std::optional<std::string_view> page = f.layer->fresh_page(8192, 4096);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(std::string(*page), file_bytes(bytes, 8192, 4096));
  // Taken, it serves nothing more, in this pick or the next.
  EXPECT_EQ(f.layer->fresh_page(9000, 200), std::nullopt);
  ASSERT_EQ(f.reader.read_bytes(9000, 200).value(), file_bytes(bytes, 9000, 200));
  EXPECT_EQ(f.log->reads.size(), 3u);
  EXPECT_EQ(f.log->reads.back(), (Read{8192, 4096}));
}

struct PageLineCase {
  const char* name;
  std::size_t at;         // where the second read finds the file rewritten (0: not)
  const char* rewritten;  // with these bytes there
  std::string want;       // the line, or "Error: " and the rendered error
};

// A line that crosses a page edge, picked from an origin in the first page:
// the start search reads that page, the end search both pages (call 2), and
// the line is taken from that second read, the last, with the same checks as
// a read of the line: of the byte before it, of its terminator (a CR before
// its LF cut off) and of its UTF-8. The file is rewritten at that second read.
TEST(ReadAheadTest, ALineTakenFromItsPageIsCheckedInIt) {
  const std::string bytes =
      std::string(3990, 'a') + "\n" + std::string(150, 'b') + "\n" + std::string(100, 'c') + "\n";
  const std::string changed =
      "Error: Custom { kind: UnexpectedEof, error: \"The file changed "
      "while it was read: ";
  const PageLineCase cases[] = {
      {"Unchanged", 0, "", std::string(150, 'b')},
      {"ByteBeforeItNoLongerAnLf", 3990, "a",
       changed + "the byte before the line starting at byte: 3991 is no longer a line feed\" }"},
      {"CrBeforeItsLf", 4140, "\r", std::string(149, 'b')},
      {"NotUtf8", 4100, "\xff",
       "Error: Custom { kind: Other, error: \"The line starting at byte: 3991 and ending at "
       "byte: 4141 is not valid UTF-8. Conversion error: invalid utf-8 sequence of 1 bytes "
       "from index 109\" }"},
  };
  for (const PageLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<FileLog>();
    auto memory = std::make_unique<MemoryFile>(bytes, log);
    if (c.at != 0)
      memory->rewrite_at(2,
                         std::string(bytes).replace(c.at, std::strlen(c.rewritten), c.rewritten));
    auto reader =
        Tavrel::from_file(std::make_unique<ReadAheadFile>(std::move(memory)), SideBySide::at(4000))
            .value();
    auto line = reader.read_line();
    EXPECT_EQ(line ? std::string(line->view()) : "Error: " + render(line.error()), c.want);
    EXPECT_EQ(log->reads, (std::vector<Read>{{0, 4096}, {0, 8192}}));
  }
}

// An empty request and one larger than max_served_request go to the file as
// they are, even where the window holds their bytes, and end the run: the
// next small request goes to the file too.
TEST(ReadAheadTest, EmptyAndLargeRequestsPassThroughAWindowThatHoldsThem) {
  std::string bytes(300 * kKiB, 'r');
  for (std::size_t i = 0; i < bytes.size(); i += 7) bytes[i] = static_cast<char>('a' + i % 26);
  for (const std::size_t size : {std::size_t{0}, std::size_t{2000}}) {
    SCOPED_TRACE(size);
    Layered f(bytes, kNoPage);
    std::uint64_t offset = 1100;
    for (int k = 0; k < 22; ++k, offset += 200) {
      ASSERT_EQ(f.reader.read_bytes(offset, 200).value(), file_bytes(bytes, offset, 200)) << k;
    }
    ASSERT_EQ(f.log->reads.back(), (Read{4096, kReadAheadWindow}));
    // [5500, 5500 + size) continues the run forwards and lies in the window.
    std::string out(size, '\0');
    ASSERT_EQ(f.layer->read_at(offset, out).value(), size);
    EXPECT_EQ(out, file_bytes(bytes, offset, size));
    EXPECT_EQ(f.log->reads.back(), (Read{offset, size}));
    offset += size;
    ASSERT_EQ(f.reader.read_bytes(offset, 200).value(), file_bytes(bytes, offset, 200));
    EXPECT_EQ(f.log->reads.back(), (Read{offset, 200}));
  }
}

// A run across a 5 MiB file, each way, with windows allowed to grow to 1 MiB
// (the tool's own stay at kReadAheadWindow): they double from that to 1 MiB
// and stay there, are aligned, go the run's way, and hold no more than 1 MiB.
TEST(ReadAheadTest, WindowsGrowAlignedAndBoundedInTheRunsDirection) {
  std::string bytes(5 * kMiB + 333, 'w');
  for (std::size_t i = 0; i < bytes.size(); i += 13) bytes[i] = static_cast<char>(i % 251);
  for (const bool forwards : {true, false}) {
    SCOPED_TRACE(forwards ? "forwards" : "backwards");
    Layered f(bytes, ReadAheadPolicy{.max_window = kMiB, .page = 0});
    // Forwards from 555 up to the last whole block, backwards from the end down to 200.
    for (std::uint64_t k = 0; 555 + 200 * (k + 1) <= bytes.size(); ++k) {
      const std::uint64_t offset = forwards ? 555 + k * 200 : bytes.size() - 200 * (k + 1);
      ASSERT_EQ(f.reader.read_bytes(offset, 200).value(), file_bytes(bytes, offset, 200));
      ASSERT_LE(f.layer->window_capacity(), kMiB);
    }
    ASSERT_GT(f.log->reads.size(), 21u);
    const std::vector<Read> windows(f.log->reads.begin() + 21, f.log->reads.end());
    for (std::size_t i = 0; i < windows.size(); ++i) {
      const Read& w = windows[i];
      SCOPED_TRACE("window " + std::to_string(i) + " at " + std::to_string(w.offset));
      const std::size_t size = std::min(kReadAheadWindow << std::min<std::size_t>(i, 4), kMiB);
      if (forwards) {
        EXPECT_EQ(w.offset % 4096, 0u);
        EXPECT_EQ(w.size, size);
        if (i > 0) {
          EXPECT_GT(w.offset, windows[i - 1].offset);
        }
      } else {
        EXPECT_EQ((w.offset + w.size) % 4096, 0u);
        EXPECT_TRUE(w.size == size || (w.offset == 0 && w.size < size));
        if (i > 0) {
          EXPECT_LT(w.offset, windows[i - 1].offset);
        }
      }
    }
    // 5 MiB in windows that double from the first to 1 MiB, then 1 MiB each.
    std::size_t growing = 0;
    for (std::size_t w = kReadAheadWindow; w < kMiB; w *= 2) ++growing;
    EXPECT_LE(windows.size(), growing + 6);
    EXPECT_EQ(f.layer->window_capacity(), kMiB);
  }
}

// A window read that comes back short holds only what came. What it does not
// reach is asked of the file again, and bytes past the end are never made up.
TEST(ReadAheadTest, ShortWindowHoldsOnlyWhatCame) {
  struct Case {
    const char* name;
    std::size_t cap;        // the file delivers at most this per read (0: all)
    std::string rewritten;  // the file's bytes from the window's read on ("": unchanged)
  };
  const std::string bytes(10000, 's');
  const Case cases[] = {
      {"EndOfFile", 0, ""},
      {"ReadsCappedAt300Bytes", 300, ""},
      {"ShrankBeforeTheWindow", 0, std::string(6000, 't')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<FileLog>();
    auto memory = std::make_unique<MemoryFile>(bytes, log);
    if (c.cap) memory->cap_reads(c.cap);
    // Call 0 measures, calls 1 to 21 pass the first requests through, call 22
    // reads the window.
    if (!c.rewritten.empty()) memory->rewrite_at(22, c.rewritten);
    Tavrel reader =
        Tavrel::from_file(std::make_unique<ReadAheadFile>(std::move(memory), kNoPage)).value();
    const std::string& now = c.rewritten.empty() ? bytes : c.rewritten;
    for (std::uint64_t offset = 1000; offset < 10200; offset += 200) {
      const std::string want = file_bytes(offset < 5200 ? bytes : now, offset, 200);
      ASSERT_EQ(reader.read_bytes(offset, 200).value(), want) << offset;
    }
    ASSERT_GE(log->reads.size(), 22u);
    EXPECT_EQ(log->reads[21], (Read{4096, kReadAheadWindow}));
    for (std::size_t i = 22; i < log->reads.size(); ++i) {
      // Past the window: a read of the rest of a request, or a new window.
      EXPECT_TRUE(log->reads[i].size <= 200 || log->reads[i].offset % 4096 == 0);
    }
  }
}

// A long run tells the file of the bytes ahead in its direction: first once
// its windows span advise_after, of the advise_ahead bytes past the window
// just read, then of the bytes past what it was told, each piece where the
// last ended, until the run reaches the end of the file (or its start).
TEST(ReadAheadTest, LongRunsTellTheFileOfTheBytesAhead) {
  const ReadAheadPolicy policy{.max_served_request = 256,
                               .run_threshold = 400,
                               .first_window = 512,
                               .max_window = 512,
                               .alignment = 64,
                               .advise_after = 2048,
                               .advise_ahead = 4096,
                               .page = 0};
  const std::string bytes(40000, 'a');
  for (const bool forwards : {true, false}) {
    SCOPED_TRACE(forwards ? "forwards" : "backwards");
    Layered f(bytes, policy);
    for (std::uint64_t k = 0; 200 * (k + 1) <= bytes.size(); ++k) {
      const std::uint64_t offset = forwards ? k * 200 : bytes.size() - 200 * (k + 1);
      ASSERT_EQ(f.reader.read_bytes(offset, 200).value(), file_bytes(bytes, offset, 200));
    }
    std::vector<Read> windows;
    for (const Read& r : f.log->reads) {
      if (r.size != 200) windows.push_back(r);
    }
    const std::vector<Read>& advice = f.log->advice;
    ASSERT_GE(windows.size(), 4u);
    ASSERT_GE(advice.size(), 2u);
    // The fourth window of 512 bytes brings the run's windows to 2048.
    const Read& fourth = windows[3];
    if (forwards) {
      EXPECT_EQ(advice.front(), (Read{fourth.offset + fourth.size, 4096}));
      EXPECT_GE(advice.back().offset + advice.back().size, bytes.size());
    } else {
      EXPECT_EQ(advice.front(), (Read{fourth.offset - 4096, 4096}));
      EXPECT_EQ(advice.back().offset, 0u);
    }
    for (std::size_t i = 1; i < advice.size(); ++i) {
      SCOPED_TRACE("advice " + std::to_string(i));
      if (forwards) {
        EXPECT_EQ(advice[i].offset, advice[i - 1].offset + advice[i - 1].size);
      } else {
        EXPECT_EQ(advice[i].offset + advice[i].size, advice[i - 1].offset);
      }
      EXPECT_GT(advice[i].size, 0u);
      EXPECT_LE(advice[i].size, 4096u);
    }
    // Each piece is told once the windows have gone an eighth of 4096 bytes.
    EXPECT_LE(advice.size(), bytes.size() / 512 + 2);
  }
}

// Without memory for a window (or a page), every request goes to the file as it is.
TEST(ReadAheadTest, WindowThatCannotBeAllocatedLeavesRequestsAsTheyAre) {
  const std::string bytes = std::string(9000, 'm') + "\n";
  const ReadAheadPolicy huge{
      .first_window = std::size_t{1} << 50, .max_window = std::size_t{1} << 50, .page = 0};
  const ReadAheadPolicy huge_page{.page = std::size_t{1} << 60};
  for (std::uint64_t origin : {0u, 4500u, 8999u}) {
    SideBySide pick(bytes, origin, huge);
    EXPECT_EQ(pick.layered.read_line().value(), pick.plain.read_line().value().view());
    EXPECT_EQ(pick.layered_log->reads, pick.plain_log->reads) << origin;
    EXPECT_GT(pick.layered_log->reads.size(), 30u) << "the run was long enough for windows";
    EXPECT_EQ(pick.layer->window_capacity(), 0u);
    // No page either: the run's first requests go to the file, its later ones to windows.
    SideBySide no_page(bytes, origin, huge_page);
    EXPECT_EQ(no_page.layered.read_line().value(), no_page.plain.read_line().value().view());
    EXPECT_EQ(no_page.layer->page_capacity(), 0u);
    EXPECT_EQ(no_page.layered_log->reads.front(), no_page.plain_log->reads.front()) << origin;
  }
}

// Each call the layer makes of the file fails in turn: the pick fails with
// exactly that error, window reads included.
TEST(ReadAheadTest, EveryFailedCallReturnsExactlyItsError) {
  const std::string bytes = "head\n" + std::string(30000, 'e') + "\r\ntail\n";
  struct Case {
    const char* name;
    ReadAheadPolicy policy;
    int fewest;  // calls of the pick that fails none
    int most;
  };
  const Case cases[] = {
      // 21 + 21 passed through, windows, the look-back and the line.
      {"WithoutThePage", kNoPage, 41, 59},
      // A page, then two pages where each search crosses an edge, windows, the line.
      {"WithThePage", ReadAheadPolicy{}, 6, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pick = [&](int fail_call) {
      auto log = std::make_shared<FileLog>();
      auto memory = std::make_unique<MemoryFile>(bytes, log);
      if (fail_call >= 0) memory->fail_call(fail_call, testing::kReadErrorCode);
      // Searches in blocks all the way (the line is shorter than keep_from).
      auto reader = Tavrel::from_file(
          std::make_unique<ReadAheadFile>(std::move(memory), c.policy),
          [](std::uint64_t) -> std::expected<std::uint64_t, IoError> { return 20000; },
          LongLinePolicy{.keep_from = 64 * 1024});
      if (!reader) return std::make_pair(std::move(reader.error()), log->calls);
      auto line = reader->read_line();
      EXPECT_FALSE(line.has_value() && fail_call >= 0) << "call " << fail_call;
      if (line) return std::make_pair(IoError::custom(ErrorKind::Other, "none"), log->calls);
      return std::make_pair(std::move(line.error()), log->calls);
    };
    const int calls = pick(-1).second;
    ASSERT_GE(calls, c.fewest);
    ASSERT_LE(calls, c.most);
    for (int k = 0; k < calls; ++k) {
      auto [error, made] = pick(k);
      EXPECT_TRUE(error.is_os()) << "call " << k << ": " << render(error);
      EXPECT_EQ(error.os_code(), testing::kReadErrorCode) << "call " << k;
      EXPECT_EQ(made, k + 1) << "no call after the failed one";
    }
  }
}

struct SameCase {
  const char* name;
  std::string bytes;
  ReadAheadPolicy policy;
  std::uint64_t origin_step = 1;  // every origin, or every n-th and the edges below
  std::vector<std::uint64_t> edges = {};
  std::size_t cap = 0;
};

void PrintTo(const SameCase& c, std::ostream* os) { *os << c.name; }

class SameResultTest : public ::testing::TestWithParam<SameCase> {};

// The pick from each origin gives the same text, offsets and error with the
// layer as without it.
TEST_P(SameResultTest, PicksAsWithoutTheLayer) {
  const SameCase& c = GetParam();
  std::vector<std::uint64_t> origins;
  for (std::uint64_t o = 0; o < c.bytes.size(); o += c.origin_step) origins.push_back(o);
  for (std::uint64_t edge : c.edges) {
    for (std::uint64_t o = edge - 3; o <= edge + 3; ++o) origins.push_back(o);
  }
  auto plain_log = std::make_shared<FileLog>();
  auto layered_log = std::make_shared<FileLog>();
  for (std::uint64_t origin : origins) {
    const auto draw = [=](std::uint64_t) -> std::expected<std::uint64_t, IoError> {
      return origin;
    };
    auto plain_file = std::make_unique<MemoryFile>(c.bytes, plain_log);
    auto layered_file = std::make_unique<MemoryFile>(c.bytes, layered_log);
    if (c.cap) {
      plain_file->cap_reads(c.cap);
      layered_file->cap_reads(c.cap);
    }
    auto plain = Tavrel::from_file(std::move(plain_file), draw).value();
    auto layered =
        Tavrel::from_file(std::make_unique<ReadAheadFile>(std::move(layered_file), c.policy), draw)
            .value();
    auto want = plain.read_line();
    auto got = layered.read_line();
    ASSERT_EQ(layered.line_start(), plain.line_start()) << "origin " << origin;
    ASSERT_EQ(layered.line_end(), plain.line_end()) << "origin " << origin;
    ASSERT_EQ(got.has_value(), want.has_value()) << "origin " << origin;
    if (want) {
      ASSERT_EQ(got->view(), want->view()) << "origin " << origin;
    } else {
      ASSERT_EQ(render(got.error()), render(want.error())) << "origin " << origin;
    }
  }
  // Windows served blocks (when reads are not capped, which only costs calls).
  if (!c.cap) {
    EXPECT_LT(layered_log->reads.size(), plain_log->reads.size());
  }
}

// Window edges of the small policy fall on multiples of 64, of the tool's on
// multiples of 4 KiB: these files put a CR LF pair, a multi-byte character
// and a line's first byte across such edges.
INSTANTIATE_TEST_SUITE_P(
    Table, SameResultTest,
    ::testing::Values(
        SameCase{"CrLfAcrossEdges",
                 with_pieces(9000, {{1000, "\n"}, {2047, "\r\n"}, {4095, "\r\n"}, {6143, "\r\n"}}),
                 kSmall},
        SameCase{"MultiByteCharactersAcrossEdges",
                 with_pieces(9000, {{1000, "\n"},
                                    {2047, "\xC3\xA9"},
                                    {4094, "\xE2\x82\xAC"},
                                    {5000, "\n"},
                                    {6143, "\xF0\x9F\x98\x80"}}),
                 kSmall},
        SameCase{"InvalidSequenceAcrossAnEdge",
                 with_pieces(9000, {{3000, "\n"}, {4095, "\xE2\x82"}, {7000, "\n"}}), kSmall},
        SameCase{"LinesStartingAtEdges",
                 with_pieces(9000, {{2047, "\n"}, {4095, "\n"}, {4096, "\n"}, {6143, "\r\n"}}),
                 kSmall},
        SameCase{"LastLineWithoutLf", with_pieces(5000, {{640, "\n"}}), kSmall},
        SameCase{"ReadsCappedAt100Bytes",
                 with_pieces(6000, {{1000, "\n"}, {2047, "\r\n"}, {4095, "\xE2\x82\xAC"}}),
                 kSmall,
                 1,
                 {},
                 100},
        SameCase{"ToolWindowsOverLongLines",
                 with_pieces(300 * kKiB, {{100, "\n"},
                                          {kReadAheadWindow - 1, "\r\n"},
                                          {2 * kReadAheadWindow - 1, "\xE2\x82\xAC"},
                                          {3 * kReadAheadWindow - 1, "\n"},
                                          {4 * kReadAheadWindow, "\n"}}),
                 ReadAheadPolicy{},
                 4999,
                 {kReadAheadWindow, 2 * kReadAheadWindow, 3 * kReadAheadWindow,
                  4 * kReadAheadWindow, 300 * kKiB - 4}}),
    [](const auto& info) { return info.param.name; });

// Lines whose searches span less than 4 KiB, from every origin: without the
// page, they make exactly the reads they make without the layer; with it, only
// reads of whole pages (one, or two that a block crosses), at most one for
// each read the searches made, and then the same read of the line last, unless
// the page read last, for this pick, holds the line with its ends: that read
// is the line's.
TEST(ReadAheadTest, OrdinaryPicksMakeTheSameReads) {
  std::string bytes;
  for (std::size_t size : {0, 1, 199, 200, 201, 1000, 3000, 3800, 5}) {
    bytes += std::string(size, 'o') + (size % 2 ? "\n" : "\r\n");
  }
  for (std::uint64_t origin = 0; origin < bytes.size(); ++origin) {
    SideBySide pick(bytes, origin, kNoPage);
    ASSERT_EQ(pick.layered.read_line().value(), pick.plain.read_line().value().view());
    ASSERT_EQ(pick.layered_log->reads, pick.plain_log->reads) << "origin " << origin;
    SideBySide paged(bytes, origin);
    ASSERT_EQ(paged.layered.read_line().value(), paged.plain.read_line().value().view());
    const std::vector<Read>& reads = paged.layered_log->reads;
    const std::vector<Read>& plain = paged.plain_log->reads;
    const Read& line = plain.back();
    const bool from_page = reads.back() != line;
    if (from_page) {
      ASSERT_LE(line.size, 4096u) << "origin " << origin;
      ASSERT_LE(reads.back().offset, line.offset) << "origin " << origin;
      ASSERT_GE(reads.back().offset + reads.back().size, line.offset + line.size)
          << "origin " << origin;
    }
    ASSERT_LE(reads.size(), plain.size() - (from_page ? 1 : 0)) << "origin " << origin;
    for (std::size_t i = 0; i + (from_page ? 0 : 1) < reads.size(); ++i) {
      ASSERT_EQ(reads[i].offset % 4096, 0u) << "origin " << origin << ", read " << i;
      ASSERT_TRUE(reads[i].size == 4096 || reads[i].size == 8192)
          << "origin " << origin << ", read " << i;
    }
  }
}

}  // namespace
}  // namespace tavrel
