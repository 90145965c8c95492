// BGZF files read over their uncompressed bytes, from small files built here
// with zlib (so the Windows build, which has no bgzip, tests them too): reads
// at every offset, the map from the index and from the walk, the reads the
// map and a pick cost, picks as over the plain text, and broken files.
#include "src/compress/bgzf.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "bytes_printing.h"
#include "memory_file.h"
#include "src/compress/compressed.h"
#include "src/compress/line_index.h"
#include "src/compress/write_file.h"
#include "src/errors/path_name.h"
#include "src/tavrel/sampling_hints.h"
#include "tavrel/sample.h"
#include "tavrel/seeded.h"
#include "tavrel/tavrel.h"

namespace tavrel {
namespace {

using testing::FileLog;
using testing::MemoryFile;
using Read = FileLog::Read;

// Appends `value` to `bytes` as `size` little-endian bytes.
void put(std::string& bytes, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xff);
}

// `text` as a raw deflate stream (no zlib or gzip wrapping), as zlib makes it.
std::string deflated(std::string_view text) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY),
            Z_OK);
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - stream.avail_out);
  deflateEnd(&stream);
  return out;
}

// One BGZF block holding `text`, with the subfields `before` (whole ones) in
// its extra field ahead of "BC".
std::string block(std::string_view text, std::string_view before = {}) {
  const std::string data = deflated(text);
  std::string bytes("\x1f\x8b\x08\x04\0\0\0\0\0\xff", 10);
  put(bytes, before.size() + 6, 2);
  bytes += before;
  bytes += "BC";
  put(bytes, 2, 2);
  put(bytes, 12 + before.size() + 6 + data.size() + 8 - 1, 2);
  bytes += data;
  put(bytes, crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())),
      4);
  put(bytes, text.size(), 4);
  return bytes;
}

// A .gzi index of `entries`: their count, then each entry's two offsets.
std::string index_of(const std::vector<BgzfBlock>& entries) {
  std::string bytes;
  put(bytes, entries.size(), 8);
  for (const BgzfBlock& entry : entries) {
    put(bytes, entry.compressed, 8);
    put(bytes, entry.uncompressed, 8);
  }
  return bytes;
}

// A BGZF file made of one block per chunk, and what reading it must give.
struct Bgzf {
  std::vector<std::string> chunks;  // each block's text, the empty last one too
  std::string text;                 // the chunks, one after the other
  std::string file;                 // their blocks, then the empty last block when asked
  std::vector<BgzfBlock> map;       // as BgzfFile::blocks() must give it
  bool eof_block = true;

  // The index as bgzip writes it: an entry for each block after the first,
  // the empty last block left out unless `list_eof`.
  std::string index(bool list_eof = false) const {
    const std::size_t listed = map.size() - (eof_block && !list_eof ? 2 : 1);
    return index_of(std::vector<BgzfBlock>(map.begin() + 1, map.begin() + listed));
  }
};

// The BGZF file of `chunks`, a block each, then the empty last block when
// `eof_block`.
Bgzf bgzf_of(const std::vector<std::string>& chunks, bool eof_block = true) {
  Bgzf made;
  made.eof_block = eof_block;
  made.map.push_back({});
  auto add = [&](const std::string& chunk) {
    made.chunks.push_back(chunk);
    made.text += chunk;
    made.file += block(chunk);
    made.map.push_back({made.file.size(), made.text.size()});
  };
  for (const std::string& chunk : chunks) add(chunk);
  if (eof_block) add("");
  return made;
}

// The fixture of the reads: a block boundary within a line and one right
// after an LF, a CR LF split by a boundary, an empty block in the middle, and
// no LF at the end.
Bgzf mixed(bool eof_block = true) {
  return bgzf_of({"alpha\nbe", "ta\n", "", "gamma\r", "\ndelta", "\nepsilon"}, eof_block);
}

// `bytes` with `replacement` written over them from `at` on.
std::string with(std::string bytes, std::size_t at, std::string_view replacement) {
  bytes.replace(at, replacement.size(), replacement);
  return bytes;
}

// `value` as `size` little-endian bytes.
std::string le(std::uint64_t value, int size) {
  std::string bytes;
  put(bytes, value, size);
  return bytes;
}

// A BgzfFile over memory files, or why it did not open, and the logs of
// its file and its index.
struct Opened {
  std::shared_ptr<FileLog> log = std::make_shared<FileLog>();
  std::shared_ptr<FileLog> index_log = std::make_shared<FileLog>();
  std::expected<std::unique_ptr<BgzfFile>, IoError> file =
      std::unexpected(IoError::custom(ErrorKind::Other, "not opened"));
};

// `file` opened over memory files, with `index` when given; each file
// delivers at most `cap` bytes a read when `cap` is not 0.
Opened open_memory(const std::string& file, const std::optional<std::string>& index = std::nullopt,
                   std::size_t cap = 0) {
  Opened opened;
  auto data = std::make_unique<MemoryFile>(file, opened.log);
  if (cap != 0) data->cap_reads(cap);
  std::unique_ptr<MemoryFile> gzi;
  if (index) {
    gzi = std::make_unique<MemoryFile>(*index, opened.index_log);
    if (cap != 0) gzi->cap_reads(cap);
  }
  opened.file = BgzfFile::open(std::move(data), file.size(), std::move(gzi),
                               index ? index->size() : 0, "test.gzi");
  return opened;
}

