// The texts of our own errors: how a line is named, and each message as the
// makers in messages.h promise it.
#include "src/errors/messages.h"

#include <utility>

#include "src/errors/os.h"

namespace tavrel {
namespace {

// "line starting at byte: S and ending at byte: E", as the messages name a line.
std::string line_name(std::uint64_t start, std::uint64_t end) {
  // The end is exclusive: line_too_long() takes end - start as the line's size, so start 100 and
  // end 350 name a line of 250 bytes. The name begins in lower case and without an article, so it
  // fits after "The " as well as after kChanged.
  return "line starting at byte: " + std::to_string(start) +
         " and ending at byte: " + std::to_string(end);
}

// Ends with "the " so that a noun phrase can follow directly, as line_name() gives one.
// line_count_changed() cuts those last four characters off again, so a new ending here needs a new
// cut there. Callers wrap it in std::string because + does not join a string_view to a string in
// C++23.
constexpr std::string_view kChanged = "The file changed while it was read: the ";

}  // namespace

// Spells the opening out instead of using kChanged, because "it" follows and not "the".
// file_length_changed(), remote_changed() and remote_sent_other_bytes() do the same, so a new
// wording of kChanged has to be carried to these four by hand.
IoError file_replaced() {
  return IoError::custom(
      ErrorKind::UnexpectedEof,
      "The file changed while it was read: it is no longer the file measured at the start");
}

// The present length comes first and the measured one second; both are plain integers, so a
// swapped call compiles and reports the reverse. With now 90 and measured 100 the text says "its
// length is now 90 bytes, not the 100 bytes".
IoError file_length_changed(std::uint64_t now, std::uint64_t measured) {
  return IoError::custom(ErrorKind::UnexpectedEof,
                         "The file changed while it was read: its length is now " +
                             std::to_string(now) + " bytes, not the " + std::to_string(measured) +
                             " bytes measured at the start");
}

IoError no_lines() { return IoError::custom(ErrorKind::UnexpectedEof, "No lines to pick from"); }

// The name is copied into the new text, so the error does not depend on the caller's view staying
// alive once this returns.
IoError header_differs(std::string_view first_name) {
  return IoError::custom(
      ErrorKind::InvalidData,
      "The first line differs from the header, the first line of " + std::string(first_name));
}

IoError paired_counts_differ(std::string_view what, std::string_view first,
                             std::uint64_t first_count, std::string_view second,
                             std::uint64_t second_count) {
  return IoError::custom(ErrorKind::InvalidData, "The paired inputs hold different numbers of " +
                                                     std::string(what) + ": " + std::string(first) +
                                                     " holds " + std::to_string(first_count) +
                                                     " and " + std::string(second) + " holds " +
                                                     std::to_string(second_count));
}

// `what` is appended as it is after the colon, so it has to read as the end of the sentence and
// carry any second offset itself; `start` locates the record and not the faulty line within it.
IoError fastq_malformed(std::uint64_t start, const std::string& what) {
  return IoError::custom(
      ErrorKind::InvalidData,
      "The FASTQ record starting at byte: " + std::to_string(start) + " is malformed: " + what);
}

// Compressed streams and zstd seekable

IoError compressed_corrupt(std::string_view format, std::uint64_t offset, std::string_view detail) {
  // The parentheses are written whatever `detail` holds, unlike in remote_transfer_failed(), which
  // leaves them out for an empty one; `detail` is therefore expected to hold words.
  return IoError::custom(ErrorKind::InvalidData,
                         "The " + std::string(format) + " data at compressed byte: " +
                             std::to_string(offset) + " is corrupt (" + std::string(detail) + ")");
}

// The kind is what separates this from compressed_corrupt() for code that does not read texts:
// UnexpectedEof for input that stops too early, InvalidData for bytes that are present but wrong.
IoError compressed_cut_short(std::string_view format, std::uint64_t offset) {
  return IoError::custom(ErrorKind::UnexpectedEof,
                         "The " + std::string(format) +
                             " data is cut short at compressed byte: " + std::to_string(offset));
}

// `format` is used twice, once for the data that was complete and once for what the following
// bytes fail to be, so it has to read well in both places, as "gzip" does.
IoError compressed_trailing(std::string_view format, std::uint64_t offset) {
  return IoError::custom(ErrorKind::InvalidData,
                         "The " + std::string(format) +
                             " data is followed at compressed byte: " + std::to_string(offset) +
                             " by bytes that are not " + std::string(format));
}

// Differs from compressed_corrupt() in kind as well as in wording: Other does not blame the data,
// since the same bytes may decompress where there is more memory or a higher limit.
IoError decompression_failed(std::string_view format, std::uint64_t offset,
                             std::string_view detail) {
  return IoError::custom(ErrorKind::Other,
                         "The " + std::string(format) +
                             " data at compressed byte: " + std::to_string(offset) +
                             " cannot be decompressed (" + std::string(detail) + ")");
}

// This is settled when the program is built, whereas codec_not_loaded() reports a decoder that the
// build knows but that the running system cannot supply.
IoError format_not_built(std::string_view format) {
  return IoError::custom(ErrorKind::Other, "This build reads no " + std::string(format) + " input");
}

IoError codec_not_loaded(std::string_view format, std::string_view library, std::string_view soname,
                         std::string_view why) {
  // The format opens the sentence here, so it keeps its own spelling: "zstd", "libzstd" and
  // "libzstd.so.1" give "zstd inputs need libzstd (libzstd.so.1), which cannot be loaded: " and
  // then the reason.
  return IoError::custom(ErrorKind::Other, std::string(format) + " inputs need " +
                                               std::string(library) + " (" + std::string(soname) +
                                               "), which cannot be loaded: " + std::string(why));
}

// One text serves both checksums, so the message alone does not tell whether the frame's own or
// the seek table's was the one that differed.
IoError zstd_checksum_failed(std::uint64_t offset) {
  return IoError::custom(
      ErrorKind::InvalidData,
      "The zstd frame at compressed byte: " + std::to_string(offset) + " fails its checksum");
}

// Gives the file's whole length and no offset, because there is no table whose position could be
// named.
IoError seek_table_missing(std::uint64_t length) {
  return IoError::custom(
      ErrorKind::InvalidData,
      "The zstd seekable file of " + std::to_string(length) + " bytes ends with no seek table");
}

IoError seek_table_descriptor_bad(std::uint64_t offset) {
  return IoError::custom(ErrorKind::InvalidData,
                         "The seek table descriptor at compressed byte: " + std::to_string(offset) +
                             " sets reserved bits");
}

// `frames` is the count the table claims and is printed as given; setting it beside the file's
// length shows why the claim cannot hold.
IoError seek_table_too_large(std::uint64_t frames, std::uint64_t length) {
  return IoError::custom(ErrorKind::InvalidData, "The seek table of " + std::to_string(frames) +
                                                     " frames does not fit in the file of " +
                                                     std::to_string(length) + " bytes");
}

IoError seek_table_unframed(std::uint64_t offset) {
  return IoError::custom(ErrorKind::InvalidData,
                         "The seek table at compressed byte: " + std::to_string(offset) +
                             " is not a skippable frame of its own length");
}

// `sum` is what the entries add up to and `before` is what the file really has ahead of the table:
// 900 and 1000 give "add up to 900 compressed bytes, not the 1000 bytes before the table".
IoError seek_table_sizes_wrong(std::uint64_t sum, std::uint64_t before) {
  return IoError::custom(ErrorKind::InvalidData,
                         "The seek table's frames add up to " + std::to_string(sum) +
                             " compressed bytes, not the " + std::to_string(before) +
                             " bytes before the table");
}

// `size` is the compressed size from the seek table entry. seekable_frame_content_wrong() has the
// same parameter types but takes the decompressed size, so the compiler does not notice one used
// for the other.
IoError seekable_frame_size_wrong(std::uint64_t offset, std::uint64_t size) {
  return IoError::custom(ErrorKind::InvalidData,
                         "The zstd frame at compressed byte: " + std::to_string(offset) +
                             " is not the " + std::to_string(size) +
                             " bytes long that its seek table entry gives");
}

IoError seekable_frame_content_wrong(std::uint64_t offset, std::uint64_t size) {
  return IoError::custom(ErrorKind::InvalidData,
                         "The zstd frame at compressed byte: " + std::to_string(offset) +
                             " does not decompress to the " + std::to_string(size) +
                             " bytes that its seek table entry gives");
}

// Shares UnexpectedEof with no_lines() and with the errors for a changed file, so the kind alone
// does not tell an empty input from one that changed.
IoError empty_file() { return IoError::custom(ErrorKind::UnexpectedEof, "Empty file"); }

// Needs end >= start, as the size is an unsigned difference that would wrap to a huge number
// otherwise. Start 100 and end 350 end the message with "(250 bytes)".
IoError line_too_long(std::uint64_t start, std::uint64_t end) {
  return IoError::custom(ErrorKind::Other, "The " + line_name(start, end) +
                                               " is too long to hold in memory (" +
                                               std::to_string(end - start) + " bytes)");
}

// `held` counts the bytes already kept when this line came, without the line itself; the line's
// own size can be worked out from the two offsets.
IoError picked_lines_too_large(std::uint64_t start, std::uint64_t end, std::uint64_t held) {
  return IoError::custom(ErrorKind::Other, "The lines picked do not fit in memory together: the " +
                                               line_name(start, end) + " came when " +
                                               std::to_string(held) + " bytes of them were held");
}

IoError line_not_utf8(std::uint64_t start, std::uint64_t end, const text::Utf8Error& bad) {
  // An incomplete sequence is given by its index alone, an invalid one by its length too: index 7
  // and invalid_length 2 make "invalid utf-8 sequence of 2 bytes from index 7". check_line_text()
  // searches the line's content alone, so the index counts from the line's start: in a line
  // starting at byte 100, index 7 is byte 107 of the file.
  std::string conversion =
      bad.incomplete() ? "incomplete utf-8 byte sequence from index " + std::to_string(bad.index)
                       : "invalid utf-8 sequence of " + std::to_string(bad.invalid_length) +
                             " bytes from index " + std::to_string(bad.index);
  return IoError::custom(
      ErrorKind::Other,
      "The " + line_name(start, end) + " is not valid UTF-8. Conversion error: " + conversion);
}

// `file_length` is the length measured earlier, not what the file holds now; the present length is
// not part of the message.
IoError line_cut_short(std::uint64_t start, std::uint64_t end, std::uint64_t file_length) {
  return IoError::custom(
      ErrorKind::UnexpectedEof,
      "The " + line_name(start, end) +
          " cannot be read whole: the file holds fewer bytes than its measured length of " +
          std::to_string(file_length) + " bytes");
}

namespace {

// What ends a line, named: "a line feed", or "a NUL byte" for lines ended by NUL.
std::string_view terminator_name(char terminator) {
  // Every terminator other than '\n' is named as NUL, so a third kind of line ending would need
  // its own case here before it could be reported properly. Both names are literals, so the
  // returned view stays valid.
  return terminator == '\n' ? "a line feed" : "a NUL byte";
}

}  // namespace

// The range is the line's content without its terminator, which is why finding a terminator inside
// it proves that the bytes have changed.
IoError line_now_holds_lf(std::uint64_t start, std::uint64_t end, char terminator) {
  return IoError::custom(ErrorKind::UnexpectedEof, std::string(kChanged) + line_name(start, end) +
                                                       " now holds " +
                                                       std::string(terminator_name(terminator)));
}

// Takes no terminator, as the wording fits only lines that end with a line feed;
// line_start_moved() is the general form for a lost terminator, with NUL included.
IoError lf_before_line_now_cr(std::uint64_t start) {
  return IoError::custom(ErrorKind::UnexpectedEof,
                         std::string(kChanged) + "line feed before the line starting at byte: " +
                             std::to_string(start) + " is now a carriage return");
}

// The byte meant is the one at start - 1, so this applies to lines with start above 0: the first
// line of a file has no byte before it.
IoError line_start_moved(std::uint64_t start, char terminator) {
  return IoError::custom(ErrorKind::UnexpectedEof,
                         std::string(kChanged) +
                             "byte before the line starting at byte: " + std::to_string(start) +
                             " is no longer " + std::string(terminator_name(terminator)));
}

IoError line_end_moved(std::uint64_t start, std::uint64_t end) {
  return IoError::custom(ErrorKind::UnexpectedEof,
                         std::string(kChanged) + line_name(start, end) + " no longer ends there");
}

// Both offsets are line starts, the old one first: picked_at 500 and start 480 give "the line
// picked at byte: 500 now starts at byte: 480".
IoError line_moved(std::uint64_t picked_at, std::uint64_t start) {
  return IoError::custom(ErrorKind::UnexpectedEof,
                         std::string(kChanged) +
                             "line picked at byte: " + std::to_string(picked_at) +
                             " now starts at byte: " + std::to_string(start));
}

// Gives only the offset, since the line's start has not moved and its content is what differs;
// none of the content, old or new, goes into the message.
IoError line_reads_otherwise(std::uint64_t picked_at) {
  return IoError::custom(ErrorKind::UnexpectedEof, std::string(kChanged) + "line picked at byte: " +
                                                       std::to_string(picked_at) +
                                                       " now holds other bytes than the pass read");
}

IoError line_overlaps_picked(std::uint64_t start, std::uint64_t end) {
  return IoError::custom(ErrorKind::UnexpectedEof, std::string(kChanged) + line_name(start, end) +
                                                       " overlaps a line picked before");
}

IoError line_count_changed(std::uint64_t counted, std::uint64_t now) {
  // The sentence goes on with "it", so the four characters of "the " are dropped from the end of
  // kChanged, leaving "The file changed while it was read: " with its space. Counts 12 and 11 then
  // give "it held 12 lines when they were counted, and 11 when they were picked".
  return IoError::custom(ErrorKind::UnexpectedEof,
                         std::string(kChanged.substr(0, kChanged.size() - 4)) + "it held " +
                             std::to_string(counted) + " lines when they were counted, and " +
                             std::to_string(now) + " when they were picked");
}

IoError origin_outside(std::uint64_t origin, std::uint64_t file_length) {
  return IoError::custom(ErrorKind::InvalidInput, "The origin " + std::to_string(origin) +
                                                      " lies outside the file of " +
                                                      std::to_string(file_length) + " bytes");
}

// `what` follows the word "to", so it must begin with a plain verb: 4096 and "read the file" give
// "Cannot allocate 4096 bytes to read the file".
IoError cannot_allocate(std::uint64_t bytes, std::string_view what) {
  return IoError::custom(ErrorKind::Other, "Cannot allocate " + std::to_string(bytes) +
                                               " bytes to " + std::string(what));
}

// The number is of picks and not of bytes, so it can be compared directly with the count that was
// asked for.
IoError too_many_picks(std::uint64_t count) {
  return IoError::custom(ErrorKind::Other, "The table of " + std::to_string(count) +
                                               " picks is too large to hold in memory");
}

// The one maker here that chooses WriteZero itself; index_not_written() and
// temporary_file_failed() pass the kind on when they are given this error as their cause.
IoError stream_took_nothing() {
  return IoError::custom(ErrorKind::WriteZero, "The stream accepted no more bytes");
}

IoError opened_another_file() {
  return IoError::custom(ErrorKind::Other,
                         "The file opened through /proc/self/fd is not the one found at the path");
}

IoError field_not_in_header(std::string_view field) {
  return IoError::custom(ErrorKind::InvalidData,
                         "The header has no field named " + std::string(field));
}

IoError field_missing(std::string_view input, std::uint64_t line, std::string_view field) {
  return IoError::custom(ErrorKind::InvalidData, std::string(input) + ": line " +
                                                     std::to_string(line) + " has no field " +
                                                     std::string(field));
}

IoError bad_weight(std::string_view input, std::uint64_t line, std::string_view field,
                   std::string_view why, std::string_view text) {
  // Only the first 64 bytes of the field are shown, which keeps a huge field from filling the
  // message. substr() from position 0 accepts shorter and empty texts and returns them whole.
  // Field "2", why "negative" and text "-2" end the message with "the weight in field 2 is
  // negative: -2".
  return IoError::custom(ErrorKind::InvalidData,
                         std::string(input) + ": line " + std::to_string(line) +
                             ": the weight in field " + std::string(field) + " is " +
                             std::string(why) + ": " + std::string(text.substr(0, 64)));
}

// The figure is the largest finite double, about 1.797e308, rounded; a sum beyond it becomes
// infinity and can no longer be used to share out chances.
IoError weights_overflow() {
  return IoError::custom(ErrorKind::InvalidData,
                         "The weights add up to more than a double holds (1.8e308)");
}

// Takes the text by value and moves it on, so a message the caller has just built is handed over
// without another copy.
IoError usage_error(std::string message) {
  return IoError::custom(ErrorKind::InvalidInput, std::move(message));
}

IoError index_beside_url(std::string_view url) {
  // Made through usage_error(), so it has the kind InvalidInput like other command lines that
  // cannot be taken. FILE stands in the text as a placeholder; only the address comes from the
  // caller.
  return usage_error("--index writes FILE.gzi and FILE.lfi beside local files, and " +
                     std::string(url) +
                     " is remote: make them from a local copy (tavrel-sample --index FILE) "
                     "and put them beside it, at its address with .gzi and .lfi added");
}

// BGZF

namespace {

// "The BGZF block at compressed byte: C", as the BGZF messages name a block.
std::string bgzf_block_name(std::uint64_t block) {
  // Begins with a capital and so opens a sentence. bgzf_block_changed() has its block in the
  // middle of one, after kChanged, and words the name itself; the two need to stay alike.
  return "The BGZF block at compressed byte: " + std::to_string(block);
}

}  // namespace

IoError bgzf_bad_header(std::uint64_t block) {
  return IoError::custom(ErrorKind::InvalidData, bgzf_block_name(block) + " has no valid header");
}

// UnexpectedEof sets a file that stops early apart from the blocks that are whole but wrong, which
// the header, size, deflate and CRC-32 errors report as InvalidData.
IoError bgzf_cut_short(std::uint64_t block) {
  return IoError::custom(ErrorKind::UnexpectedEof,
                         bgzf_block_name(block) + " is cut short: the file ends inside it");
}

// The limit of 65536 is written into the text, so it has to be kept equal to the limit that the
// caller checks `claimed` against.
IoError bgzf_block_too_large(std::uint64_t block, std::uint64_t claimed) {
  return IoError::custom(ErrorKind::InvalidData,
                         bgzf_block_name(block) + " claims " + std::to_string(claimed) +
                             " uncompressed bytes, more than the 65536 a block holds");
}

IoError bgzf_not_deflate(std::uint64_t block) {
  return IoError::custom(ErrorKind::InvalidData, bgzf_block_name(block) + " does not decompress");
}

// `made` is what decompression produced and `stated` what the block says of itself: 500 and 512
// give "decompresses to 500 bytes, not the 512 its footer gives".
IoError bgzf_size_mismatch(std::uint64_t block, std::uint64_t made, std::uint64_t stated) {
  return IoError::custom(ErrorKind::InvalidData, bgzf_block_name(block) + " decompresses to " +
                                                     std::to_string(made) + " bytes, not the " +
                                                     std::to_string(stated) + " its footer gives");
}

IoError bgzf_crc_mismatch(std::uint64_t block) {
  return IoError::custom(ErrorKind::InvalidData,
                         bgzf_block_name(block) + " fails its CRC-32 check");
}

IoError bgzf_block_changed(std::uint64_t block) {
  return IoError::custom(ErrorKind::UnexpectedEof,
                         std::string(kChanged) + "BGZF block at compressed byte: " +
                             std::to_string(block) + " is not the one found at the start");
}

IoError bgzf_index_malformed(std::string_view name, std::uint64_t index_length) {
  return IoError::custom(ErrorKind::InvalidData,
                         "The BGZF index " + std::string(name) + " of " +
                             std::to_string(index_length) +
                             " bytes is not a count followed by that many pairs of offsets");
}

// `entry` is printed as passed, so a caller that numbers entries from 0 has to add one. The two
// offsets are the entry's own claims, not the place of the nearest real block.
IoError bgzf_index_mismatch(std::string_view name, std::uint64_t entry, std::uint64_t compressed,
                            std::uint64_t uncompressed) {
  return IoError::custom(ErrorKind::InvalidData,
                         "The BGZF index " + std::string(name) +
                             " does not fit the file: its entry " + std::to_string(entry) +
                             " (compressed byte: " + std::to_string(compressed) +
                             ", uncompressed byte: " + std::to_string(uncompressed) +
                             ") is not where a block of the file starts");
}

IoError bgzf_no_inflater() {
  return IoError::custom(ErrorKind::Other, "Cannot allocate the state to decompress BGZF blocks");
}

IoError index_unreadable(std::string_view index, std::string_view name, const IoError& why) {
  // An error from the system carries only its code, so its words are looked up; one of ours
  // already holds its text. index_not_written() and temporary_file_failed() choose in the same
  // way.
  const std::string words =
      why.is_os() ? os_error_message(why.os_code()) : std::string(why.message());
  // The kind passes through unchanged, so callers that act on NotFound or PermissionDenied still
  // can. The system's code does not: the new error is a custom one, with the cause kept as words
  // only.
  return IoError::custom(why.kind(), "The " + std::string(index) + " " + std::string(name) +
                                         " cannot be read: " + words);
}

// The line index

namespace {

// A line index error: "The line index NAME", `what`, and how to mend it:
// --index makes anew an index whose header does not fit, and one whose lists
// are wrong once it is removed.
IoError line_index_error(std::string_view name, const std::string& what, bool remove = false) {
  // `what` follows the name with nothing between them, so it must bring its own leading space.
  // `remove` is true for line_index_bad_list(), line_index_disagrees() and
  // line_index_disagrees_at(): --index would find their headers in order and keep the file, so
  // running it without removing the index would mend nothing.
  return IoError::custom(ErrorKind::InvalidData,
                         "The line index " + std::string(name) + what +
                             (remove ? "; remove it and run tavrel-sample --index to make it again"
                                     : "; run tavrel-sample --index to make it again"));
}

}  // namespace

IoError line_index_foreign(std::string_view name) {
  // The version is part of the text and has to change along with the version the reader accepts.
  return line_index_error(name, " is not a line index of version 1");
}

IoError line_index_length_wrong(std::string_view name, std::uint64_t length) {
  return line_index_error(
      name, " of " + std::to_string(length) + " bytes is not as long as its counts make it");
}

IoError line_index_mismatch(std::string_view name, std::string_view made_format,
                            std::uint64_t made_compressed, std::uint64_t made_uncompressed,
                            std::uint64_t made_blocks, std::string_view format,
                            std::uint64_t compressed, std::uint64_t uncompressed,
                            std::uint64_t blocks) {
  // The made_ values come from the index and the others from the file, each group in the order
  // compressed, uncompressed, blocks. Only the first group is given its units: "5000 compressed
  // bytes, 20000 uncompressed bytes and 3 blocks, not a BGZF file of 6000, 24000 and 4".
  return line_index_error(
      name, " does not fit the file: it was made for a " + std::string(made_format) + " file of " +
                std::to_string(made_compressed) + " compressed bytes, " +
                std::to_string(made_uncompressed) + " uncompressed bytes and " +
                std::to_string(made_blocks) + " blocks, not a " + std::string(format) +
                " file of " + std::to_string(compressed) + ", " + std::to_string(uncompressed) +
                " and " + std::to_string(blocks));
}

IoError line_index_stale(std::string_view name) {
  return line_index_error(name, " is older than its file");
}

// `block` is the block's number, while the two errors for a list that disagrees with the data give
// the block's byte offset instead.
IoError line_index_bad_list(std::string_view name, std::uint64_t block) {
  return line_index_error(name, " holds no list of line feeds for block " + std::to_string(block),
                          true);
}

IoError line_index_disagrees(std::string_view name, std::uint64_t compressed) {
  return line_index_error(
      name, " disagrees with the block at compressed byte: " + std::to_string(compressed), true);
}

// For an index whose recorded format is not plain; line_index_other_length() covers one made for a
// plain file, where just the lengths differ.
IoError line_index_not_plain(std::string_view name, std::string_view made_format,
                             std::uint64_t length) {
  return line_index_error(name, " does not fit the file: it was made for a " +
                                    std::string(made_format) + " file, not a plain file of " +
                                    std::to_string(length) + " bytes");
}

IoError line_index_other_length(std::string_view name, std::uint64_t made, std::uint64_t length) {
  return line_index_error(name, " does not fit the file: it was made for a plain file of " +
                                    std::to_string(made) + " bytes, not one of " +
                                    std::to_string(length));
}

// The offset is in the plain file itself, so the text says "byte" where line_index_disagrees()
// says "compressed byte".
IoError line_index_disagrees_at(std::string_view name, std::uint64_t offset) {
  return line_index_error(name, " disagrees with the block at byte: " + std::to_string(offset),
                          true);
}

IoError index_not_written(std::string_view what, std::string_view name, const IoError& cause) {
  const std::string why =
      cause.is_os() ? os_error_message(cause.os_code()) : std::string(cause.message());
  return IoError::custom(
      cause.kind(), "Cannot write the " + std::string(what) + " " + std::string(name) + ": " + why);
}

// `reading` changes the verb and nothing else; the kind and the words come from `cause` either
// way.
IoError temporary_file_failed(std::string_view directory, const IoError& cause, bool reading) {
  const std::string why =
      cause.is_os() ? os_error_message(cause.os_code()) : std::string(cause.message());
  return IoError::custom(cause.kind(), std::string(reading ? "Cannot read" : "Cannot write") +
                                           " a temporary file in " + std::string(directory) + ": " +
                                           why);
}

// Remote inputs

namespace {

// The name of an HTTP status, or nothing for one this list lacks.
std::string_view status_reason(long status) {
  // Names are kept here because HTTP/2 and later send no reason phrase with a status. An empty
  // view means that no name is known, and remote_status() then leaves the parentheses out.
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 410:
      return "Gone";
    case 412:
      return "Precondition Failed";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return {};
  }
}

// Kept apart from status_reason(), so a status may have a name and still be Other, as 429 and 503
// are. A status that needs its own kind and its own name has to be added to both switches.
ErrorKind status_kind(long status) {
  switch (status) {
    case 404:
    case 410:
      return ErrorKind::NotFound;
    case 401:
    case 403:
    case 407:
      return ErrorKind::PermissionDenied;
    case 416:
      return ErrorKind::InvalidInput;
    case 408:
    case 504:
      return ErrorKind::TimedOut;
    default:
      return ErrorKind::Other;
  }
}

}  // namespace

