// Reaching a file from the root down, one name at a time, each step taken
// from the folder held open before it: what a file, link or folder is never
// depends on a path being looked up again.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/files/trust.h"
#include "platform/posix/posix_util.h"
#include "platform/result.h"

namespace platform::posix {

// What the trust rules see of what `st` describes (taken without following it).
trust::Node NodeOf(const struct stat& st);

// What the user database holds for `uid`.
struct UserEntry {
  std::string name, home;
};
Result<UserEntry> UserOf(uid_t uid);

// The user's name for `uid`, or its number where the user database has none.
std::string OwnerName(uid_t uid);

// A refusal of the rules, with the owner of what it refuses named.
Error Refused(Error refusal, uid_t owner);

// `name` in `folder`, as a path.
inline std::string Join(const std::string& folder, const std::string& name) {
  return (folder == "/" ? "" : folder) + "/" + name;
}

// Where a file lies: its folder, held open, and its name there.
struct Place {
  Fd folder;               // open for reading where the user may read it, else as a path only (O_PATH)
  std::string folderPath;  // its absolute path, without links
  std::string name;        // the file's name in the folder; not a link
  bool exists = false;     // something of that name is there (`st` tells what)
  struct stat st {};

  std::string Path() const { return Join(folderPath, name); }
};

// Walks `path` (a relative one from the current folder) from the root down.
// A link is read (readlinkat) and its target walked on from the folder that
// holds it, or from the root; at most 40 of them. A name that is missing at
// the end is found as a file that does not exist yet; a missing folder on the
// way, or a file where a folder must be, is the system's error.
//
// With secure paths required (platform/file.h), the root, every folder
// entered, every link read and whatever is found at the end must be root's
// and writable by no one else, but for a sticky folder on the way; the first
// that is not is refused (Refusal::UnsafePath) by its path, and so is a
// sticky folder that others may write where the way ends in it.
Result<Place> Walk(const std::string& path);

// Opens the folder `name` in `at` without following a link: for reading where
// the user may read it, else as a path only. `st` tells what it is.
Result<Fd> OpenFolderAt(int at, const std::string& name, struct stat& st);

// The same for a folder that was looked at as `looked`; fails (EAGAIN) where
// another stands there by the time it is opened. `st` tells what is held.
Result<Fd> EnterFolderAt(int at, const std::string& name, const struct stat& looked, struct stat& st);

}  // namespace platform::posix
