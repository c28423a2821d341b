// The store at work while another program writes the hosts file: a second
// process appends its own lines, a line every 1 to 10 ms, and the store
// adds, writes all and removes in a loop until that program is done; then
// every one of its lines is looked for, once, in the file. Not a test: a run
// whose figures are reported (lines lost, commands, failures).
//
//   other_writer MODE [LINES] [FILE_LINES]
//
// The files go in a folder made in TMPDIR (/tmp where it is not set): a
// tmpfs there shows what remains where a file system cannot cut a file's
// front.
// MODE: append   the other program opens the file, appends a line, closes it
//       open     it keeps one descriptor open for all its lines
//       rename   it writes the file with its line added to a file of its own
//                and renames that over the hosts file
//       in-place as append, on a file with a second name, which the store
//                rewrites in place
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "platform/file.h"
#include "platform/name_cache.h"
#include "text/utf8.h"
#include "store/clsHosts.h"

namespace {

namespace fs = std::filesystem;

class NoNameCache final : public platform::NameCache {
 public:
  platform::Status Flush() override { return platform::Done{}; }
};

class ComSpecIn final : public platform::Environment {
 public:
  explicit ComSpecIn(std::u16string comspec) : comspec_(std::move(comspec)) {}
  std::u16string Get(std::u16string_view name) const override {
    return name == u"ComSpec" ? comspec_ : std::u16string();
  }

 private:
  std::u16string comspec_;
};

std::string Line(int i) { return "0.0.0.0 other" + std::to_string(i) + ".example\r\n"; }

std::string ReadAll(const fs::path& p) {
  std::string bytes;
  if (std::FILE* f = std::fopen(p.c_str(), "rb")) {
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
  }
  return bytes;
}

bool WriteAll(int fd, const std::string& bytes) {
  return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// The other program: `lines` lines, each once, whatever it takes.
[[noreturn]] void OtherProgram(const std::string& mode, const fs::path& hosts, int lines) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> pause(1000, 10000);
  int kept = mode == "open" ? ::open(hosts.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC) : -1;
  if (mode == "open" && kept < 0) std::_Exit(2);
  for (int i = 0; i < lines; ++i) {
    const std::string line = Line(i);
    if (mode == "open") {
      if (!WriteAll(kept, line)) std::_Exit(3);
    } else if (mode == "rename") {
      const fs::path mine = hosts.parent_path() / ".hosts.other";
      const std::string bytes = ReadAll(hosts) + line;
      const int fd = ::open(mine.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || !WriteAll(fd, bytes) || ::fsync(fd) != 0 || ::close(fd) != 0) std::_Exit(4);
      if (::rename(mine.c_str(), hosts.c_str()) != 0) std::_Exit(5);
    } else {
      for (;;) {
        const int fd = ::open(hosts.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0) {
          const bool ok = WriteAll(fd, line);
          ::close(fd);
          if (ok) break;
        }
        std::this_thread::yield();
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
  }
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "append";
  const int lines = argc > 2 ? std::atoi(argv[2]) : 10000;
  const int fileLines = argc > 3 ? std::atoi(argv[3]) : 20000;
  if (mode != "append" && mode != "open" && mode != "rename" && mode != "in-place") {
    std::fprintf(stderr, "usage: other_writer append|open|rename|in-place [LINES] [FILE_LINES]\n");
    return 2;
  }
  const char* temp = std::getenv("TMPDIR");
  std::string folder = std::string(temp && *temp ? temp : "/tmp") + "/quelbrin-other-writer-XXXXXX";
  if (!::mkdtemp(folder.data())) return 1;
  const fs::path base(folder), hosts = base / "drivers" / "etc" / "hosts";
  fs::create_directories(hosts.parent_path());
  fs::create_directories(base / "data");
  // Before any thread: the records and copies go to a data folder of the run's own.
  ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
  std::string start = "127.0.0.1\tlocalhost #\r\n";
  for (int i = 0; i < fileLines; ++i) start += "0.0.0.0 listed" + std::to_string(i) + ".example\r\n";
  {
    const int fd = ::open(hosts.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || !WriteAll(fd, start)) return 1;
    ::close(fd);
  }
  if (mode == "in-place") fs::create_hard_link(hosts, base / "hosts.second");

  NoNameCache names;
  const ComSpecIn environment(platform::FromUtf8(base.string()) + u"\\cmd.exe");
  clsHosts store(platform::SystemFiles(), names, environment);
  if (!store.Creation().ok()) return 1;

  const pid_t other = ::fork();
  if (other == 0) OtherProgram(mode == "in-place" ? "append" : mode, hosts, lines);
  std::map<int, int> failed;
  int commands = 0, status = 0;
  const auto started = std::chrono::steady_clock::now();
  for (int k = 0;; ++k) {
    if (::waitpid(other, &status, WNOHANG) == other) break;
    const std::u16string host = u"blocked" + platform::FromUtf8(std::to_string(k % 10)) + u".example";
    HostsStatus done = platform::Done{};
    switch (k % 3) {
      case 0:
        done = store.AddHost(host);
        break;
      case 1: {
        const auto text = store.HostContent();
        if (!text) {
          done = text.error();
          break;
        }
        done = store.SetHostContent(text.value());
        break;
      }
      default:
        done = store.RemoveHost(host);
    }
    ++commands;
    if (!done) ++failed[static_cast<int>(done.error().kind)];
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const std::string after = ReadAll(hosts);
  int lost = 0, twice = 0;
  std::string ranges;  // of the lines lost, the first few
  for (int i = 0; i < lines; ++i) {
    const std::string line = Line(i);
    const std::size_t at = after.find(line);
    if (at == std::string::npos) {
      if ((i == 0 || after.find(Line(i - 1)) != std::string::npos) && ranges.size() < 200)
        ranges += " " + std::to_string(i);
      ++lost;
    } else if (after.find(line, at + 1) != std::string::npos) {
      ++twice;
    }
  }
  if (!ranges.empty()) std::printf("lost from:%s\n", ranges.c_str());
  std::printf("%s: %d of %d lines of the other program lost, %d twice; %d commands in %.1f s; other exit %d;"
              " failed:",
              mode.c_str(), lost, lines, twice, commands, seconds, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  for (const auto& [kind, n] : failed) std::printf(" kind %d: %d", kind, n);
  std::printf("\n");
  fs::remove_all(base);
  return lost == 0 ? 0 : 1;
}
