// Every error of our own, made in one place: the reader's, the sampler's and the
// commands'. Each maker's comment gives the kind and the text as rendered, so
// the README's table of errors can be read off this file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "src/text/utf8.h"
#include "tavrel/io_error.h"

namespace tavrel {

// UnexpectedEof "Empty file": a file or stream of 0 bytes, which holds no line.
[[nodiscard]] IoError empty_file();

// Other "The line starting at byte: S and ending at byte: E is too long to hold
// in memory (E - S bytes)".
[[nodiscard]] IoError line_too_long(std::uint64_t start, std::uint64_t end);

// Other "The lines picked do not fit in memory together: the line starting at
// byte: S and ending at byte: E came when N bytes of them were held", for a
// line shorter than the lines a pass held when it picked it.
[[nodiscard]] IoError picked_lines_too_large(std::uint64_t start, std::uint64_t end,
                                             std::uint64_t held);

// Other "The line starting at byte: S and ending at byte: E is not valid UTF-8.
// Conversion error: ..." for `bad`, the first ill-formed sequence of the line.
[[nodiscard]] IoError line_not_utf8(std::uint64_t start, std::uint64_t end,
                                    const text::Utf8Error& bad);

// UnexpectedEof "The line starting at byte: S and ending at byte: E cannot be
// read whole: the file holds fewer bytes than its measured length of L bytes".
[[nodiscard]] IoError line_cut_short(std::uint64_t start, std::uint64_t end,
                                     std::uint64_t file_length);

// UnexpectedEof "The file changed while it was read: the line starting at
// byte: S and ending at byte: E now holds a line feed" ("a NUL byte" for lines
// ended by NUL, `terminator`).
[[nodiscard]] IoError line_now_holds_lf(std::uint64_t start, std::uint64_t end,
                                        char terminator = '\n');

// UnexpectedEof "The file changed while it was read: the line feed before the
// line starting at byte: S is now a carriage return".
[[nodiscard]] IoError lf_before_line_now_cr(std::uint64_t start);

// UnexpectedEof "The file changed while it was read: the byte before the line
// starting at byte: S is no longer a line feed" (or "a NUL byte", as above).
[[nodiscard]] IoError line_start_moved(std::uint64_t start, char terminator = '\n');

// UnexpectedEof "The file changed while it was read: the line starting at
// byte: S and ending at byte: E no longer ends there".
[[nodiscard]] IoError line_end_moved(std::uint64_t start, std::uint64_t end);

// UnexpectedEof "The file changed while it was read: the line picked at byte:
// P now starts at byte: S", for a line read again where a pass found it.
[[nodiscard]] IoError line_moved(std::uint64_t picked_at, std::uint64_t start);

// UnexpectedEof "The file changed while it was read: the line picked at byte:
// P now holds other bytes than the pass read", for a line read again where a
// pass found it that starts there still.
[[nodiscard]] IoError line_reads_otherwise(std::uint64_t picked_at);

// UnexpectedEof "The file changed while it was read: the line starting at
// byte: S and ending at byte: E overlaps a line picked before".
[[nodiscard]] IoError line_overlaps_picked(std::uint64_t start, std::uint64_t end);

// UnexpectedEof "The file changed while it was read: it held N lines when they
// were counted, and M when they were picked": two passes that found a
// different number of lines.
[[nodiscard]] IoError line_count_changed(std::uint64_t counted, std::uint64_t now);

// UnexpectedEof "The file changed while it was read: it is no longer the file
// measured at the start": a file opened after it was looked up that is
// another file now.
[[nodiscard]] IoError file_replaced();

// UnexpectedEof "The file changed while it was read: its length is now N bytes,
// not the L bytes measured at the start".
[[nodiscard]] IoError file_length_changed(std::uint64_t now, std::uint64_t measured);

// UnexpectedEof "No lines to pick from": picks with replacement asked of an
// input that holds no line.
[[nodiscard]] IoError no_lines();

// InvalidData "The first line differs from the header, the first line of
// NAME": a file of several whose header is not the first file's.
[[nodiscard]] IoError header_differs(std::string_view first_name);

// InvalidData "The FASTQ record starting at byte: S is malformed: WHAT", WHAT
// being what is wrong at byte B: "its line at byte: B does not start with @",
// "... does not start with +", "its quality line at byte: B holds Q bytes and
// its sequence S", or "the input ends inside it".
[[nodiscard]] IoError fastq_malformed(std::uint64_t start, const std::string& what);

// InvalidData "The paired inputs hold different numbers of WHAT: NAME1 holds
// N1 and NAME2 holds N2", WHAT being "records" (FASTQ), "lines" or "items"
// (-z): --paired inputs of which one ended before the other.
[[nodiscard]] IoError paired_counts_differ(std::string_view what, std::string_view first,
                                           std::uint64_t first_count, std::string_view second,
                                           std::uint64_t second_count);

// Compressed streams and zstd seekable
//
// FORMAT is `format` as format_name() writes it ("gzip", "zstd seekable"...);
// N is an offset in the compressed bytes: for bytes a decoder refuses, where
// it stopped, which is at or a little after them (for zstd, the start of
// their frame).

// InvalidData "The FORMAT data at compressed byte: N is corrupt (DETAIL)":
// bytes the decoder refuses, `detail` being its own word for why.
[[nodiscard]] IoError compressed_corrupt(std::string_view format, std::uint64_t offset,
                                         std::string_view detail);

// UnexpectedEof "The FORMAT data is cut short at compressed byte: N": the
// input ends inside a member, frame or stream, or holds none at all.
[[nodiscard]] IoError compressed_cut_short(std::string_view format, std::uint64_t offset);

// InvalidData "The FORMAT data is followed at compressed byte: N by bytes that
// are not FORMAT": something after a complete member that starts no other.
[[nodiscard]] IoError compressed_trailing(std::string_view format, std::uint64_t offset);

// Other "The FORMAT data at compressed byte: N cannot be decompressed
// (DETAIL)": the decoder lacks memory, or needs more than it is allowed, or
// options it does not have; `detail` is its own word for it.
[[nodiscard]] IoError decompression_failed(std::string_view format, std::uint64_t offset,
                                           std::string_view detail);

// Other "This build reads no FORMAT input": a format whose decoder this build
// was made without.
[[nodiscard]] IoError format_not_built(std::string_view format);

// Other "FORMAT inputs need LIBRARY (SONAME), which cannot be loaded: WHY":
// the library of FORMAT's decoder, loaded at its first use, is missing or
// lacks a function; WHY the loader's words ("libzstd.so.1: cannot open shared
// object file: No such file or directory").
[[nodiscard]] IoError codec_not_loaded(std::string_view format, std::string_view library,
                                       std::string_view soname, std::string_view why);

// InvalidData "The zstd frame at compressed byte: N fails its checksum": the
// frame's own checksum, or its seek table's, differs from its content's.
[[nodiscard]] IoError zstd_checksum_failed(std::uint64_t offset);

// InvalidData "The zstd seekable file of L bytes ends with no seek table":
// no seekable magic number in its last 9 bytes, or fewer bytes than a table.
[[nodiscard]] IoError seek_table_missing(std::uint64_t length);

// InvalidData "The seek table descriptor at compressed byte: N sets reserved
// bits".
[[nodiscard]] IoError seek_table_descriptor_bad(std::uint64_t offset);

// InvalidData "The seek table of F frames does not fit in the file of L bytes".
[[nodiscard]] IoError seek_table_too_large(std::uint64_t frames, std::uint64_t length);

// InvalidData "The seek table at compressed byte: N is not a skippable frame of
// its own length": the frame header before the entries is not one, or gives
// another length than the frame count makes.
[[nodiscard]] IoError seek_table_unframed(std::uint64_t offset);

// InvalidData "The seek table's frames add up to C compressed bytes, not the B
// bytes before the table".
[[nodiscard]] IoError seek_table_sizes_wrong(std::uint64_t sum, std::uint64_t before);

// InvalidData "The zstd frame at compressed byte: N is not the C bytes long
// that its seek table entry gives".
[[nodiscard]] IoError seekable_frame_size_wrong(std::uint64_t offset, std::uint64_t size);

// InvalidData "The zstd frame at compressed byte: N does not decompress to the D
// bytes that its seek table entry gives".
[[nodiscard]] IoError seekable_frame_content_wrong(std::uint64_t offset, std::uint64_t size);

// InvalidInput "The origin P lies outside the file of L bytes": a draw that
// broke its contract.
[[nodiscard]] IoError origin_outside(std::uint64_t origin, std::uint64_t file_length);

// Other "Cannot allocate N bytes to WHAT", for a buffer memory cannot hold;
// `what` says what it was for ("read the file", "write the lines").
[[nodiscard]] IoError cannot_allocate(std::uint64_t bytes, std::string_view what);

// Other "The table of N picks is too large to hold in memory".
[[nodiscard]] IoError too_many_picks(std::uint64_t count);

// WriteZero "The stream accepted no more bytes": a write that moved no bytes
// although it was given some.
[[nodiscard]] IoError stream_took_nothing();

// Other "The file opened through /proc/self/fd is not the one found at the path".
[[nodiscard]] IoError opened_another_file();

// InvalidData "The header has no field named NAME": -w or --key-field naming
// a field by a name that no field of the header holds (or with no header).
[[nodiscard]] IoError field_not_in_header(std::string_view field);

// InvalidData "INPUT: line N has no field F": a line too short for the field
// that -w or --key-field reads, F as the command line named it.
[[nodiscard]] IoError field_missing(std::string_view input, std::uint64_t line,
                                    std::string_view field);

// InvalidData "INPUT: line N: the weight in field F is WHY: TEXT", WHY "not a
// number", "negative" or "not finite" (the field's TEXT, its first 64 bytes).
[[nodiscard]] IoError bad_weight(std::string_view input, std::uint64_t line, std::string_view field,
                                 std::string_view why, std::string_view text);

// InvalidData "The weights add up to more than a double holds (1.8e308)":
// -w -r over lines whose weights together overflow.
[[nodiscard]] IoError weights_overflow();

// InvalidInput with `message`: a command line the command cannot take, such
// as "Usage: tavrel FILE" or "Unknown option: -x".
[[nodiscard]] IoError usage_error(std::string message);

// --index given with the remote input `url`: indexes are written beside local
// files only.
[[nodiscard]] IoError index_beside_url(std::string_view url);

// BGZF

// InvalidData "The BGZF block at compressed byte: C has no valid header": no
// gzip magic, a method other than deflate, flags other than the extra field
// alone, an extra field without the block size "BC", or a size too small for
// the header and the footer.
[[nodiscard]] IoError bgzf_bad_header(std::uint64_t block);

// UnexpectedEof "The BGZF block at compressed byte: C is cut short: the file
// ends inside it".
[[nodiscard]] IoError bgzf_cut_short(std::uint64_t block);

// InvalidData "The BGZF block at compressed byte: C claims N uncompressed
// bytes, more than the 65536 a block holds".
[[nodiscard]] IoError bgzf_block_too_large(std::uint64_t block, std::uint64_t claimed);

// InvalidData "The BGZF block at compressed byte: C does not decompress": its
// data is not one whole deflate stream of at most 65536 bytes.
[[nodiscard]] IoError bgzf_not_deflate(std::uint64_t block);

// InvalidData "The BGZF block at compressed byte: C decompresses to N bytes,
// not the S its footer gives".
[[nodiscard]] IoError bgzf_size_mismatch(std::uint64_t block, std::uint64_t made,
                                         std::uint64_t stated);

// InvalidData "The BGZF block at compressed byte: C fails its CRC-32 check".
[[nodiscard]] IoError bgzf_crc_mismatch(std::uint64_t block);

// UnexpectedEof "The file changed while it was read: the BGZF block at
// compressed byte: C is not the one found at the start".
[[nodiscard]] IoError bgzf_block_changed(std::uint64_t block);

// InvalidData "The BGZF index NAME of L bytes is not a count followed by that
// many pairs of offsets", NAME being the index's path as path_name() gives it.
[[nodiscard]] IoError bgzf_index_malformed(std::string_view name, std::uint64_t index_length);

// InvalidData "The BGZF index NAME does not fit the file: its entry N
// (compressed byte: C, uncompressed byte: U) is not where a block of the file
// starts", for entries counted from 1: one out of order or past the end of the
// file, one where no block starts, or one whose offsets disagree with the
// sizes of the blocks around it.
[[nodiscard]] IoError bgzf_index_mismatch(std::string_view name, std::uint64_t entry,
                                          std::uint64_t compressed, std::uint64_t uncompressed);

// Other "Cannot allocate the state to decompress BGZF blocks".
[[nodiscard]] IoError bgzf_no_inflater();

// The kind of `why` with "The INDEX NAME cannot be read: WHY": a file beside
// a local input, FILE.gzi (INDEX "BGZF index") or FILE.lfi (INDEX "line
// index"), that fails to open, to be measured or to be read; NAME is its path
// as path_name() gives it, WHY the system's words for its error ("Is a
// directory"; a FIFO, which is never opened, "Illegal seek") or the text of
// one of ours.
[[nodiscard]] IoError index_unreadable(std::string_view index, std::string_view name,
                                       const IoError& why);

// The line index (FILE.lfi). Each of these is InvalidData, names the index as
// path_name() gives its path, and ends "; run tavrel-sample --index to make
// it again", which makes anew an index whose header does not fit; the two
// about its lists end "; remove it and run tavrel-sample --index to make it
// again", as --index reads no more of an index than its header.

// "The line index NAME is not a line index of version 1": too short for the
// header, another magic, version or width, or the header's zero bytes not zero.
[[nodiscard]] IoError line_index_foreign(std::string_view name);

// "The line index NAME of L bytes is not as long as its counts make it": cut
// short, or bytes after its last position.
[[nodiscard]] IoError line_index_length_wrong(std::string_view name, std::uint64_t length);

// "The line index NAME does not fit the file: it was made for a F file of C
// compressed bytes, U uncompressed bytes and B blocks, not a f file of c, u and
// b", F and f being format names ("BGZF", "zstd seekable").
[[nodiscard]] IoError line_index_mismatch(std::string_view name, std::string_view made_format,
                                          std::uint64_t made_compressed,
                                          std::uint64_t made_uncompressed,
                                          std::uint64_t made_blocks, std::string_view format,
                                          std::uint64_t compressed, std::uint64_t uncompressed,
                                          std::uint64_t blocks);

// "The line index NAME is older than its file": the file was modified after
// the index was made.
[[nodiscard]] IoError line_index_stale(std::string_view name);

// "The line index NAME holds no list of line feeds for block B": counts that
// fall, or positions that do not rise within the block's bytes.
[[nodiscard]] IoError line_index_bad_list(std::string_view name, std::uint64_t block);

// "The line index NAME disagrees with the block at compressed byte: C": the
// block decompressed holds other line feeds than the index lists.
[[nodiscard]] IoError line_index_disagrees(std::string_view name, std::uint64_t compressed);

// "The line index NAME does not fit the file: it was made for a F file, not
// a plain file of L bytes", F being a format name ("BGZF", "zstd seekable"):
// the index of a compressed file beside a plain one.
[[nodiscard]] IoError line_index_not_plain(std::string_view name, std::string_view made_format,
                                           std::uint64_t length);

// "The line index NAME does not fit the file: it was made for a plain file of
// M bytes, not one of L": the file grew or shrank after the index was made.
[[nodiscard]] IoError line_index_other_length(std::string_view name, std::uint64_t made,
                                              std::uint64_t length);

// "The line index NAME disagrees with the block at byte: O": the block of a
// plain file read for a pick holds another number of line feeds than the
// index counts for it (the file changed after the index was made).
[[nodiscard]] IoError line_index_disagrees_at(std::string_view name, std::uint64_t offset);

// The kind of `cause` with "Cannot write the WHAT NAME: WHY": an index that
// --index could not make, write, flush or put in its place, WHAT saying which
// ("line index", "BGZF index"), NAME being its path as path_name() gives it
// and WHY the system's text for `cause` ("Permission denied"). Nothing of it
// is left behind.
[[nodiscard]] IoError index_not_written(std::string_view what, std::string_view name,
                                        const IoError& cause);

// The kind of `cause` with "Cannot write a temporary file in DIR: WHY" (or,
// with `reading`, "Cannot read a temporary file in DIR: WHY"): a shuffle's
// spill that could not be made, written or read back, DIR being the directory
// as path_name() gives it and WHY the system's text for `cause` ("No space
// left on device", "File too large").
[[nodiscard]] IoError temporary_file_failed(std::string_view directory, const IoError& cause,
                                            bool reading = false);

// Checks `text`, the content of the line [start, end), as the reader checks the
// line it reads: its error is line_not_utf8().
[[nodiscard]] inline std::expected<void, IoError> check_line_text(std::uint64_t start,
                                                                  std::uint64_t end,
                                                                  std::string_view text) {
  if (auto bad = text::find_utf8_error(text))
    return std::unexpected(line_not_utf8(start, end, *bad));
  return {};
}

// Remote inputs
//
// URL is the input's address as messages show it: without the user and
// password before its host, and with the values of query parameters that
// carry credentials (signatures, tokens, keys) replaced by REDACTED.

// Other "Remote inputs are not part of this build: URL": an http:// or
// https:// operand given to a build without them (the static portable build
// and the Windows build).
[[nodiscard]] IoError remote_not_built(std::string_view url);

// Other "Remote inputs need libcurl (libcurl.so.4), which cannot be loaded:
// WHY", WHY the loader's words.
[[nodiscard]] IoError curl_not_loaded(std::string_view why);

// Other "S3 listings need libexpat (libexpat.so.1), which cannot be loaded:
// WHY", WHY the loader's words.
[[nodiscard]] IoError expat_not_loaded(std::string_view why);

// The kind of `status` (404 NotFound; 401, 403 PermissionDenied; 416
// InvalidInput; 408, 504 TimedOut; others Other) with "URL answered HTTP
// status N (REASON)", REASON the status's name ("Not Found"), or without it
// for a status that has none here.
[[nodiscard]] IoError remote_status(std::string_view url, long status);

// remote_status()'s kind and text, with " after N tries and S s of waiting"
// at its end: a 5xx or a 429 that every try met, S the pauses between them
// (a Retry-After's where the server gave one) in seconds ("0.75", "2").
[[nodiscard]] IoError remote_status_retried(std::string_view url, long status, int tries,
                                            long waited_ms);

// The kind of libcurl's failure (a timeout TimedOut, a reset connection
// ConnectionReset, a refused one ConnectionRefused, a host that cannot be
// found NotFound, others Other) with "The transfer of URL failed: WHAT
// (DETAIL)", WHAT libcurl's text for its error code and DETAIL its message
// about this transfer, when it gave one.
[[nodiscard]] IoError remote_transfer_failed(std::string_view url, ErrorKind kind,
                                             std::string_view what, std::string_view detail);

// InvalidData "URL answered a range request with the whole file (HTTP status
// 200): the server does not serve ranges, and the file is not downloaded
// whole; to read it once as a stream: curl -s URL | tavrel-sample": the hint
// says URL, for the address it could give is the one shown, redacted.
[[nodiscard]] IoError remote_ignores_ranges(std::string_view url);

// InvalidData "URL answered a range request without a length: its
// Content-Range is missing or malformed".
[[nodiscard]] IoError remote_no_length(std::string_view url);

// InvalidData "URL answered the range [F, T) with the bytes [A, B)": a
// Content-Range other than the one asked for.
[[nodiscard]] IoError remote_wrong_range(std::string_view url, std::uint64_t from, std::uint64_t to,
                                         std::uint64_t got_from, std::uint64_t got_to);

// UnexpectedEof "The transfer of URL ended after N of the M bytes asked for".
[[nodiscard]] IoError remote_short_body(std::string_view url, std::uint64_t got,
                                        std::uint64_t asked);

// UnexpectedEof "The file changed while it was read: URL is no longer the
// version measured at the start": its validator (ETag or Last-Modified) or
// length differs from the first response's, or it answered 412.
[[nodiscard]] IoError remote_changed(std::string_view url);

// UnexpectedEof "The file changed while it was read: URL sent other bytes for
// [F, T) than its earlier answers under the same validator": the line open
// where one answer's bytes meet another's, [F, T), reads otherwise in the
// answer whose bytes go on from there (a server that changed the file and
// kept its ETag).
[[nodiscard]] IoError remote_sent_other_bytes(std::string_view url, std::uint64_t from,
                                              std::uint64_t to);

// InvalidData "URL answered a range request with its bytes encoded
// (Content-Encoding: ENCODING), which are not the bytes of the file": a range is
// asked for with "Accept-Encoding: identity", and an answer encoded anyway
// cannot be read as a piece of the file.
[[nodiscard]] IoError remote_encoded(std::string_view url, std::string_view encoding);

// InvalidData "URL answered with a header line too long to be read": libcurl
// refused to hold one header line (it says "Out of memory"), where memory
// was still to be had.
[[nodiscard]] IoError remote_header_too_long(std::string_view url);

// InvalidData "URL answered with headers too large to be read (more than N
// bytes)": the headers of one answer passed the N bytes a request takes.
[[nodiscard]] IoError remote_headers_too_large(std::string_view url, std::uint64_t most);

// InvalidInput "The URL cannot be read: URL (WHY)": an address libcurl
// refuses, or a scheme other than http and https.
[[nodiscard]] IoError remote_bad_url(std::string_view url, std::string_view why);

}  // namespace tavrel