IoError remote_not_built(std::string_view url) {
  return IoError::custom(ErrorKind::Other,
                         "Remote inputs are not part of this build: " + std::string(url));
}

// The library's file name is fixed in the text, here and in expat_not_loaded(), so it must match
// the name the loader is asked for.
IoError curl_not_loaded(std::string_view why) {
  return IoError::custom(
      ErrorKind::Other,
      "Remote inputs need libcurl (libcurl.so.4), which cannot be loaded: " + std::string(why));
}

IoError expat_not_loaded(std::string_view why) {
  return IoError::custom(
      ErrorKind::Other,
      "S3 listings need libexpat (libexpat.so.1), which cannot be loaded: " + std::string(why));
}

IoError remote_status(std::string_view url, long status) {
  std::string message = std::string(url) + " answered HTTP status " + std::to_string(status);
  // 404 gives "answered HTTP status 404 (Not Found)"; 418, which has no name here, gives "answered
  // HTTP status 418" and the kind Other.
  if (const std::string_view reason = status_reason(status); !reason.empty()) {
    message += " (" + std::string(reason) + ")";
  }
  return IoError::custom(status_kind(status), std::move(message));
}

IoError remote_status_retried(std::string_view url, long status, int tries, long waited_ms) {
  // Built from the plain error so that the kind and the opening words stay the same whether or not
  // the request was tried again.
  const IoError plain = remote_status(url, status);
  // Whole seconds come from integer division, and the fraction is added only when milliseconds are
  // left over: 2000 ms gives "2" and not "2.0".
  std::string seconds = std::to_string(waited_ms / 1000);
  if (const long rest = waited_ms % 1000; rest != 0) {
    // Adding 1000 and dropping the first digit keeps leading zeros: 1050 ms leaves rest 50, then
    // "1050", "050" and, without its trailing zero, "05", for "1.05" in all. As rest is not 0,
    // some digit is nonzero and the loop that strips zeros stops before the string is empty.
    // Relies on waited_ms not being negative.
    std::string fraction = std::to_string(1000 + rest).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    seconds += "." + fraction;
  }
  return IoError::custom(plain.kind(), std::string(plain.message()) + " after " +
                                           std::to_string(tries) + " tries and " + seconds +
                                           " s of waiting");
}

