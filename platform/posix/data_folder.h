// The user's data folder (platform/paths.h), held open, for the POSIX file
// layer's records and copies.
#pragma once

#include <optional>
#include <string>

#include "platform/env.h"
#include "platform/posix/posix_util.h"
#include "platform/result.h"

namespace platform::posix {

struct DataFolder {
  Fd fd;             // open for reading
  std::string path;  // its absolute path
  // Set where the folder is not the effective user's own or others may
  // write it: nothing in it may then be trusted, used or changed.
  std::optional<Error> untrusted;
};

// Opens the user's data folder; with `make`, makes it first where it is
// missing, and any missing folder between it and its base, for the user
// alone (0700). Nothing below the base is reached through a link: a link, or
// a file where a folder must be, is refused (Refusal::UntrustedData) by its
// path, as is, with `make`, a folder that is not the user's own. Fails with
// ENOENT where the folder does not exist and `make` is false. The variables
// that name it are read from `environment`.
Result<DataFolder> OpenDataFolder(bool make, const Environment& environment = SystemEnvironment());

}  // namespace platform::posix
