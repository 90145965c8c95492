// The line index FILE.lfi of a plain file: the line feeds of each block of its
// bytes counted, so that a uniform pick finds its line's block from a line
// number and reads that block alone. Its writer, and its reader as IndexedLines.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "tavrel/file.h"
#include "tavrel/io_error.h"
#include "tavrel/sample.h"

namespace tavrel {

// The least length of a plain file beside which FILE.lfi is looked for: the
// uniform picks of a smaller one make no request (and no open) more than they
// did before there were such indexes, and its probing costs little anyway.
inline constexpr std::uint64_t kTextIndexLeast = std::uint64_t{32} << 20;

// The block a plain file's line index counts by, for a file of `length`
// bytes: 16 KiB, doubled while the blocks would be more than 2^20 (8 MiB of
// counts). Its index is then 40 + 8 ceil(length / block) bytes: 512 KiB a GiB
// (a 2000th of the file) up to 16 GiB, and 8 MiB past that.
[[nodiscard]] std::uint64_t text_index_block(std::uint64_t length);

// The bytes of the line index of `text`, in blocks of text_index_block() or
// of `block` where it is given (a power of two of at least 1 KiB): what
// write_text_line_index() writes for it, held in memory (for tests).
[[nodiscard]] std::string text_line_index_bytes(std::string_view text, std::uint64_t block = 0);

// Reads `file` (`length` bytes) once from the front, a block at a time, and
// writes its line index at `path`, whole or not at all (AtomicFile, its
// errors index_not_written() of "line index"). Fails with the file's error,
// or file_length_changed() where it ends sooner.
[[nodiscard]] std::expected<void, IoError> write_text_line_index(RandomAccessFile& file,
                                                                 std::uint64_t length,
                                                                 const PathChar* path);

// The line numbers of `file` (`length` bytes, read through `file`, which
// outlives them) from its line index `index` (`index_length` bytes, called
// `name` in errors), whose counts are read whole: fails with the index's
// error unless it is a plain file's index made for `length` bytes, in blocks
// no larger than text_index_block(length), with counts that rise by at most a
// block's bytes.
[[nodiscard]] std::expected<std::unique_ptr<IndexedLines>, IoError> open_text_line_numbers(
    RandomAccessFile& index, std::uint64_t index_length, std::string name, RandomAccessFile& file,
    std::uint64_t length);

}  // namespace tavrel