// What reads from 0 on deliver until one fails or gives nothing, and the
// rendering of the failure ("" when none).
struct ReadAll {
  std::string bytes;
  std::string error;
};

ReadAll read_all(RandomAccessFile& file, std::size_t request = 64) {
  ReadAll all;
  std::string buffer(request, '\0');
  while (true) {
    auto got = file.read_at(all.bytes.size(), buffer);
    if (!got) {
      all.error = render(got.error());
      return all;
    }
    if (*got == 0) return all;
    all.bytes.append(buffer, 0, *got);
  }
}

// The ways the map may be made: walking the blocks, or bgzip's index, or an
// index that lists the empty last block too.
enum class MapFrom { kWalk, kIndex, kIndexWithEof };

// The index the map is read from, none for the walk.
std::optional<std::string> index_for(const Bgzf& bgzf, MapFrom from) {
  if (from == MapFrom::kWalk) return std::nullopt;
  return bgzf.index(from == MapFrom::kIndexWithEof);
}

// A read ends being one read of the file at the end of its block; the bytes
// read again afresh come from one read of the blocks that hold them, as the
// file holds them now: the kept blocks' bytes while they are the same, the
// new ones once a writer changed a block (to one of the same size), while
// read_at() still gives the kept ones.
TEST(BgzfTest, BytesReadAgainAfreshAreTheFilesBytesNow) {
  const Bgzf before = bgzf_of({"alpha\nbe", "ta\n", "gamma\n"});
  const Bgzf after = bgzf_of({"alpha\nbe", "TA\n", "gamma\n"});
  ASSERT_EQ(before.map, after.map);
  auto log = std::make_shared<FileLog>();
  auto data = std::make_unique<MemoryFile>(before.file, log);
  MemoryFile& memory = *data;
  auto file = BgzfFile::open(std::move(data), before.file.size(), nullptr, 0, "test.gzi");
  ASSERT_TRUE(file.has_value()) << render(file.error());
  BgzfFile& bgzf = **file;
  EXPECT_EQ(bgzf.one_read_until(0), 8u);
  EXPECT_EQ(bgzf.one_read_until(7), 8u);
  EXPECT_EQ(bgzf.one_read_until(8), 11u);
  std::string bytes(5, '\0');
  ASSERT_EQ(bgzf.read_at(6, bytes).value(), 5u);
  EXPECT_EQ(bytes, "beta\n");
  const std::string stale = "..........";
  for (const auto& [version, expected] :
       {std::pair<const Bgzf*, std::string>{&before, "beta\n"}, {&after, "beTA\n"}}) {
    memory.rewrite_at(log->calls, version->file);
    bytes = stale.substr(0, 5);
    ASSERT_EQ(bgzf.read_afresh(6, bytes).value(), 5u);
    EXPECT_EQ(bytes, expected);
    // One read, of the two blocks' compressed bytes.
    EXPECT_EQ(log->reads.back(), (FileLog::Read{0, before.map[2].compressed}));
  }
  ASSERT_EQ(bgzf.read_at(6, bytes).value(), 5u);
  EXPECT_EQ(bytes, "beta\n");
}

TEST(BgzfTest, ReadsGiveTheTextAtEveryOffsetAndLength) {
  for (const bool eof_block : {true, false}) {
    const Bgzf bgzf = mixed(eof_block);
    const std::string& text = bgzf.text;
    for (const MapFrom from : {MapFrom::kWalk, MapFrom::kIndex, MapFrom::kIndexWithEof}) {
      if (!eof_block && from == MapFrom::kIndexWithEof) continue;
      for (const std::size_t cap : {0, 5}) {
        SCOPED_TRACE(::testing::Message() << "eof block " << eof_block << ", map from "
                                          << static_cast<int>(from) << ", cap " << cap);
        Opened opened = open_memory(bgzf.file, index_for(bgzf, from), cap);
        if (!eof_block) {
          // A file cut at a block boundary: refused, however the map is made.
          ASSERT_FALSE(opened.file.has_value());
          EXPECT_EQ(render(opened.file.error()),
                    "Custom { kind: UnexpectedEof, error: \"The BGZF data is cut short at "
                    "compressed byte: " +
                        std::to_string(bgzf.file.size()) + "\" }");
          continue;
        }
        ASSERT_TRUE(opened.file.has_value()) << render(opened.file.error());
        BgzfFile& file = **opened.file;
        EXPECT_EQ(file.measure().value(), text.size());
        for (std::size_t offset = 0; offset <= text.size() + 1; ++offset) {
          for (const std::size_t size :
               {std::size_t{1}, std::size_t{2}, std::size_t{7}, text.size() + 1}) {
            std::string out(size, '#');
            const auto got = file.read_at(offset, out);
            ASSERT_TRUE(got.has_value()) << render(got.error());
            const std::string want = offset < text.size() ? text.substr(offset, size) : "";
            ASSERT_EQ(*got, want.size()) << "at " << offset << ", " << size << " bytes";
            EXPECT_EQ(out.substr(0, *got), want);
            EXPECT_EQ(out.substr(*got), std::string(size - *got, '#'));
          }
        }
      }
    }
  }
}

