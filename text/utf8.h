// UTF-8 to and from UTF-16, keeping every byte: a byte that is not part of a
// valid UTF-8 sequence becomes one of the lone surrogates U+DC80..U+DCFF (the
// same escape form the code-page conversion uses) and is written back as that
// byte. Where writing escaped bytes back raw would let them read as a valid
// UTF-8 sequence, the escape is written in its three-byte surrogate form
// instead, which reads back as the same escape.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string ToUtf8(std::u16string_view text);
// The text is made in the memory of `into`, whatever it holds, where that
// has room.
std::u16string FromUtf8(std::string_view bytes, std::u16string into = {});

// The UTF-8 of text[from, to) as ToUtf8(text) has it there: an escape's form
// depends on the escapes after it, which may lie beyond `to`. `from` and `to`
// must not split a surrogate pair. The second form makes it in `out`'s
// memory, whatever `out` held: a text converted a piece at a time then needs
// no fresh memory for every piece.
std::string ToUtf8(std::u16string_view text, std::size_t from, std::size_t to);
void ToUtf8(std::u16string_view text, std::size_t from, std::size_t to, std::string& out);

// At least as many bytes as ToUtf8(text) makes: three a unit beyond ASCII.
std::size_t Utf8SizeAtMost(std::u16string_view text);

// The bytes ToUtf8(text) makes of the character that starts at text[i] (a
// surrogate pair, an escape or any other unit): writes at most four into
// `out`, returns how many, and sets `units` to how many units it took.
std::size_t Utf8At(std::u16string_view text, std::size_t i, char* out, std::size_t& units);

}  // namespace platform
