// The process's environment in the tests. Changing it races every reader in
// another thread (glibc's setenv against getenv, which can crash), so on
// POSIX it is changed only where no other thread runs (SetEnv checks):
// before main, in a child made by fork, or in a test of code that reads or
// sets the process's own environment by its nature, while the test's
// process runs it alone. Everything else hands the code under test an
// Environment of its own. Windows serializes the process's environment
// itself (the variables are read and set under the process's lock), and
// GoogleTest keeps a thread of its own there once a test has used
// SCOPED_TRACE, so no count of threads is kept there.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"

#ifndef _WIN32
#include <dirent.h>
#endif

namespace test_support {

#ifndef _WIN32
// How many threads this process runs, the calling one included; 0 when that
// cannot be told.
inline int ThreadsOfThisProcess() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return 0;
  int threads = 0;
  while (const dirent* e = ::readdir(tasks)) threads += e->d_name[0] != '.';
  ::closedir(tasks);
  return threads;
}
#endif

// Ends the test program where another thread runs: a change made then is a
// crash waiting to happen, whether or not this run hits it.
inline void RequireOneThread(const char* name) {
#ifndef _WIN32
  const int threads = ThreadsOfThisProcess();
  if (threads <= 1) return;
  std::fprintf(stderr, "test_support: %s changed while %d threads run\n", name, threads);
  std::fflush(stderr);
  std::abort();
#else
  (void)name;
#endif
}

inline void SetEnv(const char* name, const std::string& value) {
  RequireOneThread(name);
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}

inline void UnsetEnv(const char* name) {
  RequireOneThread(name);
#ifdef _WIN32
  _putenv_s(name, "");
#else
  ::unsetenv(name);
#endif
}

// A variable of the process's environment set (or, for nothing, unset) for
// the life of the object, then put back as it was; both checked as SetEnv
// is. Only for code that reads the process's own environment by its nature
// (the start-up, what the helper programs are handed); the rest takes an
// Environment.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* was = std::getenv(name)) was_ = was;
    Set(value);
  }
  ~ScopedEnv() { Set(was_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Set(const std::optional<std::string>& value) const {
    if (value)
      SetEnv(name_, *value);
    else
      UnsetEnv(name_);
  }

  const char* name_;
  std::optional<std::string> was_;
};

// An environment of the test's own: only the variables it is given are set.
class FakeEnvironment : public platform::Environment {
 public:
  FakeEnvironment() = default;
  // With ComSpec alone: the store finds the hosts file in its folder.
  explicit FakeEnvironment(std::u16string comspec) { values[u"ComSpec"] = std::move(comspec); }

  std::u16string Get(std::u16string_view name) const override {
    const auto it = values.find(name);
    return it == values.end() ? std::u16string() : it->second;
  }

  std::map<std::u16string, std::u16string, std::less<>> values;
};

}  // namespace test_support