TEST(BgzfTest, TheIndexAndTheWalkGiveTheSameMap) {
  const Bgzf bgzf = mixed();
  for (const MapFrom from : {MapFrom::kWalk, MapFrom::kIndex, MapFrom::kIndexWithEof}) {
    Opened opened = open_memory(bgzf.file, index_for(bgzf, from));
    ASSERT_TRUE(opened.file.has_value()) << render(opened.file.error());
    const auto blocks = (*opened.file)->blocks();
    EXPECT_EQ(std::vector<BgzfBlock>(blocks.begin(), blocks.end()), bgzf.map)
        << "map from " << static_cast<int>(from);
  }
}

TEST(BgzfTest, ExtraSubfieldsAroundTheBlockSizeAreSkipped) {
  const std::string text = "one\ntwo\n";
  // A subfield of 3 bytes ahead of "BC", and an empty one.
  const std::string file = block(text.substr(0, 4), std::string("XY\x03\x00xyz", 7)) +
                           block(text.substr(4), std::string("ZZ\x00\x00", 4)) + block("");
  Opened opened = open_memory(file);
  ASSERT_TRUE(opened.file.has_value()) << render(opened.file.error());
  EXPECT_EQ(read_all(**opened.file).bytes, text);
}

TEST(BgzfTest, TheWalkReadsOnceABlockAndTheIndexSparesIt) {
  std::vector<std::string> chunks;
  for (int i = 0; i < 50; ++i) chunks.push_back("line " + std::to_string(i) + "\n");
  const Bgzf bgzf = bgzf_of(chunks);
  const std::size_t blocks = bgzf.map.size() - 1;

  Opened walked = open_memory(bgzf.file);
  ASSERT_TRUE(walked.file.has_value()) << render(walked.file.error());
  EXPECT_LE(walked.log->reads.size(), blocks + 1);

  Opened indexed = open_memory(bgzf.file, bgzf.index());
  ASSERT_TRUE(indexed.file.has_value()) << render(indexed.file.error());
  // The last block listed, and the empty one after it.
  EXPECT_LE(indexed.log->reads.size(), 3u);
  EXPECT_TRUE(indexed.index_log->closed);
}

TEST(BgzfTest, APickDecompressesEachBlockOnce) {
  // A line of 3000 bytes over four blocks, between two short ones.
  const std::string text = "head\n" + std::string(3000, 'x') + "\ntail\n";
  std::vector<std::string> chunks;
  for (std::size_t at = 0; at < text.size(); at += 800) chunks.push_back(text.substr(at, 800));
  const Bgzf bgzf = bgzf_of(chunks);
  Opened opened = open_memory(bgzf.file);
  ASSERT_TRUE(opened.file.has_value()) << render(opened.file.error());
  const std::size_t at_open = opened.log->reads.size();

  auto reader = Tavrel::from_file(std::move(*opened.file), [](std::uint64_t) {
    return std::expected<std::uint64_t, IoError>(1700);
  });
  ASSERT_TRUE(reader.has_value());
  auto line = reader->read_line();
  ASSERT_TRUE(line.has_value()) << render(line.error());
  EXPECT_EQ(*line, std::string(3000, 'x'));
  std::set<std::uint64_t> decompressed;
  for (std::size_t i = at_open; i < opened.log->reads.size(); ++i) {
    EXPECT_TRUE(decompressed.insert(opened.log->reads[i].offset).second)
        << "block at " << opened.log->reads[i].offset << " read again";
  }
  EXPECT_EQ(decompressed.size(), 4u);  // the four blocks the line spans
}

TEST(BgzfTest, PicksAreThoseOfThePlainText) {
  const Bgzf bgzf = mixed();
  for (const MapFrom from : {MapFrom::kWalk, MapFrom::kIndex}) {
    Opened opened = open_memory(bgzf.file, index_for(bgzf, from));
    ASSERT_TRUE(opened.file.has_value()) << render(opened.file.error());
    std::uint64_t origin = 0;
    const OriginDraw draw = [&origin](std::uint64_t) {
      return std::expected<std::uint64_t, IoError>(origin);
    };
    auto compressed = Tavrel::from_file(std::move(*opened.file), draw);
    auto plain = Tavrel::from_file(std::make_unique<MemoryFile>(bgzf.text), draw);
    ASSERT_TRUE(compressed.has_value() && plain.has_value());
    for (; origin < bgzf.text.size(); ++origin) {
      SCOPED_TRACE(::testing::Message() << "origin " << origin);
      auto got = compressed->read_line();
      auto want = plain->read_line();
      ASSERT_TRUE(got.has_value() && want.has_value());
      EXPECT_EQ(*got, want->view());
      EXPECT_EQ(compressed->line_start(), plain->line_start());
      EXPECT_EQ(compressed->line_end(), plain->line_end());
    }
  }
}

TEST(BgzfTest, AdviceNamesTheCompressedBytesOfTheBlocks) {
  const Bgzf bgzf = mixed();
  Opened opened = open_memory(bgzf.file);
  ASSERT_TRUE(opened.file.has_value());
  // From inside "ta\n" (block 1) to inside "gamma\r" (block 3, past the empty one).
  (*opened.file)->will_need(bgzf.map[1].uncompressed + 1, 5);
  // Past the end: no advice.
  (*opened.file)->will_need(bgzf.text.size(), 10);
  const std::vector<Read> want = {
      {bgzf.map[1].compressed, bgzf.map[4].compressed - bgzf.map[1].compressed}};
  EXPECT_EQ(opened.log->advice, want);
}

