// UTF-8 decoding by the Unicode standard's table of well-formed byte sequences:
// the one decoder behind the reader's text check and the error quoting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::text {

// How the sequence at the front of some bytes turned out.
enum class Utf8Status : std::uint8_t {
  kValid,       // a complete, well-formed sequence
  kInvalid,     // a byte that does not fit where it stands
  kIncomplete,  // the bytes end inside a sequence whose present bytes all fit
};

// One step of decoding. For kValid, `code_point` is the decoded character and
// `length` its byte count (1 to 4). For kInvalid, `length` is the count of bytes
// that form the ill-formed prefix (1, 2 or 3) and `code_point` is 0. For
// kIncomplete, `length` is the count of bytes present (1 to 3).
struct Utf8Step {
  Utf8Status status;
  std::uint8_t length;
  char32_t code_point;
};

// Decodes the sequence that starts at `bytes[0]`. `bytes` must not be empty.
// Never reads past `bytes.size()`.
Utf8Step decode_utf8(std::string_view bytes);

// The first ill-formed sequence of a text: its start `index` and, for an
// invalid one, `invalid_length` (1, 2 or 3; 0 means the text ends inside it).
struct Utf8Error {
  std::size_t index;
  std::uint8_t invalid_length;

  bool incomplete() const { return invalid_length == 0; }
  friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};

// Appends the UTF-8 form of the code point `cp` (at most U+10FFFF; a
// surrogate is encoded as it is) to `out`.
void append_utf8(std::string& out, char32_t cp);

// Returns the first ill-formed sequence of `bytes`, or nothing when all of it is
// well-formed UTF-8. Uses AVX2 where the processor has it, with the same result
// for every input as the portable check.
[[nodiscard]] std::optional<Utf8Error> find_utf8_error(std::string_view bytes);

// Whether a text may be cut just before `byte` without cutting a sequence: any
// byte but a continuation byte (10xxxxxx) is one no sequence goes on with.
constexpr bool cuts_between_sequences(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
}

// The error find_utf8_error gives a whole text whose first error lies in one
// part of it, from `in_part`, the part's own find_utf8_error (index counted from
// the part's start). The part, `part_size` bytes, begins where the text does
// or at a byte where cuts_between_sequences() holds, and ends where the text
// does (`ends_text`) or just before such a byte; so a text may be checked in
// such parts, in any order, the earliest error being the whole text's.
[[nodiscard]] Utf8Error error_in_text(Utf8Error in_part, std::size_t part_size, bool ends_text);

// find_utf8_error over a text that comes in pieces: each piece is checked when
// it is taken, and a sequence that a piece boundary splits is carried over.
class Utf8PieceCheck {
 public:
  // Checks the next `piece` of the text, after the ones taken before it.
  void take(std::string_view piece);
  // What find_utf8_error returns for all the pieces taken, one after another.
  [[nodiscard]] std::optional<Utf8Error> result() const;

 private:
  std::size_t taken_ = 0;  // the bytes of the pieces taken
  std::optional<Utf8Error> error_;
  // The bytes of the last piece from the start of a sequence it ends inside.
  char carried_[3] = {};
  std::uint8_t carried_size_ = 0;
};

}  // namespace tavrel::text