// `kind` is chosen by the caller from libcurl's code and passed through, so the mapping is not to
// be looked for here.
IoError remote_transfer_failed(std::string_view url, ErrorKind kind, std::string_view what,
                               std::string_view detail) {
  std::string message = "The transfer of " + std::string(url) + " failed: " + std::string(what);
  // libcurl does not always have more to say about a transfer; without this test such a message
  // would end in "()".
  if (!detail.empty()) message += " (" + std::string(detail) + ")";
  return IoError::custom(kind, std::move(message));
}

IoError remote_ignores_ranges(std::string_view url) {
  return IoError::custom(ErrorKind::InvalidData,
                         std::string(url) +
                             " answered a range request with the whole file (HTTP status 200): "
                             "the server does not serve ranges, and the file is not downloaded "
                             "whole; to read it once as a stream: curl -s URL | tavrel-sample");
}

IoError remote_no_length(std::string_view url) {
  return IoError::custom(ErrorKind::InvalidData,
                         std::string(url) +
                             " answered a range request without a length: its Content-Range is "
                             "missing or malformed");
}

// Both ranges are half-open, while Content-Range names its last byte inclusively: "bytes
// 0-99/1000" has to arrive here as got_from 0 and got_to 100.
IoError remote_wrong_range(std::string_view url, std::uint64_t from, std::uint64_t to,
                           std::uint64_t got_from, std::uint64_t got_to) {
  return IoError::custom(ErrorKind::InvalidData,
                         std::string(url) + " answered the range [" + std::to_string(from) + ", " +
                             std::to_string(to) + ") with the bytes [" + std::to_string(got_from) +
                             ", " + std::to_string(got_to) + ")");
}