TEST(BgzfTest, BrokenFilesAndIndexesFailNamingTheOffset) {
  const Bgzf bgzf = bgzf_of({"one\ntwo\n", "three\nfour\n", "five\nsix\n"});
  const std::string& f = bgzf.file;
  const auto c = [&](std::size_t block) { return bgzf.map[block].compressed; };
  const auto u = [&](std::size_t block) { return bgzf.map[block].uncompressed; };
  const auto at = [](std::uint64_t offset) { return std::to_string(offset); };
  const std::string block_at = "The BGZF block at compressed byte: ";
  const auto entry = [&](int n, std::uint64_t compressed, std::uint64_t uncompressed) {
    return "Custom { kind: InvalidData, error: \"The BGZF index test.gzi does not fit the file: "
           "its "
           "entry " +
           std::to_string(n) + " (compressed byte: " + at(compressed) +
           ", uncompressed byte: " + at(uncompressed) +
           ") is not where a block of the file starts\" }";
  };
  const auto bad = [&](const std::string& text) {
    return "Custom { kind: InvalidData, error: \"" + text + "\" }";
  };
  const auto eof = [&](const std::string& text) {
    return "Custom { kind: UnexpectedEof, error: \"" + text + "\" }";
  };
  // Block 1's fields, as offsets in the file.
  const std::size_t footer = c(2) - 8;
  const std::size_t data = c(1) + 18;

  struct Case {
    std::string name;
    std::string file;
    std::optional<std::string> index;
    std::string error;
    // Where reads stop with the error; none when the open fails with it.
    std::optional<std::uint64_t> read_until;
  };
  const std::vector<Case> cases = {
      {"garbage in place of a header",
       with(f, c(1), "garbage!"),
       {},
       bad(block_at + at(c(1)) + " has no valid header"),
       {}},
      {"a method other than deflate",
       with(f, c(1) + 2, "\x07"),
       {},
       bad(block_at + at(c(1)) + " has no valid header"),
       {}},
      {"a name besides the extra field",
       with(f, c(1) + 3, "\x0c"),
       {},
       bad(block_at + at(c(1)) + " has no valid header"),
       {}},
      {"no block size in the extra field",
       with(f, c(1) + 12, "XY"),
       {},
       bad(block_at + at(c(1)) + " has no valid header"),
       {}},
      {"a subfield longer than the extra field",
       with(f, c(1) + 14, le(3, 2)),
       {},
       bad(block_at + at(c(1)) + " has no valid header"),
       {}},
      {"a block size under its header and footer",
       with(f, c(1) + 16, le(20, 2)),
       {},
       bad(block_at + at(c(1)) + " has no valid header"),
       {}},
      {"bytes after the last block",
       f + "junk",
       {},
       bad(block_at + at(f.size()) + " has no valid header"),
       {}},
      // Cut where a block ends: the end-of-file block is missing.
      {"cut at a block boundary",
       f.substr(0, c(2)),
       {},
       eof("The BGZF data is cut short at compressed byte: " + at(c(2))),
       {}},
      {"without its end block",
       f.substr(0, c(3)),
       {},
       eof("The BGZF data is cut short at compressed byte: " + at(c(3))),
       {}},
      {"without its end block, mapped by the index",
       f.substr(0, c(3)),
       bgzf.index(),
       eof("The BGZF data is cut short at compressed byte: " + at(c(3))),
       {}},
      {"a block after the end block",
       f + block("more\n"),
       {},
       eof("The BGZF data is cut short at compressed byte: " +
           at(f.size() + block("more\n").size())),
       {}},
      {"an empty block other than the end block",
       f.substr(0, c(3)) + block("", std::string("XY\x00\x00", 4)),
       {},
       eof("The BGZF data is cut short at compressed byte: " + at(c(3) + 32)),
       {}},
      {"cut inside a header",
       f.substr(0, c(2) + 5),
       {},
       eof(block_at + at(c(2)) + " is cut short: the file ends inside it"),
       {}},
      {"cut inside the data",
       f.substr(0, c(2) + 20),
       {},
       eof(block_at + at(c(2)) + " is cut short: the file ends inside it"),
       {}},
      {"cut inside the footer",
       f.substr(0, c(3) - 2),
       {},
       eof(block_at + at(c(2)) + " is cut short: the file ends inside it"),
       {}},
      {"a size over 64 KiB",
       with(f, footer + 4, le(65537, 4)),
       {},
       bad(block_at + at(c(1)) +
           " claims 65537 uncompressed bytes, more than the 65536 a block holds"),
       {}},
      {"a size the data does not make",
       with(f, footer + 4, le(u(2) - u(1) + 1, 4)),
       {},
       bad(block_at + at(c(1)) + " decompresses to 11 bytes, not the 12 its footer gives"),
       u(1)},
      {"a wrong CRC-32",
       with(f, footer, le(0x12345678, 4)),
       {},
       bad(block_at + at(c(1)) + " fails its CRC-32 check"),
       u(1)},
      {"data that does not inflate",
       with(f, data, "\xff\xff\xff\xff"),
       {},
       bad(block_at + at(c(1)) + " does not decompress"),
       u(1)},
      // The index.
      {"an empty index",
       f,
       "",
       bad("The BGZF index test.gzi of 0 bytes is not a count followed by that many pairs of "
           "offsets"),
       {}},
      {"an index of no whole entries",
       f,
       bgzf.index() + "x",
       bad("The BGZF index test.gzi of 41 bytes is not a count followed by that many pairs of "
           "offsets"),
       {}},
      {"an index whose count is not its entries",
       f,
       with(bgzf.index(), 0, le(3, 8)),
       bad("The BGZF index test.gzi of 40 bytes is not a count followed by that many pairs of "
           "offsets"),
       {}},
      {"entries out of order", f, index_of({bgzf.map[2], bgzf.map[1]}), entry(2, c(1), u(1)), {}},
      {"an entry past the end of the file",
       f,
       index_of({bgzf.map[1], {f.size() + 10, u(2)}}),
       entry(2, f.size() + 10, u(2)),
       {}},
      {"an uncompressed step larger than a block",
       f,
       index_of({bgzf.map[1], {c(2), u(1) + 70000}}),
       entry(2, c(2), u(1) + 70000),
       {}},
      {"a last entry inside a block",
       f,
       index_of({bgzf.map[1], {c(2) + 3, u(2)}}),
       entry(2, c(2) + 3, u(2)),
       {}},
      {"an earlier entry inside a block", f, index_of({{c(1) + 3, u(1)}, bgzf.map[2]}),
       entry(1, c(1) + 3, u(1)), 0},
      {"an uncompressed offset one too far", f, index_of({{c(1), u(1) + 1}, bgzf.map[2]}),
       entry(1, c(1), u(1) + 1), 0},
      {"an entry at garbage", with(f, c(1), "garbage!"), bgzf.index(), entry(1, c(1), u(1)), u(1)},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Opened opened = open_memory(test.file, test.index);
    if (!test.read_until) {
      ASSERT_FALSE(opened.file.has_value());
      EXPECT_EQ(render(opened.file.error()), test.error);
      continue;
    }
    ASSERT_TRUE(opened.file.has_value()) << render(opened.file.error());
    const ReadAll all = read_all(**opened.file);
    EXPECT_EQ(all.bytes, bgzf.text.substr(0, *test.read_until));
    EXPECT_EQ(all.error, test.error);
  }
}

