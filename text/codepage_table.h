// The system's ANSI code page as a decoding table, for the conversions that
// the code page's files share (text/ansi_utf8.cpp). Each system makes it
// once, from its own converter.
#pragma once

#include "text/ansi_decode.h"

namespace platform {

const ansi::DecodeTable& AnsiDecodeTable();

}  // namespace platform
