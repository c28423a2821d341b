// What the POSIX file layer holds of a folder and of an open file
// (platform/file_system.h).
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/file_system.h"
#include "platform/posix/posix_util.h"
#include "text/utf8.h"

namespace platform::sys {

struct Folder::State {
  posix::Fd fd;  // open for reading where the user may read it, else as a path only (O_PATH)
};

struct File::State {
  posix::Fd fd;
  struct stat st {};  // as it was when opened
};

}  // namespace platform::sys

namespace platform::posix {

// A name as the system calls take it: its bytes.
inline std::string Bytes(std::u16string_view name) { return ToUtf8(name); }

inline int FdOf(const sys::Folder& folder) { return folder.state().fd.get(); }
inline int FdOf(const sys::File& file) { return file.state().fd.get(); }

// The file open at `fd`, as `st` shows it.
inline sys::File Opened(Fd fd, const struct stat& st) {
  return sys::File(sys::File::Held(new sys::File::State{std::move(fd), st}));
}

// A folder held open, with its path.
sys::Folder FolderOf(Fd fd, const std::string& path);

}  // namespace platform::posix
