// Another program's change at a chosen moment of a write
// (platform/file_system.h): run once, at the first time the write reaches
// that moment, for as long as the object lives.
#pragma once

#include <functional>
#include <utility>

#include "platform/file_system.h"

namespace test_support {

class AtMoment {
 public:
  AtMoment(platform::sys::Moment moment, std::function<void()> change) {
    platform::sys::SetMomentHook([this, moment, change = std::move(change)](platform::sys::Moment at) {
      if (done_ || at != moment) return;
      done_ = true;
      change();
    });
  }
  ~AtMoment() { platform::sys::SetMomentHook(nullptr); }
  AtMoment(const AtMoment&) = delete;
  AtMoment& operator=(const AtMoment&) = delete;
  // Whether the write reached the moment.
  bool done() const { return done_; }

 private:
  bool done_ = false;
};

}  // namespace test_support