TEST(BgzfTest, AGzipMemberAfterTheBlocksGivesTheFileBack) {
  const Bgzf bgzf = mixed();
  // A plain gzip member, as gzip writes it: no extra field.
  const std::string plain = std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10) + deflated("plain\n") +
                            le(crc32(0, reinterpret_cast<const Bytef*>("plain\n"), 6), 4) +
                            le(6, 4);
  struct Case {
    const char* name;
    std::string file;
    bool given_back;  // the file comes back, to be read as gzip
  };
  const std::vector<Case> cases = {
      {"a plain gzip member after the end block", bgzf.file + plain, true},
      {"a plain gzip member in place of the end block",
       bgzf.file.substr(0, bgzf.file.size() - 28) + plain, true},
      {"zero padding after the end block", bgzf.file + std::string(512, '\0'), true},
      {"zero bytes in place of the end block",
       bgzf.file.substr(0, bgzf.file.size() - 28) + std::string(28, '\0'), false},
      {"garbage after the end block", bgzf.file + "garbage!", false},
      {"a block cut short", bgzf.file.substr(0, bgzf.file.size() - 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<RandomAccessFile> back;
    auto file = BgzfFile::open(std::make_unique<MemoryFile>(c.file), c.file.size(), nullptr, 0,
                               "test.gzi", &back);
    EXPECT_FALSE(file.has_value());
    EXPECT_EQ(back != nullptr, c.given_back);
    if (back) {
      std::string head(4, '\0');
      ASSERT_EQ(back->read_at(0, head).value(), 4u);
      EXPECT_EQ(head, bgzf.file.substr(0, 4));
    }
  }
}

TEST(BgzfTest, OpenBgzfGivesTheFileOverTheText) {
  const Bgzf bgzf = mixed();
  auto file =
      open_bgzf(std::make_unique<MemoryFile>(bgzf.file), bgzf.file.size(), nullptr, 0, "test.gzi");
  ASSERT_TRUE(file.has_value()) << render(file.error());
  EXPECT_EQ(read_all(**file).bytes, bgzf.text);
}

// The line index of `bgzf` as --index writes it, in memory.
std::string line_index_of(const Bgzf& bgzf) {
  const std::vector<std::string_view> blocks(bgzf.chunks.begin(), bgzf.chunks.end());
  return line_index_bytes(blocks, bgzf.file.size(), 2);
}

// `bytes` opened as the line index of `file`, called test.lfi.
std::expected<void, IoError> use_index(BgzfFile& file, const std::string& bytes) {
  auto index = LineIndex::open(std::make_unique<MemoryFile>(bytes), bytes.size(), "test.lfi",
                               file.line_index_shape());
  if (!index) return std::unexpected(std::move(index.error()));
  return file.use_line_index(std::move(*index));
}

// starts_lines() of `offsets`, asked until all are answered: "1" for a line
// start and "0" for another byte, or the rendered error.
std::string starts_of(RandomAccessFile& file, const std::vector<std::uint64_t>& offsets) {
  std::vector<char> starts(offsets.size());
  std::string answers;
  for (std::size_t done = 0; done < offsets.size();) {
    bool answered[64] = {};
    const std::size_t ask = std::min<std::size_t>(64, offsets.size() - done);
    auto got = starts_lines_of(file, std::span(offsets).subspan(done, ask), answered);
    if (!got) return render(got.error());
    if (*got == 0 || *got > ask)
      return "answered " + std::to_string(*got) + " of " + std::to_string(ask);
    for (std::size_t i = 0; i < *got; ++i) answers += answered[i] ? '1' : '0';
    done += *got;
  }
  return answers;
}

// What starts_of() must give for every offset of `text`.
std::string plain_starts(const std::string& text) {
  std::string answers;
  for (std::size_t x = 0; x < text.size(); ++x)
    answers += x == 0 || text[x - 1] == '\n' ? '1' : '0';
  return answers;
}

// Each offset of the text, in an order that jumps between blocks.
std::vector<std::uint64_t> scattered(std::size_t size) {
  std::vector<std::uint64_t> offsets(size);
  for (std::size_t i = 0; i < size; ++i) offsets[i] = i;
  std::vector<std::uint64_t> order;
  for (std::size_t step = 0; step < 7; ++step) {
    for (std::size_t i = step; i < size; i += 7) order.push_back(offsets[i]);
  }
  return order;
}

TEST(BgzfLineIndexTest, AnswersEveryOffsetAsThePlainTextWithoutInflating) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"a line over three blocks", {"ab", "cdef", "gh\nij\n"}},
      {"an empty block between two", {"one\n", "", "two\n"}},
      {"a boundary right after an LF", {"one\n", "two\n", "\nthree\n"}},
      {"no LF at the end", {"one\ntw", "o"}},
      {"a block without any LF", {"one\n", "xxxxxxxx", "y\n"}},
      {"LFs only, at both ends", {"\n\n", "\n", "\na\n"}},
      {"CR LF split by a boundary", {"alpha\nbe", "ta\n", "", "gamma\r", "\ndelta", "\nepsilon"}},
  };
  for (const auto& [name, chunks] : cases) {
    for (const MapFrom from : {MapFrom::kWalk, MapFrom::kIndex}) {
      SCOPED_TRACE(name + (from == MapFrom::kWalk ? ", walked" : ", from the .gzi"));
      const Bgzf bgzf = bgzf_of(chunks);
      const std::string want = plain_starts(bgzf.text);
      std::vector<std::uint64_t> offsets = scattered(bgzf.text.size());
      std::string want_scattered;
      for (const std::uint64_t x : offsets) want_scattered += want[x];

      Opened indexed = open_memory(bgzf.file, index_for(bgzf, from));
      ASSERT_TRUE(indexed.file.has_value()) << render(indexed.file.error());
      ASSERT_TRUE(use_index(**indexed.file, line_index_of(bgzf)).has_value());
      const std::size_t reads_at_open = indexed.log->reads.size();
      EXPECT_EQ(starts_of(**indexed.file, offsets), want_scattered);
      EXPECT_EQ((*indexed.file)->decompressions(), 0u);
      EXPECT_EQ(indexed.log->reads.size(), reads_at_open);  // the file itself is not read

      // Without the index, the same answers from the blocks.
      Opened bare = open_memory(bgzf.file, index_for(bgzf, from));
      ASSERT_TRUE(bare.file.has_value());
      EXPECT_EQ(starts_of(**bare.file, offsets), want_scattered);
    }
  }
}

