// Another program's change at a chosen moment of a write
// (platform/file_system.h): run once, at the first time the write reaches
// that moment, for as long as the object lives; a second change may follow
// at a later moment of the same write.
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "platform/file_system.h"

namespace test_support {

class AtMoment {
 public:
  AtMoment(platform::sys::Moment moment, std::function<void()> change,
           std::optional<platform::sys::Moment> then = std::nullopt, std::function<void()> thenChange = {}) {
    platform::sys::SetMomentHook([this, moment, change = std::move(change), then,
                                  thenChange = std::move(thenChange)](platform::sys::Moment at) {
      if (!done_ && at == moment) {
        done_ = true;
        change();
      } else if (done_ && !thenDone_ && then && at == *then) {
        thenDone_ = true;
        thenChange();
      }
    });
  }
  ~AtMoment() { platform::sys::SetMomentHook(nullptr); }
  AtMoment(const AtMoment&) = delete;
  AtMoment& operator=(const AtMoment&) = delete;
  // Whether the write reached the moment, and the later one where there is one.
  bool done() const { return done_; }
  bool thenDone() const { return thenDone_; }

 private:
  bool done_ = false;
  bool thenDone_ = false;
};

}  // namespace test_support
