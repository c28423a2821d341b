#include "bench/make_hosts.h"

#include <cstdint>
#include <random>

namespace bench {
namespace {

const char* const kWords[] = {"ads", "track", "pixel", "stat", "metrics", "banner", "click", "promo", "cdn", "log",
                              "beacon", "analytics", "count", "media", "static", "img", "api", "sync", "push", "tag"};
const char* const kDomains[] = {"example.com", "example.net", "example.org", "adserver.example", "tracker.example",
                                "popup.example", "telemetry.example", "survey.example"};
// Chinese comments, already in code page 936: "广告服务器", "统计代码",
// "弹窗广告", "恶意网站".
const char* const kChinese[] = {"\xB9\xE3\xB8\xE6\xB7\xFE\xCE\xF1\xC6\xF7", "\xCD\xB3\xBC\xC6\xB4\xFA\xC2\xEB",
                                "\xB5\xAF\xB4\xB0\xB9\xE3\xB8\xE6", "\xB6\xF1\xD2\xE2\xCD\xF8\xD5\xBE"};

template <typename T, std::size_t N>
const T& Pick(std::mt19937& rng, const T (&items)[N]) {
  return items[rng() % N];
}

std::string Name(std::mt19937& rng) {
  std::string n = Pick(rng, kWords);
  n += std::to_string(rng() % 100000);
  n += '.';
  n += Pick(rng, kWords);
  n += '.';
  n += Pick(rng, kDomains);
  return n;
}

}  // namespace

std::string MakeHosts(std::size_t lines) {
  std::mt19937 rng(20081105);
  std::string out;
  out.reserve(lines * 40);
  const char* const header[] = {
      "# Blocklist hosts file     generated for benchmarks",
      "#",
      "#    Lines below send unwanted hosts to     this machine.",
      "127.0.0.1       localhost",
      "::1             localhost",
      "",
  };
  std::size_t n = 0;
  for (const char* h : header) {
    if (n++ == lines) return out;
    out += h;
    out += "\r\n";
  }
  for (; n < lines; ++n) {
    const unsigned roll = rng() % 100;
    if (roll < 70) {
      out += "0.0.0.0 " + Name(rng);
    } else if (roll < 85) {
      out += "127.0.0.1 " + Name(rng);
    } else if (roll < 90) {
      out += "127.0.0.1" + std::string(2 + rng() % 8, ' ') + Name(rng);
    } else if (roll < 95) {
      out += "#  " + std::string(Pick(rng, kWords)) + std::string(1 + rng() % 7, ' ') + Pick(rng, kDomains);
    } else if (roll < 98) {
      out += "# " + std::string(Pick(rng, kChinese)) + "    " + Name(rng);
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace bench
