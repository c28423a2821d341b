// Whole-file access. Paths are Windows paths on every system: a backslash
// separates folders, so drivers\etc\hosts names drivers/etc/hosts on POSIX.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// Reads the file's bytes, as many as its length.
Result<std::string> ReadWholeFile(const std::u16string& path);

// Replaces the file's content with `bytes` so that a failure never loses the
// old content: the new bytes go to a temporary file in the same folder, are
// flushed to disk and swapped in with one rename that keeps the old file's
// permissions. A symbolic link stays a link and its target is replaced. Where
// the folder takes no temporary file but the file itself is writable, the
// file is rewritten in place, and its old content is put back if that fails.
Status WriteWholeFile(const std::u16string& path, std::string_view bytes);

// The file access that the hosts store goes through. Tests hand the store one
// that fails on purpose.
class Files {
 public:
  virtual ~Files() = default;
  virtual Result<std::string> Read(const std::u16string& path) = 0;
  virtual Status Write(const std::u16string& path, std::string_view bytes) = 0;
};

// The system's own files: ReadWholeFile and WriteWholeFile.
Files& SystemFiles();

}  // namespace platform
