// Stands in for the name-cache daemons: listens on each Unix socket named on
// its command line, says "ready" once it does, and closes every connection
// at once (the C library asks nscd's socket for every user and host it looks
// up, and then reads the files itself), until it is killed.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char* argv[]) {
  std::vector<pollfd> sockets;
  for (int i = 1; i < argc; ++i) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(argv[i]) >= sizeof address.sun_path) return 2;
    std::strcpy(address.sun_path, argv[i]);
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 8) != 0) {
      std::perror(argv[i]);
      return 1;
    }
    sockets.push_back({s, POLLIN, 0});
  }
  std::puts("ready");
  std::fflush(stdout);
  for (;;) {
    if (::poll(sockets.data(), sockets.size(), -1) < 0) continue;
    for (pollfd& p : sockets)
      if (p.revents & POLLIN)
        if (const int c = ::accept(p.fd, nullptr, nullptr); c >= 0) ::close(c);
  }
}
