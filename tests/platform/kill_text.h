// The old and the new content of the kill campaigns: hosts lines, told
// apart by their word and number.
#pragma once

#include <cstddef>
#include <string>

namespace test_support {

inline std::string KillText(const char* word, std::size_t bytes) {
  std::string t;
  t.reserve(bytes + 32);
  for (std::size_t i = 0; t.size() < bytes; ++i) t += std::string(word) + "\t" + std::to_string(i) + ".example #\r\n";
  t.resize(bytes);
  return t;
}

}  // namespace test_support
