// A process that writes one file and ends: the child that the Windows kill
// campaign kills part-way. Arguments: the path, a word, a size and the name
// of an event it sets just before it starts to write; the content is
// KillText(word, size).
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/file.h"
#include "tests/platform/kill_text.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 2;
  const std::wstring path = argv[1];
  const std::wstring word = argv[2];
  const std::string text =
      test_support::KillText(std::string(word.begin(), word.end()).c_str(), std::wcstoul(argv[3], nullptr, 10));
  HANDLE started = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[4]);
  if (!started || !SetEvent(started)) return 3;
  return platform::WriteWholeFile(std::u16string(path.begin(), path.end()), text).ok() ? 0 : 1;
}
