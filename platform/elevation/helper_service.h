// The helper that writes the system's hosts file with administrator rights
// for the window, which always runs as the user who started it: its start-up
// and the loop that serves the window's requests
// (platform/elevation/helper_protocol.h).
//
// The helper trusts nothing that comes over the channel but the new bytes.
// It writes one file, the system's own hosts file, which it finds by itself,
// reached through a secure path only (RequireSecurePaths), and only where it
// is the very file that the window read (its identity) and still holds what
// the window saw (its fingerprint). It writes as the window writes its own
// files (platform/file.h): the copies, the swap or the rewrite in place with
// its journal in the helper's own data folder, the read-back, the flush of the
// name caches.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/elevation/helper_protocol.h"
#include "platform/helper_channel.h"
#include "platform/name_cache.h"
#include "platform/result.h"

namespace platform::helper {

// The system's own hosts file, found without the environment: /etc/hosts;
// on Windows GetSystemDirectoryW() followed by \drivers\etc\hosts.
Result<std::u16string> SystemHostsFile();

// First thing in the helper's main(), while no other thread runs: its own
// minimal environment (PATH of the system folders, and on POSIX HOME from the
// user database for the effective user, so that its data folder is its own;
// nothing of its caller's), on POSIX the umask 022, the current folder the
// root of the system (Windows: the system folder), and the secure-path rule.
// Fails where any of them cannot be had: the helper then serves nothing.
Status ConfineHelper();

// Says it is ready, then answers each request on `channel` with one reply,
// writing only `hosts`, until the channel closes (EPIPE; ERROR_BROKEN_PIPE)
// or brings a frame that is not one (Garbled()): the reason it ended.
// Where no request has come for `idle`, `idleEnd` is called, on a thread of
// its own, while no request is being served; the helper's own ends the
// process.
Status Serve(ByteChannel& channel, const std::u16string& hosts, NameCache& nameCache,
             std::chrono::milliseconds idle = kIdleEnd, const std::function<void()>& idleEnd = {});

}  // namespace platform::helper
