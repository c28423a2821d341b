// Measures what each kind of byte costs against ASCII, valid in the code
// page or not: about 100 MB of each kind, decoded alone (AnsiToUnicode) and
// taken through the store's start-up (recover, read, decode, tidy-up,
// encode, write, then read and decode again for the box). Prints medians
// and the ratio to ASCII, and fails if a ratio passes the limit (--limit,
// 3), where there are at least three runs to take the median of (--runs,
// 5): a single run on a busy machine says too little to fail on.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "text/codepage.h"
#include "platform/memory.h"
#include "store/clsHosts.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kSize = 100u << 20;

// Hosts lines, ASCII only.
std::string Ascii() {
  std::string s;
  s.reserve(kSize + 64);
  for (std::size_t i = 0; s.size() < kSize; ++i) s += "0.0.0.0\tad" + std::to_string(i) + ".example.com #\r\n";
  s.resize(kSize);
  return s;
}

// Lines of Chinese text in code page 936 ("中文注释"), all valid.
std::string Chinese() {
  std::string s;
  s.reserve(kSize + 64);
  while (s.size() < kSize) s += "# \xD6\xD0\xCE\xC4\xD7\xA2\xCA\xCD\xD6\xD0\xCE\xC4\xD7\xA2\xCA\xCD\r\n";
  s.resize(kSize);
  return s;
}

// A lead byte followed by a byte no character takes as its second: every
// lead byte is invalid, every second byte is ASCII.
std::string BrokenPairs() {
  std::string s;
  s.reserve(kSize);
  while (s.size() < kSize) s += "\x81\x7F";
  return s;
}

struct Input {
  const char* name;
  std::string bytes;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Time(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Writes the file and waits until it is on the disk: where the start-up
// only reads it, its bytes are otherwise written back while the next kind
// is measured, and its decoding paid for them.
void WriteAll(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const int fd = open(p.c_str(), O_RDONLY);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// Touches, and gives back, as much memory as a decoding takes, just before
// it is timed. In a virtual machine the memory a process frees may be given
// back to the host, whose next first touch of it then costs many times what
// the decoding does: it fell on whichever kind came after the start-up that
// freed most, not on the bytes' kind.
void WarmMemory() {
  std::u16string warm;
  platform::ReserveLarge(warm, kSize + (kSize >> 2));
  warm.resize(kSize + (kSize >> 2), u'x');
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  double limit = 3.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--limit")) limit = std::atof(argv[i + 1]);
  }
  // The store works on a file of the benchmark's own, and keeps any record
  // of its own in a folder of the benchmark's own.
  const fs::path work = fs::temp_directory_path() / ("quelbrin-decode-bench-" + std::to_string(getpid()));
  setenv("ComSpec", (work.string() + "\\cmd.exe").c_str(), 1);
  setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
  const fs::path hosts = work / "drivers" / "etc" / "hosts";

  std::vector<Input> inputs;
  inputs.push_back({"ASCII", Ascii()});
  inputs.push_back({"valid Chinese (GBK)", Chinese()});
  inputs.push_back({"byte 0xFF", std::string(kSize, '\xFF')});
  inputs.push_back({"lead byte + bad second byte", BrokenPairs()});

  // Each run takes every kind in turn, so that a machine that speeds up or
  // slows down during the benchmark moves every kind's figures alike rather
  // than the ratios of the kinds it happened to be measuring.
  std::vector<std::vector<double>> decode(inputs.size()), start(inputs.size());
  for (int r = 0; r < runs; ++r) {
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      const Input& in = inputs[k];
      std::size_t units = 0;
      WarmMemory();
      decode[k].push_back(Time([&] { units = platform::AnsiToUnicode(in.bytes).size(); }));
      if (units == 0) return 1;
      WriteAll(hosts, in.bytes);
      WarmMemory();
      start[k].push_back(Time([&] {
        clsHosts store;
        if (!store.Creation() || !store.HostContent()) std::exit(1);
      }));
    }
  }

  std::printf("%-30s %12s %8s %14s %8s\n", "100 MiB of", "decode", "x ASCII", "store start-up", "x ASCII");
  const double asciiDecode = Median(decode[0]), asciiStart = Median(start[0]);
  bool within = true;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const double d = Median(decode[k]), s = Median(start[k]);
    if (d / asciiDecode > limit || s / asciiStart > limit) within = false;
    std::printf("%-30s %9.0f ms %7.2fx %11.0f ms %7.2fx\n", inputs[k].name, d * 1000, d / asciiDecode, s * 1000,
                s / asciiStart);
  }
  fs::remove_all(work);
  if (runs < 3) {
    std::printf("every kind against ASCII: not checked against the limit of %.1fx with %d run(s)\n", limit, runs);
    return 0;
  }
  std::printf("every kind against ASCII: %s the limit of %.1fx\n", within ? "within" : "OVER", limit);
  return within ? 0 : 1;
}
