// zstd seekable files read at random (Linux builds): reads from every offset
// equal the plain text, whatever frames they cross; frames kept are not read
// again; and seek tables or frames that do not agree fail as they should.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "compressed_fixture.h"
#include "memory_file.h"
#include "os_codes.h"
#include "src/compress/compressed.h"
#include "src/compress/line_index.h"
#include "src/tavrel/sampling_hints.h"
#include "zstd_seekable_writer.h"

namespace tavrel {
namespace {

using testing::error_text;
using testing::FileLog;
using testing::MemoryFile;
using testing::SeekableFile;
using testing::set_32;
using testing::zstd_seekable;

// Frames that split lines and one that holds nothing, with no final LF.
const std::vector<std::string> kFrames = {"alpha\nbeta\n", "gam", "ma\n", "", "delta\nepsilon"};

// Gives the plain text that a file of these frames stands for. For kFrames that is 30 bytes, with
// the frames starting at plain offsets 0, 11, 14, 17 and 17: the empty frame shares its offset
// with the one after it.
std::string joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts) all += text;
  return all;
}

// Opens the bytes with their true length. The file takes ownership of the MemoryFile, so a test
// that wants to see its reads keeps its own share of `log`.
std::expected<std::unique_ptr<BlockedFile>, IoError> open(const std::string& bytes,
                                                          std::shared_ptr<FileLog> log = nullptr) {
  return open_zstd_seekable(std::make_unique<MemoryFile>(bytes, std::move(log)), bytes.size());
}

// `size` bytes read at `offset`, or the error.
std::string read(RandomAccessFile& file, std::uint64_t offset, std::size_t size) {
  // A read may deliver less than was asked, so the buffer is cut to the count that came back. An
  // error comes back as text in the same string, which lets one EXPECT_EQ check either result.
  std::string out(size, '\0');
  auto got = file.read_at(offset, out);
  if (!got) return testing::outcome(std::unexpected(std::move(got.error())));
  out.resize(*got);
  return out;
}

// Compares each read with substr() of the joined frames. Eleven bytes at offset 9, for example,
// take "a\n" from the first frame, "gam" and "ma\n" from the next two, nothing from the empty one
// and "del" from the last.
TEST(ZstdSeekable, ReadsFromEveryOffsetGiveThePlainText) {
  const std::string plain = joined(kFrames);
  const std::vector<testing::SeekableOptions> options = {
      {.table_checksums = true, .frame_checksums = true},
      {.table_checksums = true, .frame_checksums = false},
      {.table_checksums = false, .frame_checksums = true},
      {.table_checksums = false, .frame_checksums = false},
  };
  for (const auto& option : options) {
    // The trace number tells the options apart: 3 for both checksums, 2 for the table's alone, 1
    // for the frames' alone and 0 for neither.
    SCOPED_TRACE(option.table_checksums * 2 + option.frame_checksums);
    auto file = open(zstd_seekable(kFrames, option).bytes).value();
    EXPECT_EQ(file->measure().value(), plain.size());
    // The last two offsets are the end of the text and one past it, where a read gives no bytes
    // and no error. The expected value needs its own test for them, since substr() throws when the
    // offset is past the end.
    for (std::uint64_t offset = 0; offset <= plain.size() + 1; ++offset) {
      for (std::size_t size : {1, 2, 5, 11, 100}) {
        SCOPED_TRACE(::testing::Message() << "at " << offset << ", " << size << " bytes");
        EXPECT_EQ(read(*file, offset, size),
                  offset < plain.size() ? plain.substr(offset, size) : "");
      }
    }
  }
}

// The nine large frames hold 100000 to 108000 bytes, so a read of up to 250000 bytes can start in
// one and end three frames later. The empty frame and the short one at the end put the end of the
// text within reach of such reads too.
TEST(ZstdSeekable, LargeFramesReadAtRandom) {
  std::vector<std::string> frames;
  for (int i = 0; i < 9; ++i) frames.push_back(testing::random_text(100000 + i * 1000, i));
  frames.push_back("");
  frames.push_back("last line, no LF");
  const std::string plain = joined(frames);
  auto file = open(zstd_seekable(frames).bytes).value();
  ASSERT_EQ(file->measure().value(), plain.size());
  // A fixed seed makes each run try the same 300 reads, so a failure can be repeated.
  std::mt19937_64 random(7);
  for (int i = 0; i < 300; ++i) {
    const std::uint64_t offset = random() % plain.size();
    const std::size_t size = 1 + random() % 250000;
    ASSERT_EQ(read(*file, offset, size), plain.substr(offset, size)) << offset << " " << size;
  }
}

