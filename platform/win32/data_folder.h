// The user's data folder (platform/paths.h), checked, for the Win32 file
// layer's records and copies.
#pragma once

#include <optional>
#include <string>

#include "platform/env.h"
#include "platform/result.h"

namespace platform::win32 {

struct DataFolder {
  std::wstring path;
  // Set where the folder is not the user's own (nor Administrators') or
  // another account may change it: nothing in it may then be trusted,
  // used or changed.
  std::optional<Error> untrusted;
};

// Finds the user's data folder; with `make`, makes it first where it is
// missing, and refuses (Refusal::UntrustedData) one that is not the user's
// own. A reparse point, or a file, where the folder should be is refused by
// its path. Fails with ERROR_PATH_NOT_FOUND where the folder does not exist
// and `make` is false. LOCALAPPDATA is read from `environment`.
Result<DataFolder> OpenDataFolder(bool make, const Environment& environment = SystemEnvironment());

}  // namespace platform::win32
