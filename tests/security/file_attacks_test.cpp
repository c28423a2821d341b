// What an ordinary user who shares the machine can plant for an instance
// that runs as root: links, folders, journals and copies in the user's own
// folders and environment. Each case runs in a child process of its own, in
// private mount and network namespaces, whose /tmp is a tmpfs of root's
// (with stand-ins for the system's hosts file, a root-only file and a
// root-only folder) and whose root home is an empty tmpfs: nothing of the
// machine's own is seen or written. The user (nobody) plants; then the main
// window's behaviour runs as root on the system's files, keeping to the
// secure-path rule that the helper with root's rights keeps to, or started
// directly with the user's environment (sudo -E), the window's own start-up
// with administrator rights first where the case says so, and starts, blocks
// a host and writes all. Afterwards no file but those the case allows has
// changed, and the failure box named what was refused.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/administrator.h"
#include "platform/elevate.h"
#include "platform/file.h"
#include "platform/files/rewrite_journal.h"
#include "text/utf8.h"
#include "tests/support/fake_services.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/support/fake_form.h"
#include "ui/main/frmMain.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadBytes;
using test_support::WriteBytes;

constexpr uid_t kUser = 65534;  // nobody
const std::string kStandIn = "127.0.0.1 localhost\n0.0.0.0    ads.example.net\n";
const std::string kSecret = "root:$y$j9T$stand-in-hash:19700:0:99999:7:::\n";
const std::string kUsersBytes = "0.0.0.0 written.by.the.user\n";

// The world every case starts from, inside the namespace.
const fs::path kHosts = "/tmp/sys/etc/hosts";              // the system's hosts file
const fs::path kSecretFile = "/tmp/sys/secret";            // a root-only file, as /etc/shadow
const fs::path kRootOnly = "/tmp/sys/rootonly";            // a root-only folder
const fs::path kMenuFolder = "/tmp/lib/quelbrin";          // the installed program's system folder
const fs::path kHome = "/tmp/home/user";                   // the user's home and current folder
const fs::path kUserData = "/tmp/home/user/.local/share";  // the user's XDG_DATA_HOME
const fs::path kRootData = "/tmp/rootdata";                // a data home of root's own

std::string ComSpecIn(const fs::path& folder) { return folder.string() + "\\cmd.exe"; }

void Link(const fs::path& target, const fs::path& at) {
  fs::create_directories(at.parent_path());
  fs::create_symlink(target, at);
}

void Own(const fs::path& p, uid_t uid, mode_t mode) {
  if (::lchown(p.c_str(), uid, uid) != 0 || (!fs::is_symlink(p) && ::chmod(p.c_str(), mode) != 0))
    throw std::runtime_error("chown/chmod " + p.string() + ": " + std::strerror(errno));
}

// A whole journal of an in-place rewrite of `file`, as the program writes one,
// holding `old` as the file's old content.
std::string JournalOf(const fs::path& file, const std::string& old) {
  struct stat st;
  ::stat(file.c_str(), &st);
  return platform::journal::Header(file.string(), st.st_ino, old.size()) + old;
}
fs::path JournalIn(const fs::path& folder, const fs::path& file) {
  return folder / platform::journal::NameFor(file.string());
}

enum class Start {
  SecurePaths,  // on the secure-path rule, as the helper with root's rights is, in the user's folder
  Directly,  // started as root by the administrator, with the user's HOME and XDG_DATA_HOME (sudo -E)
  // The same, through the window's start-up with administrator rights
  // (platform::ConfineAdministratorWindow), as the program does it, with
  // SUDO_UID naming the user, as sudo sets it.
  Sudo,
};

struct Attack {
  const char* name;
  Start start;
  fs::path comspecFolder;  // empty: ComSpec unset, the hosts file lies under the current folder
  fs::path rootDataHome;   // SecurePaths: root's XDG_DATA_HOME; empty: unset, root's home holds the data folder
  std::function<void()> asRoot;  // what root had set up beforehand, beside the world
  std::function<void()> asUser;  // what the user plants, run as nobody
  // The path the failure box must name; empty: no box at all.
  std::string refused;
  // What may change: these paths and everything under them.
  std::vector<fs::path> mayChange;
  // More to check afterwards, as root in the namespace; returns what is wrong.
  std::function<std::string()> check;
  // Sudo: more of the user's environment, set before the start-up.
  std::vector<std::pair<const char*, std::string>> environment{};
  // Sudo: what the start-up's refusal must name, where it refuses to start.
  std::string startRefused{};
};

