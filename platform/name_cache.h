// Flushing the system's name-resolution cache, so that the next lookup of a
// name reads the hosts file as it is now.
#pragma once

#include <chrono>

#include "platform/result.h"

namespace platform {

// The longest a flush keeps its caller waiting, everything included.
inline constexpr std::chrono::milliseconds kNameCacheFlushBound{1000};

class NameCache {
 public:
  virtual ~NameCache() = default;
  // Flushes every name cache of the system that is running; where none runs,
  // nothing is done and the result is success. Returns within
  // kNameCacheFlushBound. A failure is for logs and tests only: a flush that
  // is not possible changes nothing else and is never shown to the user.
  virtual Status Flush() = 0;
};

// Windows: DnsFlushResolverCache of dnsapi.dll, loaded from the system folder
// and looked up on the first flush. Linux: systemd-resolved (`resolvectl
// flush-caches`) and nscd's hosts table (`nscd -i hosts`), each only while
// its daemon listens on its socket, the programs taken from /usr/bin,
// /usr/sbin, /bin or /sbin only.
NameCache& SystemNameCache();

}  // namespace platform
