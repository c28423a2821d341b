// Recording fakes of the system's name cache and of starting again as
// administrator.
#pragma once

#include <cerrno>
#include <functional>
#include <optional>
#include <vector>

#include "platform/elevate.h"
#include "platform/name_cache.h"

namespace test_support {

class RecordingNameCache : public platform::NameCache {
 public:
  platform::Status Flush() override {
    ++flushes;
    return platform::Done{};
  }
  int flushes = 0;
};

class FakeElevation : public platform::Elevation {
 public:
  bool IsAdministrator() const override { return administrator; }
  platform::ElevationStatus RunAsAdministrator(std::uintptr_t owner) override {
    owners.push_back(owner);
    if (during) during();
    if (failure) return *failure;
    return platform::Done{};
  }
  bool administrator = false;
  std::optional<platform::ElevationFailure> failure;  // nothing: the new instance starts
  std::function<void()> during;  // what the wait holds, on the thread it runs on
  std::vector<std::uintptr_t> owners;
};

}  // namespace test_support
