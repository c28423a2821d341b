// The decoding of the About dialog's identity texts.
#pragma once

#include <string>

namespace ui {

// Removes every "%" from `T` (the caller's text keeps that stripped form),
// reads what is left as pairs of hexadecimal digits giving bytes in the ANSI
// code page, and returns their text. Of L digits, round(L / 2 - 1) + 1 bytes
// are read, halves rounding to even: with an odd count the last single digit
// becomes a byte of its own or is dropped. Throws std::invalid_argument for a
// text with no digits or with a character that is not a hexadecimal digit,
// saying so in the words of the box that shows it (ui/unexpected.h), UTF-8.
std::u16string DecodeHex(std::u16string& T);

}  // namespace ui
