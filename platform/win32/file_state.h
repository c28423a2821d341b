// What the Win32 file layer holds of a folder and of an open file
// (platform/file_system.h).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/win32/win32_util.h"
#include "threads/beside.h"

namespace platform::sys {

// A folder is known by its path alone.
struct Folder::State {};

// Flushes a file on a thread of its own, through a handle of its own,
// while its writer goes on (File::StartFlush).
class FlushAhead {
 public:
  explicit FlushAhead(HANDLE file);
  // Where no thread is to be had, nothing is flushed ahead.
  bool Started() const { return thread_.Started(); }
  // Waits for a flush under way, and closes the handle.
  ~FlushAhead();
  // Starts a flush of the whole file, unless one is under way.
  void Start();

 private:
  void Run();
  win32::Handle file_;
  win32::Handle wake_;  // an event that starts the thread on a flush, or its end
  std::atomic<bool> busy_{false}, stop_{false};
  Aside thread_;  // last: started once the rest is there
};

struct File::State {
  win32::Handle handle;
  BY_HANDLE_FILE_INFORMATION info{};  // as it was when opened
  bool identified = false;            // `info` was filled when opened
  std::wstring path;                  // where it was opened, where known
  int datedFinely = -1;               // whether its file system dates changes finely; -1: not asked yet
  std::unique_ptr<FlushAhead> ahead;  // gone before the handle is closed
  bool noAhead = false;               // none to be had
};

}  // namespace platform::sys

namespace platform::win32 {

inline std::u16string Utf16(std::wstring_view s) { return std::u16string(s.begin(), s.end()); }

inline HANDLE HandleOf(const sys::File& file) { return file.state().handle.get(); }

// The file open at `h`; `info`, where given, is what it was when opened.
inline sys::File Opened(HANDLE h, const BY_HANDLE_FILE_INFORMATION* info) {
  sys::File file(sys::File::Held(new sys::File::State{}));
  file.state().handle.Reset(h);
  if (info) {
    file.state().info = *info;
    file.state().identified = true;
  }
  return file;
}

// The folder at `path`.
sys::Folder FolderAt(const std::wstring& path);

// The path of `name` in `folder`, as the system calls take it.
inline std::wstring PathIn(const sys::Folder& folder, std::u16string_view name) { return Wide(folder.PathOf(name)); }

}  // namespace platform::win32
