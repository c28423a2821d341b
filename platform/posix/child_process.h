// Programs that the POSIX implementation starts: by absolute path, found in
// the system's own folders, never through a shell or a search of PATH, and
// waited for with a bound.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/result.h"

namespace platform::posix {

using Clock = std::chrono::steady_clock;

// The folders that programs are taken from, in this order. Only root can
// write to them; PATH, the current folder and the user's folders never count.
inline const std::vector<std::string>& SystemFolders() {
  static const std::vector<std::string> folders{"/usr/bin", "/usr/sbin", "/bin", "/sbin"};
  return folders;
}

// The program `name` (a bare name, without a slash) in the first of `folders`
// that holds it as an executable regular file: its absolute path. ENOENT when
// none does, EINVAL for a name that is not bare.
Result<std::string> FindProgram(std::string_view name, std::span<const std::string> folders = SystemFolders());

// The environment of a helper program: PATH of the system folders, LANG and
// LC_ALL as `environment` has them, and each variable of `kept` that is set
// there (to more than empty text).
std::vector<std::string> HelperEnvironment(std::span<const char* const> kept = {},
                                           const Environment& environment = SystemEnvironment());

// This process's own environment, whole.
std::vector<std::string> WholeEnvironment();

// What an instance with root's rights keeps of `environment` (NAME=value
// entries), whoever started it:
// - PATH of the system folders in place of its own;
// - DISPLAY, and XAUTHORITY where it names a regular file (not a link) of
//   the user who started the instance (SUDO_UID, PKEXEC_UID, which are kept
//   where they hold a number), or of this user where none is named: never a
//   file of root's for another user's display, nor another user's cookie;
// - the language (LANG, LANGUAGE, LC_*), unless a value names a file rather
//   than a locale; ComSpec, where the hosts file is found;
// - HOME and XDG_DATA_HOME only where they are this user's own folders
//   (IsOwnFolder()): the user's home under `sudo -E` or `su` is not, and
//   HOME then comes from the user database, as it does where it is unset;
// - XDG_RUNTIME_DIR where it is a folder of this user's alone (mode 0700),
//   as XDG asks, and not another user's;
// - QT_QPA_PLATFORM where IsRootsPlatform() lets it, from the toolkit's own
//   folder.
// Nothing else: no variable that points the toolkit or a library below it
// at plugins, modules, converters, configuration, fonts or cursors elsewhere
// (QT_PLUGIN_PATH, QT_QPA_PLATFORM_PLUGIN_PATH, QT_QPA_PLATFORMTHEME,
// QT_STYLE_OVERRIDE, GTK_PATH, GIO_EXTRA_MODULES, GCONV_PATH, LD_*,
// XDG_CONFIG_HOME, ...). Then what is set in its place (kRootsOwn): no
// session bus, so that nothing starts one for the display, no accessibility
// bus that the display names, and the system's own cursors and fonts.
// What it keeps, it keeps again: the start-up may confine twice.
std::vector<std::string> AdministratorEnvironment(std::span<const std::string> environment);

// Set for an instance with root's rights whatever it was given. libdbus
// starts a session bus of its own for a display where no address is set
// (dbus-launch, which writes in HOME and meets any client of that display);
// "disabled:" is no address at all. Qt takes the accessibility bus from the
// display itself where AT_SPI_BUS_ADDRESS is unset. The cursors come from the
// system's folders alone, in the theme named here, which the display's own
// resources (Xcursor.theme) do not override; the fonts from the system's
// configuration, whose own includes then lie in root's home.
inline constexpr const char* kRootsOwn[] = {
    "DBUS_SESSION_BUS_ADDRESS=disabled:",
    "AT_SPI_BUS_ADDRESS=disabled:",
    "XCURSOR_PATH=/usr/share/icons:/usr/share/pixmaps",
    "XCURSOR_THEME=default",
    "FONTCONFIG_FILE=/etc/fonts/fonts.conf",
    "FONTCONFIG_PATH=/etc/fonts",
};

// Whether `value` of QT_QPA_PLATFORM, in `environment`, names a platform for
// a window with root's rights: xcb or wayland, or a list of them (separated
// by ';'), which only draw on the display. Any other plugin may listen (vnc
// on port 5900, unauthenticated) or open what its options name. The one
// exception is "offscreen" alone where neither DISPLAY nor WAYLAND_DISPLAY
// is set: it then draws into memory with no display to reach, which is how
// root's instance runs in the tests.
bool IsRootsPlatform(std::string_view value, std::span<const std::string> environment);

// Whether `path` is a folder of this user's own that no one else can put
// another in place of: an absolute path with no link, "." or ".." on it, each
// folder on the way this user's or root's and writable by no one else, or
// sticky (others may add names there, but not take away or rename this
// user's), and the folder itself this user's, writable by no one else.
bool IsOwnFolder(std::string_view path);

// Replaces this process's whole environment with `entries` (NAME=value).
// Only while no other thread runs.
Status ReplaceEnvironment(std::span<const std::string> entries);

// What a started program gets as its standard input, output and error: one
// of the caller's descriptors, or kNull for /dev/null.
struct Stdio {
  static constexpr int kNull = -1;
  int in = kNull;
  int out = kNull;
  int err = kNull;
};

class Child {
 public:
  // Starts the program at the absolute path argv[0], with the arguments
  // argv and the environment `environment` (NAME=value entries), in a
  // process group of its own, with default signal handling and no other
  // descriptor than its three standard ones. A path that is not absolute is
  // refused (EINVAL): nothing is looked up.
  static Result<Child> Start(const std::vector<std::string>& argv, Stdio stdio,
                             const std::vector<std::string>& environment);

  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  // A child still running is killed.
  ~Child();

  pid_t pid() const { return pid_; }
  // Its wait status once it has ended and been reaped; nothing while it runs.
  std::optional<int> Poll();
  // Waits until `deadline` at most: its wait status, or nothing when it still
  // runs then.
  std::optional<int> WaitUntil(Clock::time_point deadline);
  // Sends SIGKILL to its whole process group: the program and whatever it
  // started.
  void Stop();
  // Stops it and reaps it. One that has not gone by `reapBy` (held in the
  // kernel, or another user's by now) is reaped by a thread of its own, so
  // that the caller never waits for it.
  void Kill(Clock::time_point reapBy);
  void Kill();  // reaped within 100 ms
  // Lets it run on: it is no longer waited for nor killed.
  void Release();

 private:
  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// How a program ended, in words for the name caches' log: "exited with
// status N", "ended by signal N (its name)".
std::string DescribeEnd(int status);

}  // namespace platform::posix
