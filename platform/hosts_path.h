// Where the hosts file lies, found as on Windows on every system: under the
// folder of ComSpec. Backslashes separate folders.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Where the hosts file lies in the system folder.
inline constexpr std::u16string_view kHostsInSystemFolder = u"drivers\\etc\\hosts";

// The system folder: the folder of ComSpec, up to and including its last
// backslash (C:\WINDOWS\system32\ for C:\WINDOWS\system32\cmd.exe); empty
// when it has none.
inline std::u16string SystemFolderOf(std::u16string_view comspec) {
  const auto slash = comspec.rfind(u'\\');
  return slash == std::u16string_view::npos ? std::u16string() : std::u16string(comspec.substr(0, slash + 1));
}

// The hosts file in the system folder `folder`: relative to the current
// folder where `folder` is empty.
inline std::u16string HostsFileIn(std::u16string_view folder) {
  return std::u16string(folder) + std::u16string(kHostsInSystemFolder);
}

// The hosts file that ComSpec leads to.
inline std::u16string HostsFileOf(std::u16string_view comspec) { return HostsFileIn(SystemFolderOf(comspec)); }

}  // namespace platform
