// The ANSI code page of the Windows installation, through
// MultiByteToWideChar and WideCharToMultiByte.
#include "text/codepage.h"

#include "platform/win32/win32_util.h"
#include "text/ansi_decode.h"
#include "text/ansi_encode.h"
#include "text/codepage_table.h"
#include "text/utf8.h"

#include <cstring>
#include <optional>

namespace platform {
namespace {

// The ANSI code page as a table, made on first use from
// MultiByteToWideChar's answer for each byte and each pair of bytes.
const ansi::DecodeTable& AnsiTable() {
  static const ansi::DecodeTable table([cp = GetACP()](const char* in, int len, char16_t* out) {
    return MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, in, len, reinterpret_cast<wchar_t*>(out), 2);
  });
  return table;
}

// The encoding side, learnt a character at a time from WideCharToMultiByte,
// which must neither use its default character nor a best fit.
ansi::EncodeTable& AnsiEncoder() {
  static ansi::EncodeTable table([cp = GetACP()](const char16_t* in, int units, char* out) {
    BOOL usedDefault = FALSE;
    const int made = WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, reinterpret_cast<const wchar_t*>(in), units, out, 4,
                                         nullptr, &usedDefault);
    return made > 0 && !usedDefault ? made : 0;
  });
  return table;
}

using Table = const ansi::DecodeTable& (*)();

}  // namespace

const ansi::DecodeTable& AnsiDecodeTable() { return AnsiTable(); }

unsigned AnsiCodePage() { return GetACP(); }

// UTF-8's escapes of bytes that are not valid in it need not come back as
// those bytes: no.
bool AnsiBytesStandForText() { return GetACP() != CP_UTF8 && AnsiTable().Transparent(); }

std::u16string AnsiToUnicode(std::string_view bytes) {
  if (GetACP() == CP_UTF8) return FromUtf8(bytes);
  return ansi::DecodeAnsi(bytes, &AnsiTable);
}

// Where the ANSI code page is UTF-8 the bytes are gathered and decoded at the
// end; otherwise they are decoded as they come.
struct AnsiDecoder::State {
  State(std::size_t bytes, std::u16string into) {
    if (GetACP() == CP_UTF8)
      utf8.emplace().reserve(bytes);
    else
      decoder.emplace(bytes, &AnsiTable, std::move(into));
  }
  std::optional<ansi::Decoder<Table>> decoder;
  std::optional<std::string> utf8;
};

AnsiDecoder::AnsiDecoder(std::size_t bytes, std::u16string into)
    : state_(std::make_unique<State>(bytes, std::move(into))) {}
AnsiDecoder::~AnsiDecoder() = default;

void AnsiDecoder::Feed(std::string_view piece) {
  if (state_->utf8)
    state_->utf8->append(piece);
  else
    state_->decoder->Feed(piece);
}

std::u16string AnsiDecoder::Finish() { return state_->utf8 ? FromUtf8(*state_->utf8) : state_->decoder->Finish(); }

AnsiText UnicodeToAnsi(std::u16string_view t, std::string_view suffix) {
  if (GetACP() == CP_UTF8) {
    AnsiText result;
    result.bytes = ToUtf8(t);
    result.bytes += suffix;
    return result;
  }
  return ansi::EncodeAnsi(t, suffix, AnsiEncoder());
}

AnsiInPlace UnicodeToAnsiInPlace(std::u16string& text, std::string_view suffix) {
  if (GetACP() == CP_UTF8) {
    // UTF-8 may take three bytes a unit: made beside, then moved in.
    AnsiInPlace result;
    const std::string bytes = ToUtf8(text) + std::string(suffix);
    text.resize((bytes.size() + 1) / 2);
    std::memcpy(text.data(), bytes.data(), bytes.size());
    result.bytes = std::string_view(reinterpret_cast<const char*>(text.data()), bytes.size());
    return result;
  }
  return ansi::EncodeAnsiInPlace(text, suffix, AnsiEncoder());
}

bool Utf8ToAnsiPieces(std::string_view utf8, std::string_view suffix, const AnsiSink& piece) {
  if (GetACP() == CP_UTF8) return false;  // escapes need their text
  return ansi::EncodeUtf8Pieces(utf8, suffix, AnsiEncoder(), piece);
}

std::size_t UnicodeToAnsiPieces(std::u16string_view text, std::string_view suffix, const AnsiPiece& piece) {
  if (GetACP() == CP_UTF8) {
    piece(ToUtf8(text));
    piece(suffix);
    return std::u16string_view::npos;
  }
  return ansi::EncodePieces(text, suffix, AnsiEncoder(), piece);
}

}  // namespace platform
