// Conversion between the system's ANSI code page and Unicode.
//
// Windows uses the code page of its installation (GetACP); a system without
// one (Linux) uses code page 936 as Windows defines it.
//
// Decoding never loses a byte: a byte that is not valid in the code page
// becomes one of the lone surrogates U+DC80..U+DCFF, and encoding turns such a
// surrogate back into that byte. Encoding never guesses: a character the code
// page cannot represent stops it.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// Thrown by the conversions below where the system has no converter between
// the code page and Unicode at all (POSIX: iconv cannot open one), with the
// system's reason.
class CodePageUnavailable : public std::exception {
 public:
  CodePageUnavailable(std::string from, std::string to, Error error)
      : from(std::move(from)), to(std::move(to)), error(std::move(error)) {}
  const char* what() const noexcept override { return error.reason.c_str(); }

  std::string from, to;  // the encodings, as the system names them
  Error error;
};

// The code page the conversions below use.
unsigned AnsiCodePage();

std::u16string AnsiToUnicode(std::string_view bytes);

struct AnsiText {
  std::string bytes;
  std::size_t bad = std::u16string::npos;  // index of the first character that has no form in the code page
  bool ok() const { return bad == std::u16string::npos; }
};

// The text in the code page, followed by `suffix` (ASCII), in one buffer.
AnsiText UnicodeToAnsi(std::u16string_view text, std::string_view suffix = {});

// Decodes bytes that come a piece at a time (a file read in parts): Finish
// returns the same text as AnsiToUnicode of all the pieces joined. A pair of
// bytes may be cut between two pieces.
class AnsiDecoder {
 public:
  // `bytes`: how many bytes are to come, as far as known. The text is made
  // in the memory of `into`, whatever it holds, where that has room: a text
  // done with can lend its memory, already in use, to the next.
  explicit AnsiDecoder(std::size_t bytes, std::u16string into = {});
  ~AnsiDecoder();
  AnsiDecoder(const AnsiDecoder&) = delete;
  AnsiDecoder& operator=(const AnsiDecoder&) = delete;
  void Feed(std::string_view piece);
  std::u16string Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The UTF-8 of the text that bytes in the code page stand for, as
// ToUtf8(AnsiToUnicode(all the bytes)) makes it, from bytes that come a piece
// at a time, cut anywhere: a large file's text reaches a view without the
// whole of it, as text or as UTF-8, in memory. The UTF-8 is handed to the
// sink a piece at a time, each valid only during the call, of about
// kUtf8Piece bytes; without a sink it is only counted. Finish hands on the
// rest and returns how many bytes were made in all.
class AnsiToUtf8 {
 public:
  using Sink = std::function<void(std::string_view)>;
  static constexpr std::size_t kUtf8Piece = std::size_t(1) << 20;
  explicit AnsiToUtf8(Sink sink = {});
  ~AnsiToUtf8();
  AnsiToUtf8(const AnsiToUtf8&) = delete;
  AnsiToUtf8& operator=(const AnsiToUtf8&) = delete;
  void Feed(std::string_view piece);
  std::size_t Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Encodes `text` in its own memory, followed by `suffix` (ASCII): a large
// text needs no second buffer. `bytes` then shows the result, in the text's
// memory, and the text itself is gone. Where a character has no form in the
// code page, `bad` names it, nothing is encoded and the text is as it was.
struct AnsiInPlace {
  std::string_view bytes;
  std::size_t bad = std::u16string::npos;
  bool ok() const { return bad == std::u16string::npos; }
};
AnsiInPlace UnicodeToAnsiInPlace(std::u16string& text, std::string_view suffix);

// The same bytes a piece at a time, for what only looks at them, the text
// left as it is: each piece is valid only during the call. Returns the index
// of the first character without a form, after which nothing more is handed
// on, or npos.
using AnsiPiece = std::function<void(std::string_view)>;
std::size_t UnicodeToAnsiPieces(std::u16string_view text, std::string_view suffix, const AnsiPiece& piece);

// The bytes of UnicodeToAnsi(FromUtf8(utf8), suffix), made without the text,
// for a text that is at hand in UTF-8 only: a piece at a time, each valid
// only during the call, until `piece` returns false, ASCII handed on from
// `utf8` itself. False where a
// character has no form (after which nothing more is handed on), or where
// the code page cannot be reached that way (before anything is).
using AnsiSink = std::function<bool(std::string_view)>;
bool Utf8ToAnsiPieces(std::string_view utf8, std::string_view suffix, const AnsiSink& piece);

// Whether the file's bytes may stand for its text where only ASCII text that
// starts with a character below '@' is sought, taken out or added (as block
// entries are): every byte sequence decodes to a text that encodes back to
// exactly those bytes, and such ASCII text stands in the bytes exactly where
// it stands in the text.
bool AnsiBytesStandForText();

// The escape form of a byte that is not valid in the code page.
constexpr char16_t EscapeOf(unsigned char byte) { return char16_t(0xDC00 + byte); }
constexpr bool IsEscape(char16_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

}  // namespace platform