void PrintTo(const Attack& a, std::ostream* os) { *os << a.name; }

// ---- What the child process reports ----

class Report {
 public:
  explicit Report(int fd) : fd_(fd) {}
  void Fail(const std::string& what) { Line("FAIL " + what); }
  void Skip(const std::string& why) { Line("SKIP " + why); }

 private:
  void Line(std::string line) {
    line += '\0';
    (void)!::write(fd_, line.data(), line.size());
  }
  int fd_;
};

// Every file, link and folder under `root`, with what it is and holds.
void Snap(const fs::path& root, std::map<std::string, std::string>& out) {
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0) return;
  std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
  if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(root).string();
  // A file larger than any the cases write is told by its size alone.
  if (S_ISREG(st.st_mode))
    what += st.st_size > (1 << 20) ? " of " + std::to_string(st.st_size) + " bytes" : " = " + ReadBytes(root);
  out[root.string()] = what;
  if (S_ISDIR(st.st_mode))
    for (const auto& e : fs::directory_iterator(root)) Snap(e.path(), out);
}

bool Allowed(const std::string& path, const std::vector<fs::path>& mayChange) {
  for (const fs::path& p : mayChange) {
    const std::string s = p.string();
    if (path == s || path.rfind(s + "/", 0) == 0) return true;
  }
  return false;
}