// Shows which frames are kept by what the underlying file is asked for: a frame that is still kept
// causes no read at its compressed offset.
TEST(ZstdSeekable, KeepsTheFourFramesLastUsed) {
  std::vector<std::string> frames;
  // Each frame holds ten copies of its own letter, so plain offset f * 10 + 3 lies in frame f and
  // the letter read back tells which frame answered.
  for (int i = 0; i < 6; ++i) frames.push_back(std::string(10, static_cast<char>('a' + i)));
  const SeekableFile seekable = zstd_seekable(frames);
  auto log = std::make_shared<FileLog>();
  auto file = open(seekable.bytes, log).value();
  // The frames whose compressed bytes the file read, in order, after the table.
  const std::size_t table_reads = log->reads.size();
  // Turns the log into frame numbers by matching the offset of each read with the start of a
  // frame. Reads that begin anywhere else are not counted, and those made while opening are passed
  // over.
  const auto frames_read = [&] {
    std::vector<std::size_t> read;
    for (std::size_t i = table_reads; i < log->reads.size(); ++i) {
      for (std::size_t f = 0; f < frames.size(); ++f) {
        if (log->reads[i].offset == seekable.frame_at[f]) read.push_back(f);
      }
    }
    return read;
  };
  // The second round over the same four frames must come from memory, so the list below has each
  // of them once.
  for (std::size_t f : {0, 1, 2, 3, 0, 1, 2, 3})
    EXPECT_EQ(read(*file, f * 10 + 3, 2), frames[f].substr(3, 2));
  EXPECT_EQ(frames_read(), (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(read(*file, 40, 1), "e");  // frame 0, the least recently used, makes way
  // Frames 1 to 4 are kept now, so this adds nothing to the list. Had frame 4 pushed out frame 1
  // instead of frame 0, a 1 would show up after the 4.
  EXPECT_EQ(read(*file, 10, 1), "b");
  EXPECT_EQ(read(*file, 0, 1), "a");
  EXPECT_EQ(frames_read(), (std::vector<std::size_t>{0, 1, 2, 3, 4, 0}));
}

TEST(ZstdSeekable, GivesTheIdentityOfItsFile) {
  // A file in memory with an identity of its own; the other calls go to the MemoryFile, so that
  // opening and reading work as usual.
  class Identified final : public RandomAccessFile {
   public:
    explicit Identified(std::string bytes) : inner_(std::move(bytes)) {}
    std::expected<std::uint64_t, IoError> measure() override { return inner_.measure(); }
    std::expected<std::size_t, IoError> read_at(std::uint64_t offset,
                                                std::span<char> out) override {
      return inner_.read_at(offset, out);
    }
    std::optional<FileIdentity> identity() override { return FileIdentity{3, 14}; }

   private:
    MemoryFile inner_;
  };
  const std::string bytes = zstd_seekable(kFrames).bytes;
  auto file = open_zstd_seekable(std::make_unique<Identified>(bytes), bytes.size()).value();
  EXPECT_EQ(file->identity(), (FileIdentity{3, 14}));
}

// Each case spoils one thing in a good file and must be refused by the opening itself, before any
// frame is read.
TEST(ZstdSeekable, RefusesSeekTablesThatDoNotFit) {
  const SeekableFile good = zstd_seekable(kFrames);
  const std::size_t length = good.bytes.size();
  const auto n = [](std::uint64_t value) { return std::to_string(value); };
  const auto bad = [](std::string message) { return error_text(ErrorKind::InvalidData, message); };
  // Works on a copy, so that each case starts from the same good file and has a single fault.
  const auto patched = [&](std::uint64_t offset, std::uint32_t value) {
    std::string bytes = good.bytes;
    set_32(bytes, offset, value);
    return bytes;
  };
  const auto with_byte = [&](std::uint64_t offset, char byte) {
    std::string bytes = good.bytes;
    bytes[offset] = byte;
    return bytes;
  };
  std::string unchecked = good.bytes;  // the flag says 8-byte entries; they are 12
  unchecked[good.footer_at() + 4] = 0;
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // The table is found from the end of the file: 8 bytes of frame header, the entries and 9 bytes
  // of footer. Five entries of 12 bytes make 77 bytes. With a count of 4 the table would take 65,
  // so its header is sought 12 bytes too late; with entries of 8 bytes it would take 57, hence 20
  // too late. The smallest table is 17 bytes, which is why 16 are too few.
  const std::vector<Case> cases = {
      {"fewer bytes than a seek table", good.bytes.substr(length - 16),
       bad("The zstd seekable file of 16 bytes ends with no seek table")},
      {"no seekable magic", with_byte(length - 1, 0),
       bad("The zstd seekable file of " + n(length) + " bytes ends with no seek table")},
      {"a reserved bit of the descriptor", with_byte(good.footer_at() + 4, '\x84'),
       bad("The seek table descriptor at compressed byte: " + n(good.footer_at() + 4) +
           " sets reserved bits")},
      {"more frames than the file holds", patched(good.footer_at(), 100000),
       bad("The seek table of 100000 frames does not fit in the file of " + n(length) + " bytes")},
      {"another skippable magic", patched(good.table_at, 0x184D2A50),
       bad("The seek table at compressed byte: " + n(good.table_at) +
           " is not a skippable frame of its own length")},
      {"a skippable frame of another length", patched(good.table_at + 4, 12 * 5 + 10),
       bad("The seek table at compressed byte: " + n(good.table_at) +
           " is not a skippable frame of its own length")},
      {"a frame fewer than the entries", patched(good.footer_at(), 4),
       bad("The seek table at compressed byte: " + n(good.table_at + 12) +
           " is not a skippable frame of its own length")},
      {"entries without checksums, by the flag", unchecked,
       bad("The seek table at compressed byte: " + n(good.table_at + 20) +
           " is not a skippable frame of its own length")},
      {"compressed sizes that add up to more",
       patched(good.entry(1, 0), good.frame_at[2] - good.frame_at[1] + 1),
       bad("The seek table's frames add up to " + n(good.table_at + 1) +
           " compressed bytes, not the " + n(good.table_at) + " bytes before the table")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = open(c.bytes);
    // The test has to stop here if the file opened, because error() may not be called on an
    // expected that holds a value.
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(testing::outcome(std::unexpected(std::move(file.error()))), c.error);
  }
}

// The seek tables here pass the checks made at opening, so the fault comes out only when the frame
// is read and compared with its entry.
TEST(ZstdSeekable, FailsAtTheReadOfAFrameThatDoesNotAgreeWithItsEntry) {
  const SeekableFile good = zstd_seekable(kFrames);
  const std::uint64_t f0 = good.frame_at[0];
  const std::uint64_t f1 = good.frame_at[1];
  const std::uint64_t f2 = good.frame_at[2];
  const auto n = [](std::uint64_t value) { return std::to_string(value); };
  const auto bad = [](std::string message) { return error_text(ErrorKind::InvalidData, message); };
  // Takes several fields at once because a compressed size can only be changed together with
  // another: the opening refuses sizes that do not add up to the bytes before the table.
  const auto patched = [&](std::vector<std::pair<std::uint64_t, std::uint32_t>> fields) {
    std::string bytes = good.bytes;
    for (const auto& [offset, value] : fields) set_32(bytes, offset, value);
    return bytes;
  };
  std::string own_checksum = good.bytes;  // the first frame's own, its last byte
  own_checksum[f1 - 1] ^= 1;
  // The byte written is the start of the block's header: its lowest bit marks the last block, and
  // the next two bits give type 3, which the zstd format reserves.
  std::string bad_block = good.bytes;  // the first frame's block of raw bytes
  bad_block[f0 + 6] = '\x07';
  // The first two frames' compressed sizes: the sizes still add up.
  const auto c0 = static_cast<std::uint32_t>(f1 - f0);
  const auto c1 = static_cast<std::uint32_t>(f2 - f1);
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // In an entry, field 0 is the compressed size, 1 the uncompressed size and 2 the checksum. The
  // first frame holds 11 bytes, so 10 and 12 miss on either side. The two cases that shift the
  // border between the first two frames keep the sum c0 + c1, which leaves the later frames where
  // they were.
  const std::vector<Case> cases = {
      {"an uncompressed size too small", patched({{good.entry(0, 1), 10}}),
       bad("The zstd frame at compressed byte: " + n(f0) +
           " does not decompress to the 10 bytes that its seek table entry gives")},
      {"an uncompressed size too large", patched({{good.entry(0, 1), 12}}),
       bad("The zstd frame at compressed byte: " + n(f0) +
           " does not decompress to the 12 bytes that its seek table entry gives")},
      {"a compressed size that takes in the next frame",
       patched({{good.entry(0, 0), c0 + c1 - 1}, {good.entry(1, 0), 1}}),
       bad("The zstd frame at compressed byte: " + n(f0) + " is not the " + n(c0 + c1 - 1) +
           " bytes long that its seek table entry gives")},
      {"a compressed size short of the frame",
       patched({{good.entry(0, 0), c0 - 1}, {good.entry(1, 0), c1 + 1}}),
       bad("The zstd frame at compressed byte: " + n(f0) + " is not the " + n(c0 - 1) +
           " bytes long that its seek table entry gives")},
      {"a table checksum that differs", patched({{good.entry(0, 2), 12345}}),
       bad("The zstd frame at compressed byte: " + n(f0) + " fails its checksum")},
      {"a frame checksum that differs", own_checksum,
       bad("The zstd frame at compressed byte: " + n(f0) + " fails its checksum")},
      {"a block of the reserved type", bad_block,
       bad("The zstd seekable data at compressed byte: " + n(f0) +
           " is corrupt (Data corruption detected)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // value() throws if the opening fails, so this line also checks that the fault goes unnoticed
    // until the read.
    auto file = open(c.bytes).value();
    // Four bytes are enough: the whole frame is checked even when only its beginning is wanted.
    EXPECT_EQ(read(*file, 0, 4), c.error);
    // Counts back from measure() because a changed uncompressed size moves the plain offsets after
    // it. With 10 for the first frame the text measures 29 and the last frame starts at 16, so the
    // read at 22 still begins 6 bytes into it, at "epsilon".
    EXPECT_EQ(read(*file, file->measure().value() - 7, 7), "epsilon") << "the last frame reads";
  }
}

// A read that has already gathered bytes when a frame fails returns those bytes, and the error
// waits for the read that starts in the failing frame. A short count therefore does not mean the
// end of the file.
TEST(ZstdSeekable, DeliversTheFramesBeforeOneThatFails) {
  const SeekableFile good = zstd_seekable(kFrames);
  std::string bytes = good.bytes;
  set_32(bytes, good.entry(1, 2), 1);  // the second frame's checksum
  auto file = open(bytes).value();
  // Asks for 20 bytes but gets the 5 left in the first frame, since the second one starts at plain
  // offset 11.
  EXPECT_EQ(read(*file, 6, 20), "beta\n");
  EXPECT_EQ(read(*file, 11, 20),
            error_text(ErrorKind::InvalidData,
                       "The zstd frame at compressed byte: " + std::to_string(good.frame_at[1]) +
                           " fails its checksum"));
}

TEST(ZstdSeekable, PassesOnTheErrorsOfItsFile) {
  const std::string bytes = zstd_seekable(kFrames).bytes;
  // Fails the underlying file's calls one at a time. Calls 0 to 2 belong to the opening and call 3
  // to the first read, so this test also fixes the number and order of calls that the opening
  // makes.
  for (int call = 0; call < 4; ++call) {
    SCOPED_TRACE(call);
    auto memory = std::make_unique<MemoryFile>(bytes);
    // Must be set before the file is moved into the reader, as `memory` is empty afterwards.
    memory->fail_call(call, testing::kReadErrorCode);
    // The footer, the table's frame header, its entries, then the first frame.
    auto file = open_zstd_seekable(std::move(memory), bytes.size());
    const std::string os = "Os " + std::to_string(testing::kReadErrorCode);
    if (call < 3) {
      ASSERT_FALSE(file.has_value());
      EXPECT_EQ(testing::outcome(std::unexpected(std::move(file.error()))), os);
    } else {
      EXPECT_EQ(read(**file, 0, 4), os);
    }
  }
  // A file that holds fewer bytes than the length it was opened with.
  auto file = open_zstd_seekable(std::make_unique<MemoryFile>(bytes), bytes.size() + 5);
  // The footer is sought back from the claimed length, so the read runs over the real end. The
  // error names the first compressed byte that is missing, not the length claimed.
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(testing::outcome(std::unexpected(std::move(file.error()))),
            error_text(ErrorKind::UnexpectedEof,
                       "The zstd seekable data is cut short at "
                       "compressed byte: " +
                           std::to_string(bytes.size())));
}

// starts_lines() of every offset of a file of `length` bytes, a few at a time:
// "1" for a line start and "0" for another byte, or the error.
std::string every_start(RandomAccessFile& file, std::uint64_t length) {
  std::string answers;
  for (std::uint64_t x = 0; x < length;) {
    std::uint64_t offsets[16];
    bool starts[16];
    // Asks for no more than the arrays hold and for no offset past the end of the text.
    const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(16, length - x));
    for (std::size_t i = 0; i < ask; ++i) offsets[i] = x + i;
    auto got = starts_lines_of(file, std::span(offsets, ask), starts);
    if (!got) return testing::outcome(std::unexpected(std::move(got.error())));
    for (std::size_t i = 0; i < *got; ++i) answers += starts[i] ? '1' : '0';
    // A call may answer fewer offsets than it was given, so the next one goes on from the first
    // unanswered. Each success must answer at least one, or the loop would stand still.
    x += *got;
  }
  return answers;
}

// Checks the answers about line starts three ways: from the frames alone, from a good index with
// no read of the file, and against an index that is wrong by one byte.
TEST(ZstdSeekable, ALineIndexAnswersEveryOffsetWithoutDecompressing) {
  // kFrames, then a frame whose LFs lie past the 16 bits of BGZF's positions.
  std::vector<std::string> frames = kFrames;
  // The first LF of this frame is at position 70000, above 65535. The frame's own first byte is no
  // line start, since the text before it ends in "epsilon" without an LF.
  frames.push_back(std::string(70000, 'x') + "\nafter\n" + std::string(3, 'y'));
  const std::string text = joined(frames);
  std::string want;
  // A line starts at offset 0 and after each LF, wherever the frames divide: offset 11 is a start
  // because the first frame ends in an LF, while offset 14 is not, as it follows "gam".
  for (std::size_t x = 0; x < text.size(); ++x) want += x == 0 || text[x - 1] == '\n' ? '1' : '0';
  const std::string bytes = zstd_seekable(frames).bytes;
  const std::uint64_t lf_at = joined(kFrames).size() + 70000;
  const std::vector<std::string_view> views(frames.begin(), frames.end());
  const std::string index = line_index_bytes(views, bytes.size(), 4);

  auto log = std::make_shared<FileLog>();
  auto file = open(bytes, log);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(every_start(**file, text.size()), want);  // without the index, from the frames
  // Opened afresh so that no frame kept from the first pass can answer in place of the index.
  file = open(bytes, log);
  ASSERT_TRUE(file.has_value());
  auto lines = LineIndex::open(std::make_unique<MemoryFile>(index), index.size(), "test.lfi",
                               (*file)->line_index_shape());
  ASSERT_TRUE(lines.has_value()) << testing::outcome(std::unexpected(std::move(lines.error())));
  ASSERT_TRUE((*file)->use_line_index(std::move(*lines)).has_value());
  // The log is shared by all the openings, so the count is taken only now, after this file's table
  // has been read.
  const std::size_t reads = log->reads.size();
  EXPECT_EQ(every_start(**file, text.size()), want);
  EXPECT_EQ(log->reads.size(), reads);  // no frame read
  // Reading the text does decompress the frame, and the good index passes the comparison made
  // then.
  EXPECT_EQ(read(**file, lf_at, 7), "\nafter\n");

  // The last frame's first LF listed a byte early: its read fails.
  std::string early = index;
  const std::size_t last = early.size() - 8;  // the last frame's two positions, 4 bytes each
  // Lowers the low byte of the first position, from 0x70 to 0x6F, which turns 70000 into 69999
  // with no borrow from the next byte.
  early[last] = static_cast<char>(early[last] - 1);
  file = open(bytes, log);
  ASSERT_TRUE(file.has_value());
  lines = LineIndex::open(std::make_unique<MemoryFile>(early), early.size(), "test.lfi",
                          (*file)->line_index_shape());
  // The altered index still opens and is accepted, since its shape is right; only the text of the
  // frame can show that a position is wrong.
  ASSERT_TRUE(lines.has_value());
  ASSERT_TRUE((*file)->use_line_index(std::move(*lines)).has_value());
  // The read fails as a whole, although the frame itself is sound, and the error names both the
  // index and the frame's compressed offset.
  EXPECT_EQ(read(**file, lf_at, 7),
            error_text(ErrorKind::InvalidData,
                       "The line index test.lfi disagrees with the block at compressed byte: " +
                           std::to_string(zstd_seekable(frames).frame_at.back()) +
                           "; remove it and run tavrel-sample --index to make it again"));
}

}  // namespace
}  // namespace tavrel
