// A temporary folder for one test, removed with everything in it afterwards,
// and the few file and environment helpers the tests share.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <system_error>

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

inline void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

inline void UnsetEnv(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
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
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& rel) const { return path_ / rel; }

  // The hosts file that the store finds when ComSpec names cmd.exe here.
  fs::path HostsFile() const { return path_ / "drivers" / "etc" / "hosts"; }
  // ComSpec as Windows spells it: the folder, a backslash, cmd.exe.
  std::string ComSpec() const { return path_.string() + "\\cmd.exe"; }

 private:
  fs::path path_;
};

// An environment variable set for the life of the object, then put back as
// it was.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* was = std::getenv(name)) was_ = was;
    if (value)
      SetEnv(name, *value);
    else
      UnsetEnv(name);
  }
  ~ScopedEnv() {
    if (was_)
      SetEnv(name_, *was_);
    else
      UnsetEnv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> was_;
};

// The variable that names the base of the user's data folder.
#ifdef _WIN32
inline constexpr const char* kDataHomeVariable = "LOCALAPPDATA";
#else
inline constexpr const char* kDataHomeVariable = "XDG_DATA_HOME";
#endif

// A user's data folder of the test's own, so that no test reaches the real
// user's: the base variable points into a temporary folder while it lives.
class DataHome {
 public:
  DataHome() : env_(kDataHomeVariable, base_.path().string()) {}
  const fs::path& base() const { return base_.path(); }
  // The folder Quelbrin keeps its own data in.
  fs::path folder() const {
#ifdef _WIN32
    return base_ / "Quelbrin";
#else
    return base_ / "quelbrin";
#endif
  }

 private:
  TempDir base_;
  ScopedEnv env_;
};

}  // namespace test_support
