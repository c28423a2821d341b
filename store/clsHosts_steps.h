// What the store's commands and its tidy-up at creation (clsHosts.cpp,
// clsHosts_tidy.cpp) share.
#pragma once

#include "store/clsHosts.h"

namespace store_steps {

// Gives a string's memory back (assigning an empty string keeps it).
template <typename S>
void Release(S& s) {
  S().swap(s);
}

// Whether a failed write found the file changed by another program since
// it was read.
inline bool Overtaken(const HostsFailure& f) {
  return f.kind == HostsFailure::Kind::Write && f.error.refusal.kind == platform::Refusal::Kind::Overtaken;
}

// Runs `attempt` once more where another program changed the file between
// its read and its write, up to `tries` times in all.
template <typename Attempt>
HostsStatus Retried(int tries, const Attempt& attempt) {
  for (int tried = 1;; ++tried) {
    HostsStatus done = attempt();
    if (done || !Overtaken(done.error())) return done;
    if (tried >= tries) {
      HostsFailure f = done.error();
      f.tries = tried;
      return f;
    }
  }
}

}  // namespace store_steps
