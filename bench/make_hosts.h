// Writes a realistic blocklist hosts file of a given number of lines, the
// same bytes for the same count: comments with runs of blanks, "0.0.0.0 name"
// entries, "127.0.0.1" entries written with one blank and with runs of
// blanks, the localhost lines, and comments in Chinese (code page 936).
#pragma once

#include <cstddef>
#include <string>

namespace bench {

std::string MakeHosts(std::size_t lines);

}  // namespace bench
