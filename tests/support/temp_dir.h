// A temporary folder for one test, removed with everything in it afterwards,
// the few file helpers the tests share, and the user's data folder of the
// test program's own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files/rewrite_journal.h"

namespace test_support {

namespace fs = std::filesystem;

inline std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string bytes;
  char buf[1 << 16];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) bytes.append(buf, static_cast<std::size_t>(in.gcount()));
  return bytes;
}

inline void WriteBytes(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Removes `p` and everything in it, folders without rights to enter or
// change them included.
inline void RemoveTree(const fs::path& p) {
  std::error_code ec;
  fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(p, ec);
}

// Removes everything in the folder `p`, which stays.
inline void EmptyFolder(const fs::path& p) {
  std::error_code ec;
  std::vector<fs::path> entries;
  for (const fs::directory_entry& e : fs::directory_iterator(p, ec)) entries.push_back(e.path());
  for (const fs::path& entry : entries) RemoveTree(entry);
}

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
      fs::path p = fs::temp_directory_path() / ("quelbrin-test-" + std::to_string(rd()));
      std::error_code ec;
      if (fs::create_directory(p, ec)) {
        path_ = p;
        return;
      }
    }
    throw std::runtime_error("no temporary folder");
  }
  ~TempDir() { RemoveTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& rel) const { return path_ / rel; }

  // The hosts file that the store finds when ComSpec names cmd.exe here.
  fs::path HostsFile() const { return path_ / "drivers" / "etc" / "hosts"; }
  // ComSpec as Windows spells it: the folder, a backslash, cmd.exe.
  std::string ComSpec() const { return path_.string() + "\\cmd.exe"; }
  std::u16string ComSpecText() const { return path_.u16string() + u"\\cmd.exe"; }

 private:
  fs::path path_;
};

// The base of the user's data folder that the whole test program keeps to,
// in a temporary folder, so that no test reaches the real user's. Its
// variable is set once, before main and so before any thread starts
// (tests/support/own_data_home.cpp).
const fs::path& OwnDataBase();

// The user's data folder, empty for the life of the object: the test
// program's own, emptied before and after, so that nothing one test leaves
// there reaches the next.
class DataHome {
 public:
  DataHome() { Empty(); }
  ~DataHome() { Empty(); }
  DataHome(const DataHome&) = delete;
  DataHome& operator=(const DataHome&) = delete;

  const fs::path& base() const { return OwnDataBase(); }
  // The folder Quelbrin keeps its own data in.
  fs::path folder() const {
#ifdef _WIN32
    return base() / "Quelbrin";
#else
    return base() / "quelbrin";
#endif
  }
#ifndef _WIN32
  // Where a copy of the file `hosts` lies in it: hosts-<digits>.quelbrin-
  // original for the suffix ".quelbrin-original", the digits standing for
  // the file's path without links.
  fs::path CopyOf(const fs::path& hosts, const std::string& suffix) const {
    return folder() /
           (hosts.filename().string() + "-" + platform::journal::DigitsFor(fs::canonical(hosts).string()) + suffix);
  }
#endif

 private:
  void Empty() const { EmptyFolder(base()); }
};

}  // namespace test_support