TEST(BgzfLineIndexTest, TheWrittenIndexIsTheOneInMemoryAndReadsBack) {
  // Blocks of LFs alone make more positions than the writer holds at once.
  std::vector<std::string> chunks = {"head\nline", " two\n"};
  for (int i = 0; i < 5; ++i) chunks.push_back(std::string(65536, '\n'));
  chunks.push_back("tail");
  const Bgzf bgzf = bgzf_of(chunks);
  Opened opened = open_memory(bgzf.file);
  ASSERT_TRUE(opened.file.has_value());
  BgzfFile& file = **opened.file;

  const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / "written.lfi";
  std::filesystem::remove(path);
  auto writer = LineIndexWriter::create(path.c_str(), file.line_index_shape());
  ASSERT_TRUE(writer.has_value()) << render(writer.error());
  ASSERT_TRUE(file.write_line_index(*writer).has_value());
  ASSERT_TRUE(writer->finish().has_value());
  std::ifstream in(path, std::ios::binary);
  const std::string written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  in.close();
  std::filesystem::remove(path);
  EXPECT_TRUE(written == line_index_of(bgzf)) << written.size() << " bytes written";
  EXPECT_EQ(written.size(), kLineIndexHeader + 8 * bgzf.chunks.size() + 2 * (2 + 5 * 65536));

  ASSERT_TRUE(use_index(file, written).has_value());
  const std::size_t decompressed = file.decompressions();
  std::vector<std::uint64_t> offsets;
  for (std::uint64_t x = 0; x < bgzf.text.size(); x += 97) offsets.push_back(x);
  offsets.push_back(bgzf.text.size() - 1);
  std::string want;
  const std::string all = plain_starts(bgzf.text);
  for (const std::uint64_t x : offsets) want += all[x];
  EXPECT_EQ(starts_of(file, offsets), want);
  EXPECT_EQ(file.decompressions(), decompressed);
}