// `got` and `asked` are numbers of bytes and not offsets: 300 of 1000 means that the last 700
// bytes of the answer did not come.
IoError remote_short_body(std::string_view url, std::uint64_t got, std::uint64_t asked) {
  return IoError::custom(ErrorKind::UnexpectedEof, "The transfer of " + std::string(url) +
                                                       " ended after " + std::to_string(got) +
                                                       " of the " + std::to_string(asked) +
                                                       " bytes asked for");
}

// The address follows the colon directly, so kChanged with its closing "the " would not fit and
// its opening is written out.
IoError remote_changed(std::string_view url) {
  return IoError::custom(ErrorKind::UnexpectedEof,
                         "The file changed while it was read: " + std::string(url) +
                             " is no longer the version measured at the start");
}

IoError remote_sent_other_bytes(std::string_view url, std::uint64_t from, std::uint64_t to) {
  return IoError::custom(ErrorKind::UnexpectedEof,
                         "The file changed while it was read: " + std::string(url) +
                             " sent other bytes for [" + std::to_string(from) + ", " +
                             std::to_string(to) +
                             ") than its earlier answers under the same "
                             "validator");
}

// The encoding is quoted from the answer because offsets into encoded bytes do not correspond to
// offsets in the file, so a range of them cannot be placed.
IoError remote_encoded(std::string_view url, std::string_view encoding) {
  return IoError::custom(
      ErrorKind::InvalidData,
      std::string(url) + " answered a range request with its bytes encoded (Content-Encoding: " +
          std::string(encoding) + "), which are not the bytes of the file");
}

IoError remote_header_too_long(std::string_view url) {
  return IoError::custom(ErrorKind::InvalidData,
                         std::string(url) + " answered with a header line too long to be read");
}

// The limit is passed in and printed, so the text follows a change of it; remote_header_too_long()
// concerns a single line and names no limit.
IoError remote_headers_too_large(std::string_view url, std::uint64_t most) {
  return IoError::custom(ErrorKind::InvalidData,
                         std::string(url) +
                             " answered with headers too large to be read (more than " +
                             std::to_string(most) + " bytes)");
}

// InvalidInput puts a bad address with the command line errors of usage_error(): it is refused as
// written, before a server has answered.
IoError remote_bad_url(std::string_view url, std::string_view why) {
  return IoError::custom(ErrorKind::InvalidInput, "The URL cannot be read: " + std::string(url) +
                                                      " (" + std::string(why) + ")");
}

}  // namespace tavrel
