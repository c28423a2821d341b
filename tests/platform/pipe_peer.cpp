// Stands in for the elevated helper when the pipe's tests start it: takes
// its command line as the helper does, connects to the window, says it is
// there with one byte, 'r', and then does what each one-byte command from the
// window says:
//   'e' <4-byte length> <bytes>: sends the length and the bytes back;
//   'h': sends "abc" and ends, in the middle of what the window reads.
// It ends with 0 where the window closes its end between commands; with the
// error's code where it could not connect; with 1 on anything else. A copy
// whose name holds "ends-early" ends with 3 before it connects; one whose
// name holds "silent" connects and never sends a byte.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/helper_channel.h"

namespace {

bool NameHolds(const wchar_t* part) {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return n > 0 && n < MAX_PATH && std::wstring(self, n).find(part) != std::wstring::npos;
}

}  // namespace

int main() {
  if (NameHolds(L"ends-early")) return 3;
  auto connected = platform::ConnectToWindow();
  if (!connected) {
    std::fprintf(stderr, "%s\n", connected.error().reason.c_str());
    return connected.error().code;
  }
  platform::ByteChannel& channel = *connected.value();
  if (!NameHolds(L"silent") && !channel.WriteAll(std::as_bytes(std::span("r", 1)))) return 1;
  for (;;) {
    std::byte command{};
    if (!channel.ReadExactly({&command, 1})) return 0;
    if (command == std::byte{'e'}) {
      std::uint32_t size = 0;
      if (!channel.ReadExactly(std::as_writable_bytes(std::span(&size, 1)))) return 1;
      std::vector<std::byte> bytes(size);
      if (!channel.ReadExactly(bytes)) return 1;
      if (!channel.WriteAll(std::as_bytes(std::span(&size, 1))) || !channel.WriteAll(bytes)) return 1;
    } else if (command == std::byte{'h'}) {
      const char part[] = "abc";
      return channel.WriteAll(std::as_bytes(std::span(part, 3))) ? 0 : 1;
    } else {
      return 1;
    }
  }
}
