// Code page 936 through glibc's iconv, for systems without an ANSI code page.
#include "text/codepage.h"

#include "platform/memory.h"
#include "platform/posix/posix_util.h"
#include "text/ansi_decode.h"
#include "text/ansi_encode.h"
#include "text/codepage_table.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>

namespace platform {
namespace {

constexpr const char* kCodePage = "CP936";
constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw CodePageUnavailable(from, to, posix::LastError());
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts as much as it can; returns false at input it cannot convert
  // (or that ends in the middle of a character), leaving `in` there.
  bool Run(const char*& in, std::size_t& inLeft, char*& out, std::size_t& outLeft) {
    char* src = const_cast<char*>(in);
    const std::size_t rc = iconv(cd_, &src, &inLeft, &out, &outLeft);
    in = src;
    return rc != static_cast<std::size_t>(-1);
  }

 private:
  iconv_t cd_;
};

// Code page 936 as a table, made on first use from iconv's answer for each
// byte and each pair of bytes.
const ansi::DecodeTable& Cp936Table() {
  static const ansi::DecodeTable table = [] {
    Converter cv(kUtf16, kCodePage);
    return ansi::DecodeTable([&cv](const char* in, int len, char16_t* out) {
      std::size_t inLeft = static_cast<std::size_t>(len);
      char* dst = reinterpret_cast<char*>(out);
      std::size_t outLeft = 2 * sizeof(char16_t);
      if (!cv.Run(in, inLeft, dst, outLeft) || inLeft != 0) return 0;
      return static_cast<int>((2 * sizeof(char16_t) - outLeft) / sizeof(char16_t));
    });
  }();
  return table;
}

// The encoding side, learnt a character at a time from iconv.
ansi::EncodeTable& Cp936Encoder() {
  static ansi::EncodeTable table([cv = std::make_shared<Converter>(kCodePage, kUtf16)](const char16_t* in, int units,
                                                                                       char* out) {
    const char* src = reinterpret_cast<const char*>(in);
    std::size_t inLeft = static_cast<std::size_t>(units) * sizeof(char16_t);
    char* dst = out;
    std::size_t outLeft = 4;
    if (!cv->Run(src, inLeft, dst, outLeft) || inLeft != 0) return 0;
    return static_cast<int>(4 - outLeft);
  });
  return table;
}

using Table = const ansi::DecodeTable& (*)();

}  // namespace

const ansi::DecodeTable& AnsiDecodeTable() { return Cp936Table(); }

unsigned AnsiCodePage() { return 936; }

bool AnsiBytesStandForText() { return Cp936Table().Transparent(); }

std::u16string AnsiToUnicode(std::string_view bytes) { return ansi::DecodeAnsi(bytes, &Cp936Table); }

struct AnsiDecoder::State {
  State(std::size_t bytes, std::u16string into) : decoder(bytes, &Cp936Table, std::move(into)) {}
  ansi::Decoder<Table> decoder;
};

AnsiDecoder::AnsiDecoder(std::size_t bytes, std::u16string into)
    : state_(std::make_unique<State>(bytes, std::move(into))) {}
AnsiDecoder::~AnsiDecoder() = default;
void AnsiDecoder::Feed(std::string_view piece) { state_->decoder.Feed(piece); }
std::u16string AnsiDecoder::Finish() { return state_->decoder.Finish(); }

AnsiText UnicodeToAnsi(std::u16string_view t, std::string_view suffix) {
  return ansi::EncodeAnsi(t, suffix, Cp936Encoder());
}

AnsiInPlace UnicodeToAnsiInPlace(std::u16string& text, std::string_view suffix) {
  return ansi::EncodeAnsiInPlace(text, suffix, Cp936Encoder());
}

bool Utf8ToAnsiPieces(std::string_view utf8, std::string_view suffix, const AnsiSink& piece) {
  return ansi::EncodeUtf8Pieces(utf8, suffix, Cp936Encoder(), piece);
}

std::size_t UnicodeToAnsiPieces(std::u16string_view text, std::string_view suffix, const AnsiPiece& piece) {
  return ansi::EncodePieces(text, suffix, Cp936Encoder(), piece);
}

}  // namespace platform