TEST(BgzfLineIndexTest, ABrokenIndexIsOneErrorNamingIt) {
  const Bgzf bgzf = bgzf_of({"one\ntwo\n", "three\nfour\n", "five\nsix\n"});
  const std::string good = line_index_of(bgzf);
  const std::size_t counts = kLineIndexHeader;
  const std::size_t positions = counts + 8 * bgzf.chunks.size();
  const auto error = [](const std::string& what) {
    return "Custom { kind: InvalidData, error: \"The line index test.lfi " + what +
           "; run tavrel-sample --index to make it again\" }";
  };
  // What --index, which reads an index's header alone, mends once it is removed.
  const auto remove = [](const std::string& what) {
    return "Custom { kind: InvalidData, error: \"The line index test.lfi " + what +
           "; remove it and run tavrel-sample --index to make it again\" }";
  };
  const std::string c = std::to_string(bgzf.file.size());
  const std::string u = std::to_string(bgzf.text.size());
  enum class Fails { kAtOpen, kWhenAsked, kWhenRead };
  struct Case {
    std::string name;
    std::string index;
    Fails fails;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty", "", Fails::kAtOpen, error("is not a line index of version 1")},
      {"cut short", good.substr(0, good.size() - 2), Fails::kAtOpen,
       error("of " + std::to_string(good.size() - 2) +
             " bytes is not as long as its counts make it")},
      {"cut inside its counts", good.substr(0, positions - 4), Fails::kAtOpen,
       error("of " + std::to_string(positions - 4) +
             " bytes is not as long as its counts make it")},
      {"bytes after its end", good + "x", Fails::kAtOpen,
       error("of " + std::to_string(good.size() + 1) +
             " bytes is not as long as its counts make it")},
      {"another magic", with(good, 1, "l"), Fails::kAtOpen,
       error("is not a line index of version 1")},
      {"another version", with(good, 8, le(2, 2)), Fails::kAtOpen,
       error("is not a line index of version 1")},
      {"made for zstd seekable frames", with(good, 10, le(4, 2)), Fails::kAtOpen,
       error("does not fit the file: it was made for a zstd seekable file of " + c +
             " compressed bytes, " + u + " uncompressed bytes and 4 blocks, not a BGZF file of " +
             c + ", " + u + " and 4")},
      {"made for a longer file", with(good, 16, le(bgzf.file.size() + 1, 8)), Fails::kAtOpen,
       error("does not fit the file: it was made for a BGZF file of " +
             std::to_string(bgzf.file.size() + 1) + " compressed bytes, " + u +
             " uncompressed bytes and 4 blocks, not a BGZF file of " + c + ", " + u + " and 4")},
      {"made for other text", with(good, 24, le(5, 8)), Fails::kAtOpen,
       error("does not fit the file: it was made for a BGZF file of " + c +
             " compressed bytes, 5 uncompressed bytes and 4 blocks, not a BGZF file of " + c +
             ", " + u + " and 4")},
      {"made for more blocks", with(good, 32, le(5, 8)), Fails::kAtOpen,
       error("does not fit the file: it was made for a BGZF file of " + c + " compressed bytes, " +
             u + " uncompressed bytes and 5 blocks, not a BGZF file of " + c + ", " + u +
             " and 4")},
      {"counts that fall", with(good, counts, le(5, 8)), Fails::kWhenAsked,
       remove("holds no list of line feeds for block 0")},
      {"a position past its block", with(good, positions + 2, le(9, 2)), Fails::kWhenAsked,
       remove("holds no list of line feeds for block 0")},
      {"positions that do not rise", with(good, positions, le(7, 2)), Fails::kWhenAsked,
       remove("holds no list of line feeds for block 0")},
      // "one\ntwo\n" listed with its first LF one byte early: the answers
      // are wrong until the block is inflated, and then it fails.
      {"a list that disagrees with its block", with(good, positions, le(2, 2)), Fails::kWhenRead,
       remove("disagrees with the block at compressed byte: 0")},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Opened opened = open_memory(bgzf.file, bgzf.index());
    ASSERT_TRUE(opened.file.has_value());
    BgzfFile& file = **opened.file;
    auto used = use_index(file, test.index);
    if (test.fails == Fails::kAtOpen) {
      ASSERT_FALSE(used.has_value());
      EXPECT_EQ(render(used.error()), test.error);
      continue;
    }
    ASSERT_TRUE(used.has_value()) << render(used.error());
    std::vector<std::uint64_t> offsets(bgzf.text.size());
    for (std::size_t x = 0; x < offsets.size(); ++x) offsets[x] = x;
    const std::string answers = starts_of(file, offsets);
    if (test.fails == Fails::kWhenAsked) {
      EXPECT_EQ(answers, test.error);
      continue;
    }
    EXPECT_NE(answers, plain_starts(bgzf.text));
    const ReadAll all = read_all(file);
    EXPECT_EQ(all.bytes, "");
    EXPECT_EQ(all.error, test.error);
  }
}

