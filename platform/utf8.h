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
std::u16string FromUtf8(std::string_view bytes);

}  // namespace platform