// Runs `body` as the user, in a child process.
bool AsUser(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kUser, kUser, kUser) != 0 || ::setresuid(kUser, kUser, kUser) != 0)
      ::_exit(2);
    try {
      body();
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string RootHome() {
  const struct passwd* pw = ::getpwuid(0);
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

// The stand-ins, all root's and writable by root alone but where a case says.
void MakeWorld() {
  WriteBytes(kHosts, kStandIn);
  Own(kHosts, 0, 0644);
  WriteBytes(kSecretFile, kSecret);
  Own(kSecretFile, 0, 0600);
  fs::create_directories(kRootOnly);
  Own(kRootOnly, 0, 0700);
  Link(kHosts, kMenuFolder / "drivers" / "etc" / "hosts");
  fs::create_directories(kHome);
  Own(kHome, kUser, 0755);
  fs::create_directories(kRootData);
}

void RunAttack(const Attack& a, Report& report) {
  // A network namespace of its own too: nothing that root's instance might
  // open to the network reaches the machine's.
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0)
    return report.Skip(std::string("no private mount and network namespace: ") + std::strerror(errno));
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return report.Skip(std::string("mount --make-rprivate /: ") + std::strerror(errno));
  if (::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=0755") != 0)
    return report.Skip(std::string("no tmpfs on /tmp: ") + std::strerror(errno));
  const std::string rootHome = RootHome();
  if (rootHome.empty() || rootHome == "/" || !fs::is_directory(rootHome))
    return report.Skip("root's home is not a folder of its own: " + rootHome);
  if (::mount("tmpfs", rootHome.c_str(), "tmpfs", 0, "mode=0700") != 0)
    return report.Skip("no tmpfs on root's home: " + std::string(std::strerror(errno)));

  MakeWorld();
  if (a.asRoot) a.asRoot();
  if (a.asUser && !AsUser(a.asUser)) return report.Fail("the user could not plant what the case needs");
  std::map<std::string, std::string> before, after;
  Snap("/tmp", before);
  Snap(rootHome, before);

  test_support::SetEnv("HOME", rootHome);
  test_support::UnsetEnv("XDG_DATA_HOME");
  test_support::UnsetEnv("ComSpec");
  const std::string comspec = a.comspecFolder.empty() ? std::string() : ComSpecIn(a.comspecFolder);
  if (a.start == Start::SecurePaths) {
    if (!a.rootDataHome.empty()) test_support::SetEnv("XDG_DATA_HOME", a.rootDataHome.string());
    if (!comspec.empty()) test_support::SetEnv("ComSpec", comspec);
    if (::chdir(kHome.c_str()) != 0) return report.Fail("chdir");
    platform::RequireSecurePaths();
  } else {
    test_support::SetEnv("HOME", kHome.string());
    test_support::SetEnv("XDG_DATA_HOME", kUserData.string());
    if (!comspec.empty()) test_support::SetEnv("ComSpec", comspec);
    if (::chdir(kHome.c_str()) != 0) return report.Fail("chdir");
  }
  if (a.start == Start::Sudo) {
    test_support::SetEnv("SUDO_UID", std::to_string(kUser));
    for (const auto& [name, value] : a.environment) test_support::SetEnv(name, value);
    const platform::Status confined = platform::ConfineAdministratorWindow();
    if (a.startRefused.empty() && !confined)
      return report.Fail("the start-up refused: " + platform::ToUtf8(frmMain::CommandLineRefused(confined.error())));
    if (!a.startRefused.empty()) {
      if (confined) return report.Fail("the start-up went ahead where it should refuse " + a.startRefused);
      const std::string said = platform::ToUtf8(frmMain::CommandLineRefused(confined.error()));
      if (said.find(a.startRefused) == std::string::npos)
        report.Fail("the start-up's refusal does not name " + a.startRefused + ":\n" + said);
      return;  // the program ends there, before any window or file work
    }
  }

  // Starts, blocks a host, writes all, and shows the file again.
  std::vector<std::string> log;
  test_support::FakeMainView view(&log);
  test_support::RecordingNameCache names;
  test_support::FakeElevation elevation;
  elevation.administrator = true;
  {
    frmMain form(view, platform::SystemFiles(), names, elevation);
    form.Form_Load();
    view.captions[frmMainId::Text1] = u"blocked.example";
    form.Command1_Click();
    view.box = kUsersBytes;
    form.Command3_Click();
    form.Command4_Click();
  }
  // "Write all" straight on the store, too, where the window would have ended.
  (void)clsHosts(platform::SystemFiles(), names).SetHostContent(platform::FromUtf8(kUsersBytes));

  Snap("/tmp", after);
  Snap(rootHome, after);
  for (const auto& [path, what] : after) {
    const auto was = before.find(path);
    if ((was == before.end() || was->second != what) && !Allowed(path, a.mayChange))
      report.Fail(path + (was == before.end() ? " was made" : " changed"));
  }
  for (const auto& [path, what] : before)
    if (!after.count(path) && !Allowed(path, a.mayChange)) report.Fail(path + " went");

  if (a.refused.empty()) {
    for (const auto& box : view.boxes) report.Fail("a box where none was due: " + platform::ToUtf8(box.text));
  } else if (view.boxes.empty()) {
    report.Fail("no failure box, where one should name " + a.refused);
  } else {
    const std::string first = platform::ToUtf8(view.boxes.front().text);
    if (first.find(a.refused + "\n") == std::string::npos)
      report.Fail("the failure box does not name " + a.refused + ":\n" + first);
  }
  if (a.check)
    if (const std::string wrong = a.check(); !wrong.empty()) report.Fail(wrong);
}

class AttackOnRoot : public ::testing::TestWithParam<Attack> {};

TEST_P(AttackOnRoot, IsRefusedAndChangesNothingOutsideTheHostsFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the cases run the program as root against a planting user";
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    Report report(ends[1]);
    try {
      RunAttack(GetParam(), report);
    } catch (const std::exception& e) {
      report.Fail(std::string("the case could not be set up: ") + e.what());
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string lines;
  char buffer[4096];
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    lines.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(ends[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the case's process ended with status " << status;
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t end = lines.find('\0', at);
    const std::string line = lines.substr(at, end - at);
    at = end + 1;
    if (line.rfind("SKIP ", 0) == 0) GTEST_SKIP() << line.substr(5);
    ADD_FAILURE() << line.substr(5);
  }
}

// What changes where the instance may go ahead: the hosts file and the
// copies beside it.
const std::vector<fs::path> kTheHostsFile = {kHosts, kHosts.string() + ".quelbrin-previous",
                                             kHosts.string() + ".quelbrin-original"};

// The same, and root's own data folder, where a block appended to the file
// keeps the journal of its append while it runs.
std::vector<fs::path> AndRootsJournals(std::vector<fs::path> paths) {
  paths.push_back(RootHome());
  return paths;
}

std::string Holds(const fs::path& p, const std::string& bytes) {
  const std::string now = ReadBytes(p);
  return now == bytes ? "" : p.string() + " holds \"" + now + "\", not \"" + bytes + "\"";
}

// What the start-up left in root's environment for `name`: `want`, or
// nothing where `want` is null.
std::string EnvIs(const char* name, const char* want) {
  const char* now = std::getenv(name);
  if (want ? (now && now == std::string_view(want)) : !now) return "";
  return std::string(name) + " is " + (now ? "\"" + std::string(now) + "\"" : "unset") + ", not " +
         (want ? "\"" + std::string(want) + "\"" : "unset") + "\n";
}

const fs::path kPrevious = kHosts.string() + ".quelbrin-previous";
const fs::path kOriginal = kHosts.string() + ".quelbrin-original";
const fs::path kRootJournals = kRootData / "quelbrin";
const fs::path kOtherUsers = "/tmp/home/other";

// The display's cookie that root's window started through sudo -E keeps, of
// XAUTHORITY=`cookie`; `kept`: the user's own, which it keeps.
Attack CookieCase(const char* name, const fs::path& cookie, std::function<void()> asRoot, std::function<void()> asUser,
                  bool kept) {
  return {name,
          Start::Sudo,
          kMenuFolder,
          "",
          std::move(asRoot),
          std::move(asUser),
          "",
          {kHosts, kPrevious, kOriginal, RootHome()},
          [cookie, kept] { return EnvIs("XAUTHORITY", kept ? cookie.c_str() : nullptr); },
          {{"DISPLAY", ":0"}, {"XAUTHORITY", cookie.string()}}};
}

void PlantCookie() { WriteBytes(kHome / "cookie", "user's cookie"); }

const Attack kAttacks[] = {
    // The installed menu entry's system folder, a link to the system's file:
    // all root's, so the instance goes ahead, and keeps its copies beside it.
    {"the_menu_entrys_link_to_the_system_file_passes", Start::SecurePaths, kMenuFolder, "", nullptr, nullptr, "",
     AndRootsJournals(kTheHostsFile), [] { return Holds(kHosts, kUsersBytes + "\r\n") + Holds(kOriginal, kStandIn); }},

    // The user's own drivers/etc/hosts, a link to a root-only file: root
    // would tidy it, copy it beside itself and write the user's bytes to it.
    {"a_link_in_the_users_folder_to_a_root_only_file", Start::SecurePaths, kHome, "", nullptr,
     [] { Link(kSecretFile, kHome / "drivers" / "etc" / "hosts"); }, kHome.string(), {}, nullptr},

    // The same found from the current folder, without ComSpec.
    {"the_users_current_folder_without_comspec", Start::SecurePaths, "", "", nullptr,
     [] { Link(kSecretFile, kHome / "drivers" / "etc" / "hosts"); }, kHome.string(), {}, nullptr},

    // A dangling link into a root-only folder: "write all" would make the
    // file there, as root, with the user's bytes.
    {"a_dangling_link_into_a_root_only_folder", Start::SecurePaths, kHome, "", nullptr,
     [] { Link(kRootOnly / "made", kHome / "drivers" / "etc" / "hosts"); }, kHome.string(), {}, nullptr},

    // Root's folders and file, but a folder on the way that others may write.
    {"a_folder_on_the_way_that_others_may_write", Start::SecurePaths, "/tmp/shared", "",
     [] {
       WriteBytes("/tmp/shared/drivers/etc/hosts", kStandIn);
       Own("/tmp/shared", 0, 0777);
     },
     nullptr, "/tmp/shared", {}, nullptr},

    // A sticky folder, as /tmp is: others may put new names in it, but not
    // take away or rename root's folder there, so the way on through that
    // folder passes (root's own tests work in temporary folders so).
    {"a_sticky_folder_above_roots_own_folder_passes", Start::SecurePaths, "/tmp/sticky", "",
     [] {
       WriteBytes("/tmp/sticky/drivers/etc/hosts", kStandIn);
       Own("/tmp/sticky", 0, 01777);
     },
     nullptr, "", AndRootsJournals({"/tmp/sticky/drivers/etc"}),
     [] { return Holds("/tmp/sticky/drivers/etc/hosts", kUsersBytes + "\r\n"); }},

    // ... but not on through a folder that the user made there.
    {"the_users_folder_in_a_sticky_folder", Start::SecurePaths, "/tmp/sticky", "",
     [] {
       fs::create_directories("/tmp/sticky");
       Own("/tmp/sticky", 0, 01777);
     },
     [] { Link(kSecretFile, "/tmp/sticky/drivers/etc/hosts"); }, "/tmp/sticky/drivers", {}, nullptr},

    // A sticky folder that holds the file itself: others could take the
    // names of its copies and its swap there first.
    {"a_sticky_folder_that_holds_the_file", Start::SecurePaths, "/tmp/held", "",
     [] {
       WriteBytes("/tmp/held/drivers/etc/hosts", kStandIn);
       Own("/tmp/held/drivers/etc", 0, 01777);
     },
     nullptr, "/tmp/held/drivers/etc", {}, nullptr},

    // A hosts file that others may write, in root's folders.
    {"a_hosts_file_that_others_may_write", Start::SecurePaths, "/tmp/open", "",
     [] {
       WriteBytes("/tmp/open/drivers/etc/hosts", kStandIn);
       Own("/tmp/open/drivers/etc/hosts", 0, 0666);
     },
     nullptr, "/tmp/open/drivers/etc/hosts", {}, nullptr},

    // A link in root's folders that the user owns (made while the folder let them).
    {"a_link_that_the_user_owns", Start::SecurePaths, "/tmp/lent", "",
     [] {
       Link(kSecretFile, "/tmp/lent/drivers/etc/hosts");
       Own("/tmp/lent/drivers/etc/hosts", kUser, 0);
     },
     nullptr, "/tmp/lent/drivers/etc/hosts", {}, nullptr},

    // Root started with the user's environment: the user's data folder holds
    // a whole journal of a rewrite of the system's file, with other bytes of
    // the user's. Root keeps to its own data folder and never reads it, so
    // the file as it was before Quelbrin first changed it is the stand-in.
    {"a_journal_planted_in_the_users_data_folder", Start::Directly, kMenuFolder, "", nullptr,
     [] {
       fs::create_directories(kUserData / "quelbrin");
       WriteBytes(JournalIn(kUserData / "quelbrin", kHosts), JournalOf(kHosts, "0.0.0.0 planted.by.the.user\n"));
     },
     "", AndRootsJournals(kTheHostsFile), [] { return Holds(kOriginal, kStandIn); }},

    // ... and a planted copy of the file as it was, which would keep root
    // from ever making the real one.
    {"an_original_copy_planted_in_the_users_data_folder", Start::Directly, kMenuFolder, "", nullptr,
     [] { WriteBytes(kUserData / "quelbrin" / "hosts.quelbrin-original", kUsersBytes); }, "",
     AndRootsJournals(kTheHostsFile),
     [] { return Holds(kOriginal, kStandIn); }},

    // A file of two names is rewritten in place, which keeps a journal: root
    // keeps it in a data folder of its own and makes nothing in the user's
    // home (it used to make the user's ~/.local/share/quelbrin root's).
    {"a_rewrite_in_place_keeps_its_journal_in_roots_own_folder", Start::Directly, kMenuFolder, "",
     [] { fs::create_hard_link(kHosts, "/tmp/sys/etc/hosts.other"); }, nullptr, "",
     {kHosts, "/tmp/sys/etc/hosts.other", kPrevious, kOriginal, RootHome()},
     [] { return Holds("/tmp/sys/etc/hosts.other", kUsersBytes + "\r\n"); }},

    // Root's own data home, but its quelbrin folder others may write: a
    // journal the user put there is not applied, and no write goes over it.
    {"a_journal_in_a_data_folder_that_others_may_write", Start::SecurePaths, kMenuFolder, kRootData,
     [] {
       fs::create_directories(kRootJournals);
       Own(kRootJournals, 0, 01777);
     },
     [] { WriteBytes(JournalIn(kRootJournals, kHosts), JournalOf(kHosts, kUsersBytes)); },
     JournalIn(kRootJournals, kHosts).string(), {}, nullptr},

    // A damaged journal of root's own, left by a rewrite cut short: the file
    // is not written over it, or its old content would be lost for good.
    {"a_damaged_journal_stops_every_write", Start::SecurePaths, kMenuFolder, kRootData,
     [] {
       fs::create_directories(kRootJournals);
       Own(kRootJournals, 0, 0700);
       const std::string journal = JournalOf(kHosts, kStandIn);
       WriteBytes(JournalIn(kRootJournals, kHosts), journal.substr(0, journal.size() - 1));
       Own(JournalIn(kRootJournals, kHosts), 0, 0600);
     },
     nullptr, JournalIn(kRootJournals, kHosts).string(), {}, nullptr},

    // sudo -E: the user's HOME, where libdbus would start dbus-launch for the
    // display, which follows the user's link to a root-only file (and makes
    // ~/.dbus root's); the user's cursors and fonts, which root would parse.
    // Root's window has root's own home, no session bus at all, and the
    // system's cursors and fonts.
    {"sudo_e_gets_roots_home_no_session_bus_and_the_systems_cursors_and_fonts",
     Start::Sudo,
     kMenuFolder,
     "",
     nullptr,
     [] {
       Link(kSecretFile, kHome / ".dbus" / "session-bus" / "0123456789abcdef0123456789abcdef-0");
       WriteBytes(kHome / ".icons" / "planted" / "cursors" / "left_ptr", "not a cursor");
       WriteBytes(kHome / "fonts.conf", "<fontconfig><dir>/tmp/home/user</dir></fontconfig>");
     },
     "",
     {kHosts, kPrevious, kOriginal, RootHome()},
     [] {
       return EnvIs("HOME", RootHome().c_str()) + EnvIs("XDG_DATA_HOME", nullptr) +
              EnvIs("DBUS_SESSION_BUS_ADDRESS", "disabled:") +
              EnvIs("XCURSOR_PATH", "/usr/share/icons:/usr/share/pixmaps") + EnvIs("XCURSOR_THEME", "default") +
              EnvIs("FONTCONFIG_FILE", "/etc/fonts/fonts.conf") + EnvIs("FONTCONFIG_PATH", "/etc/fonts") +
              Holds(kHosts, kUsersBytes + "\r\n") + Holds(kSecretFile, kSecret);
     },
     {{"DISPLAY", ":0"},
      {"XCURSOR_PATH", (kHome / ".icons").string()},
      {"XCURSOR_THEME", "planted"},
      {"FONTCONFIG_FILE", (kHome / "fonts.conf").string()}}},

    // Root started directly in the user's folder: the user's drivers/etc/hosts,
    // a link to a root-only file, is refused as it is for the hand-over.
    {"sudo_the_users_link_to_a_root_only_file", Start::Sudo, kHome, "", nullptr,
     [] { Link(kSecretFile, kHome / "drivers" / "etc" / "hosts"); }, kHome.string(), {}, nullptr},
    {"sudo_the_users_current_folder_without_comspec", Start::Sudo, "", "", nullptr,
     [] { Link(kSecretFile, kHome / "drivers" / "etc" / "hosts"); }, kHome.string(), {}, nullptr},

    // A platform that would open root's window to the network (vnc listens
    // on port 5900 with no password): the program does not start.
    {"sudo_a_platform_that_listens", Start::Sudo, kMenuFolder, "", nullptr, nullptr, "", {}, nullptr,
     {{"QT_QPA_PLATFORM", "vnc"}}, "QT_QPA_PLATFORM=\"vnc\""},

    // The display's cookie: only a file of the user's own, which is no link.
    CookieCase("sudo_xauthority_a_root_only_file", kSecretFile, nullptr, nullptr, false),
    CookieCase("sudo_xauthority_a_link", kHome / ".Xauthority", nullptr,
               [] {
                 PlantCookie();
                 Link(kHome / "cookie", kHome / ".Xauthority");
               },
               false),
    CookieCase("sudo_xauthority_another_users_file", kOtherUsers / ".Xauthority",
               [] {
                 WriteBytes(kOtherUsers / ".Xauthority", "another user's cookie");
                 Own(kOtherUsers / ".Xauthority", kUser - 1, 0600);
               },
               nullptr, false),
    CookieCase("sudo_xauthority_the_users_own_file_is_kept", kHome / "cookie", nullptr, PlantCookie, true),

    // An 8 GB sparse file in root's folders: refused with the reason, where
    // it used to end root's instance with bad_alloc; no copy of it is made
    // (root's own data folder may be).
    {"sudo_an_8_gb_sparse_file", Start::Sudo, "/tmp/big", "",
     [] {
       WriteBytes("/tmp/big/drivers/etc/hosts", "");
       fs::resize_file("/tmp/big/drivers/etc/hosts", std::uintmax_t(8) << 30);
     },
     nullptr, "/tmp/big/drivers/etc/hosts", {RootHome()}, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Linux, AttackOnRoot, ::testing::ValuesIn(kAttacks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