TEST(BgzfLineIndexTest, AUniformPickInflatesOnlyTheBlocksOfItsLine) {
  // 400 blocks of 150 lines of 4 to 30 bytes: a pick takes about 18 tries,
  // too few for the sampler to read the file through instead when the line
  // index answers them.
  std::vector<std::string> chunks;
  std::uint64_t x = 7;
  for (int b = 0; b < 400; ++b) {
    std::string chunk;
    for (int i = 0; i < 150; ++i) {
      x = x * 6364136223846793005u + 1442695040888963407u;
      chunk += std::string(3 + (x >> 33) % 27, static_cast<char>('a' + b % 26)) + "\n";
    }
    chunks.push_back(chunk);
  }
  const Bgzf bgzf = bgzf_of(chunks);
  for (const bool indexed : {true, false}) {
    SCOPED_TRACE(indexed ? "with the line index" : "without");
    Opened opened = open_memory(bgzf.file, bgzf.index());
    ASSERT_TRUE(opened.file.has_value());
    if (indexed) {
      ASSERT_TRUE(use_index(**opened.file, line_index_of(bgzf)).has_value());
    }
    const std::size_t at_open = opened.log->reads.size();
    SeededGenerator generator(11);
    SampleStats stats;
    const std::uint64_t picks = 5;
    auto lines = tavrel::sample(std::move(*opened.file),
                                {.count = picks, .weighting = Weighting::kUniform, .replace = true},
                                generator, &stats);
    ASSERT_TRUE(lines.has_value()) << render(lines.error());
    ASSERT_EQ(lines->size(), picks);
    // Each block read is one inflate: a line lies in one or two blocks.
    const std::size_t inflated = opened.log->reads.size() - at_open;
    if (indexed) {
      ASSERT_FALSE(stats.sequential_pass);
      EXPECT_LE(inflated, 2 * picks);
      EXPECT_GT(stats.tries, 5 * picks);
    } else {
      EXPECT_GT(inflated, 2 * picks);  // what the index spares
      // A try inflating a block counts as four blocks of a pass: the tries
      // inflate at most a quarter of the blocks before the two passes that
      // uniform picks with replacement take (one counts the lines).
      EXPECT_LE(inflated, 400 * 9 / 4);
    }
  }
}

TEST(IndexFilesTest, AWriteReplacesTheFileWholeAndTheTimesCompareAsTheFilesAge) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(::testing::TempDir()) / "index_files";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "data.gz";
  const fs::path index = dir / "data.gz.lfi";
  std::ofstream(file, std::ios::binary) << "data";
  std::ofstream(index, std::ios::binary) << "an old index, longer than the new";
  ASSERT_TRUE(write_file_atomically(index.c_str(), "new").has_value());
  std::ifstream in(index, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "new");
  in.close();
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);

  // An AtomicFile dropped before its commit leaves the path as it was.
  {
    auto dropped = AtomicFile::create(index.c_str());
    ASSERT_TRUE(dropped.has_value());
    ASSERT_TRUE(dropped->write_at(0, "never").has_value());
  }
  EXPECT_EQ(fs::file_size(index), 3u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);

  const auto now = fs::last_write_time(file);
  fs::last_write_time(index, now - std::chrono::hours(1));
  EXPECT_LT(modified_time(index.c_str()).value(), modified_time(file.c_str()).value());
  fs::last_write_time(index, now + std::chrono::seconds(1));
  EXPECT_GT(modified_time(index.c_str()).value(), modified_time(file.c_str()).value());
  EXPECT_FALSE(modified_time((dir / "none").c_str()).has_value());
  fs::remove_all(dir);
}

// The writer's errors name the index and say what failed, in the system's
// words; a failed write leaves nothing, and a LineIndexWriter names its file
// as a line index.
TEST(IndexFilesTest, AFailedWriteNamesTheIndexAndLeavesNothing) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(::testing::TempDir()) / "index_errors";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path missing = dir / "missing" / "data.gz.gzi";
  const std::string name = path_name(missing.c_str());
  auto written = write_file_atomically(missing.c_str(), "bytes", "BGZF index");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), ErrorKind::NotFound);
  EXPECT_TRUE(written.error().message().starts_with("Cannot write the BGZF index " + name + ": "))
      << render(written.error());

  const fs::path lfi = dir / "missing" / "data.gz.lfi";
  auto writer = LineIndexWriter::create(
      lfi.c_str(), LineIndexShape{.compressed = 1, .uncompressed = 1, .blocks = 1, .width = 2});
  ASSERT_FALSE(writer.has_value());
  EXPECT_TRUE(writer.error().message().starts_with("Cannot write the line index " +
                                                   path_name(lfi.c_str()) + ": "))
      << render(writer.error());

  // A commit that cannot put the file at its path (a directory is there)
  // fails naming it, and takes its temporary file away.
  fs::create_directories(dir / "taken.lfi" / "inside");
  {
    auto file = AtomicFile::create((dir / "taken.lfi").c_str(), "line index");
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->write_at(0, "index").has_value());
    auto committed = file->commit();
    ASSERT_FALSE(committed.has_value());
    EXPECT_TRUE(committed.error().message().starts_with(
        "Cannot write the line index " + path_name((dir / "taken.lfi").c_str()) + ": "))
        << render(committed.error());
  }
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::set<std::string>{"taken.lfi"});
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tavrel
