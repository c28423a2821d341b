// Measures Quelbrin on large hosts files: the real window on the offscreen
// platform (start-up, block, unblock, write all, and a start-up whose tidy-up
// finds nothing to change), where the time of each goes, step by step, on
// the window's own path, the store's own text work, and the process's peak
// memory. Beside them, in the same run and the same folder, the I/O floor:
// what the program's own file calls cost with no other work (its piece-by-
// piece read, its safe write, its read-back), and two references: GNU sed
// applying the tidy-up's replacements and a QPlainTextEdit filled with the
// same text. Each start is judged against the I/O it does, and each block
// against an append of one entry. The Linux program runs as a black box too,
// and the Windows program under Wine beside it, in-process and as a black
// box.
//
// Each measurement runs in a child process of its own, so that its peak
// memory is its own. Prints a table of medians, with each figure's ratio to
// its reference and its target, writes the figures to DIR/results.json, and
// fails when a measurement could not be made.
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/make_hosts.h"
#include "bench/timing_files.h"
#include "text/codepage.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "text/utf8.h"
#include "store/hosts_text.h"
#include "ui/main/qt/hosts_box.h"
#include "ui/main/qt/main_window.h"
#include "ui/qt/appearance.h"

namespace fs = std::filesystem;
using bench::Clock;

namespace {

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

long PeakKb() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The peak since the last ResetPeak(), as Linux keeps it; 0 where it is not
// told.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
long PeakSinceResetKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Puts what the set-up wrote on the disk, so that no measured flush pays for
// a copy that some earlier step left unwritten.
void Settle(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
}

void Report(const std::string& metric, double value) { std::printf("%s %.6f\n", metric.c_str(), value); }

void ReportSteps(const std::string& metric, const bench::TimingFiles& files, Clock::time_point t0,
                 Clock::time_point t1) {
  Report(metric, std::chrono::duration<double>(t1 - t0).count());
  for (const auto& [step, seconds] : files.Steps(t0, t1)) Report(metric + "." + step, seconds);
}

// The window's folder: the hosts file lies in drivers/etc below it, as below
// the system folder that ComSpec names.
fs::path WorkOf(const fs::path& file) { return file.parent_path() / ("work-" + file.filename().string()); }
fs::path HostsIn(const fs::path& work) { return work / "drivers" / "etc" / "hosts"; }

// The window, driven as a user would. "window": a fresh copy of the file,
// then start, block, find, unblock, write all. "restart": a start on the file
// as the last run left it, which the tidy-up has nothing more to do to.
int ChildWindow(int argc, char** argv, const fs::path& file, bool fresh) {
  const fs::path work = WorkOf(file);
  // Set before Qt starts any thread of its own.
  setenv("ComSpec", (work.string() + "\\cmd.exe").c_str(), 1);
  QApplication app(argc, argv);
  ui::qt::ApplyDefaultFont();
  fs::create_directories(HostsIn(work).parent_path());
  // Copied by the system: the benchmark holds no copy of its own, which
  // would count in the program's peak. The copy of the file as it was before
  // the program first changed it is made at the first start only, as for a
  // user.
  if (fresh || !fs::exists(HostsIn(work)))
    fs::copy_file(file, HostsIn(work), fs::copy_options::overwrite_existing);
  Settle(work);
  bench::TimingFiles files(platform::SystemFiles());
  auto t0 = Clock::now();
  auto* w = new bench::TimedWindow<ui::qt::MainWindow>(files);
  if (!w->form().Form_Load()) return 1;
  QApplication::processEvents();
  ReportSteps(fresh ? "startup" : "startup_unchanged", files, t0, Clock::now());
  if (!fresh) {
    Report("restart_peak_kb", static_cast<double>(PeakKb()));
    delete w;
    return 0;
  }

  // The commands' own peak, beside the start-up's.
  ResetPeak();
  const QString host = QStringLiteral("bench%1.example").arg(getpid());
  w->findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(host);
  for (const char* button : {"Command1", "Command2", "Command3"}) {
    auto* b = w->findChild<QPushButton*>(QLatin1String(button));
    w->replacing = w->caretToEnd = w->status = {};
    t0 = Clock::now();
    b->click();
    const auto clicked = Clock::now();
    QApplication::processEvents();
    const auto processed = Clock::now();
    const std::string name = button == std::string("Command1")   ? "block"
                             : button == std::string("Command2") ? "unblock"
                                                                 : "write_all";
    ReportSteps(name, files, t0, processed);
    // The events after the click (the box's paint above all), part of the box's step.
    Report(name + ".after_click", std::chrono::duration<double>(processed - clicked).count());
    Report(name + ".box_replace", std::chrono::duration<double>(w->replacing).count());
    Report(name + ".box_caret", std::chrono::duration<double>(w->caretToEnd).count());
    Report(name + ".status", std::chrono::duration<double>(w->status).count());
    if (name == "block") {
      // Finding the name just blocked, at the very end, from the start.
      w->HostsSelect(0, 0);
      t0 = Clock::now();
      w->form().FindNext(FindRequest{host.toStdU16String(), true, true});
      Report("find", Since(t0));
      if (w->HostsSelection().start == 0) return 1;
    }
  }
  Report("commands_peak_kb", static_cast<double>(PeakSinceResetKb()));

  // The box's first paint at the file's end, as a screen reader's user meets
  // it (what the accessible object costs), beside the same paint with no
  // screen reader. Each starts from the view at the file's top, painted.
  auto* box = w->findChild<ui::qt::HostsBox*>();
  if (!box) return 1;
  // The first paint at the start, with a screen reader, is the reference: an
  // accessible object that counts its offsets from the start of the text
  // (QScintilla's own) costs nothing there and some 126 ms at the end of a
  // million lines.
  for (const bool reader : {false, true}) {
    QAccessible::setActive(reader);
    t0 = Clock::now();
    box->Send(QsciScintillaBase::SCI_DOCUMENTSTART);
    box->repaint();
    QApplication::processEvents();
    if (reader) Report("box_paint_at_start", Since(t0));
    t0 = Clock::now();
    box->Send(QsciScintillaBase::SCI_DOCUMENTEND);
    box->repaint();
    QApplication::processEvents();
    Report(reader ? "box_paint_at_end" : "box_paint_at_end_unread", Since(t0));
  }
  QAccessible::setActive(false);
  delete w;
  Report("peak_kb", static_cast<double>(PeakKb()));
  return 0;
}

std::u16string Copy(const std::u16string& s) {
  std::u16string c;
  c.reserve(s.size() + 256);
  c = s;
  return c;
}

// The store's own text work, without file access.
int ChildStore(const fs::path& file, int runs) {
  const std::string bytes = ReadAll(file);
  std::u16string text;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    text = platform::AnsiToUnicode(bytes);
    Report("decode", Since(t0));
  }
  if (text.size() >= 2 && text.substr(text.size() - 2) == u"\r\n") text.resize(text.size() - 2);
  for (int r = 0; r < runs; ++r) {
    // Each step works on its own copy, made before the clock starts, as the
    // store hands each step the text it has just read (with room to append).
    std::u16string input = Copy(text);
    auto t0 = Clock::now();
    const std::u16string tidied = hosts::Tidy(std::move(input));
    Report("tidy", Since(t0));
    input = Copy(tidied);
    t0 = Clock::now();
    const std::u16string again = hosts::Tidy(std::move(input));
    Report("tidy_unchanged", Since(t0));
    if (again.size() != tidied.size()) return 1;
    input = Copy(tidied);
    t0 = Clock::now();
    auto added = hosts::WithHostAdded(std::move(input), u"bench.example");
    Report("add_text", Since(t0));
    t0 = Clock::now();
    const std::size_t at = std::u16string_view(*added).find(u"bench.example");
    Report("find_reference", Since(t0));
    if (at == std::u16string_view::npos) return 1;
    input = Copy(*added);
    t0 = Clock::now();
    auto removed = hosts::WithHostRemoved(std::move(input), u"bench.example");
    Report("remove_text", Since(t0));
    if (removed->size() < tidied.size()) return 1;
    input = Copy(tidied);
    t0 = Clock::now();
    const platform::AnsiInPlace ansi = platform::UnicodeToAnsiInPlace(input, "\r\n");
    Report("encode", Since(t0));
    if (!ansi.ok()) return 1;
  }
  return 0;
}

// The I/O floor, in the window's own folder: the program's own file calls on
// the same bytes, with no other work. The file read a piece at a time (the
// pieces looked at by no one), written back safely, and read back.
int ChildIo(const fs::path& file, int runs) {
  const fs::path work = WorkOf(file);
  const fs::path copy = HostsIn(work).parent_path() / "io-floor";
  fs::create_directories(copy.parent_path());
  fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
  const std::string bytes = ReadAll(file);
  const std::u16string path = copy.u16string();
  for (int r = 0; r < runs; ++r) {
    Settle(work);
    const auto t0 = Clock::now();
    if (!platform::ReadFilePieces(path, [](std::uint64_t) {}, [](std::string_view) {})) return 1;
    const auto t1 = Clock::now();
    platform::Written written;
    if (!platform::WriteWholeFile(path, platform::BytesSource(bytes), platform::WriteMode::Normal, nullptr, &written))
      return 1;
    const auto t2 = Clock::now();
    if (!platform::FileHolds(path, written).value()) return 1;
    const auto t3 = Clock::now();
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    Report("io", seconds(t3 - t0));
    Report("io.read", seconds(t1 - t0));
    Report("io.write", seconds(t2 - t1));
    Report("io.verify", seconds(t3 - t2));
    // What a user waits for at a block: the bytes of one entry added at the
    // file's end, flushed.
    static constexpr char kEntry[] = "127.0.0.1\texample.com #\r\n";
    const auto t4 = Clock::now();
    const int fd = ::open(copy.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return 1;
    const bool appended = ::write(fd, kEntry, sizeof kEntry - 1) == static_cast<ssize_t>(sizeof kEntry - 1) &&
                          ::fdatasync(fd) == 0;
    ::close(fd);
    if (!appended) return 1;
    Report("append_floor", seconds(Clock::now() - t4));
  }
  fs::remove(copy);
  return 0;
}

// The I/O a start on a tidy file cannot do without: read the file as the
// program does (a piece at a time), and show it in a box of the program's own
// kind, at the window's size, the box's own way (its document filled apart
// and handed over, caret at its end), painted once. The decoding between the
// two is text work, as the tidy-up is, and left off the clock: the program
// does it on a thread while the read goes on, so a floor that did it in
// series would be no floor. The text goes in whole, in one piece. The box is made and shown before the clock starts, as the
// window is on the screen before the program starts on the file.
int ChildShow(int argc, char** argv, const fs::path& file) {
  QApplication app(argc, argv);
  ui::qt::ApplyDefaultFont();
  ui::qt::HostsBox box;
  box.resize(497, 249);
  box.show();
  QApplication::processEvents();
  const auto t0 = Clock::now();
  std::string bytes;
  if (!platform::ReadFilePieces(
          file.u16string(), [&bytes](std::uint64_t n) { bytes.reserve(n); },
          [&bytes](std::string_view p) { bytes.append(p); }))
    return 1;
  const double read = Since(t0);
  // Decoding is the program's text work, not I/O: done off the clock.
  const std::string utf8 = platform::ToUtf8(platform::AnsiToUnicode(bytes));
  // The box's own way in (a document filled apart, then handed over, caret
  // at its end), given the whole text in one piece.
  const auto t1 = Clock::now();
  box.Load([&utf8](const ui::ScintillaBox::Sink& take, const ui::ScintillaBox::Expect& expect) {
    expect(utf8.size());
    take(utf8);
  });
  box.repaint();
  QApplication::processEvents();
  Report("show_floor", read + Since(t1));
  Report("show_floor.read", read);
  return box.Send(QsciScintillaBase::SCI_GETLENGTH) > 0 ? 0 : 1;
}

// GNU sed applying the tidy-up's four replacements.
int ChildSed(const fs::path& file, int runs) {
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      freopen("/dev/null", "w", stdout);
      setenv("LC_ALL", "C", 1);
      execlp("sed", "sed", "-e", "s/     /\t/g", "-e", "s/    /\t/g", "-e", "s/127\\.0\\.0\\.1 /127.0.0.1\t/g", "-e",
             "s/\t\t/\t/g", file.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    Report("sed", Since(t0));
  }
  return 0;
}

// A QPlainTextEdit filled with the same text, caret at its end.
int ChildPlain(int argc, char** argv, const fs::path& file, int runs) {
  QApplication app(argc, argv);
  ui::qt::ApplyDefaultFont();
  const std::u16string text = platform::AnsiToUnicode(ReadAll(file));
  const QString q = QString::fromStdU16String(text);
  for (int r = 0; r < runs; ++r) {
    auto* edit = new QPlainTextEdit;
    edit->resize(497, 249);
    edit->show();
    QApplication::processEvents();
    const auto t0 = Clock::now();
    edit->setPlainText(q);
    edit->moveCursor(QTextCursor::End);
    edit->ensureCursorVisible();
    QApplication::processEvents();
    Report("plain", Since(t0));
    delete edit;
  }
  Report("plain_peak_kb", static_cast<double>(PeakKb()));
  return 0;
}

// The Windows program under Wine, on the same file: its window in-process
// ("wine", "wine-restart"), and the program itself as a user starts it
// ("blackbox", "blackbox-restart").
int ChildWine(const fs::path& file, const std::string& mode) {
  const fs::path bin = fs::absolute("build/windows");
  const bool blackbox = mode.rfind("blackbox", 0) == 0;
  const fs::path exe = bin / "bench" / (blackbox ? "quelbrin_win32_blackbox.exe" : "quelbrin_win32_bench.exe");
  if (!fs::exists(exe)) return 3;  // no Windows build: no figures
  const fs::path work = fs::absolute(file.parent_path() / ((blackbox ? "blackbox-" : "wine-") + file.filename().string()));
  fs::create_directories(work / "drivers" / "etc");
  fs::copy_file(file, work / "hosts-original", fs::copy_options::overwrite_existing);
  auto windows = [](const fs::path& p) {
    std::string s = "Z:" + p.string();
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
  };
  const bool restart = mode.find("restart") != std::string::npos;
  std::string cmd = "WINEPREFIX='" + (bin / "wineprefix").string() + "' tests/run_wine.sh '" + exe.string() + "' ";
  if (blackbox) cmd += "'" + windows(bin / "quelbrin.exe") + "' ";
  cmd += "'" + windows(work) + "' " + (restart ? "restart" : "fresh");
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return 1;
  char metric[128];
  double value;
  while (std::fscanf(p, "%127s %lf", metric, &value) == 2) std::printf("wine_%s %.6f\n", metric, value);
  return pclose(p) == 0 ? 0 : 1;
}

// Whether every thread of the process is asleep (none running, none
// waiting on the disk); false once it is gone.
bool AllAsleep(pid_t pid) {
  std::error_code ec;
  bool any = false;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const std::size_t close = stat.rfind(')');  // the name may hold anything
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    const char state = stat[close + 2];
    if (state != 'S' && state != 'I') return false;
    any = true;
  }
  return any && !ec;
}

// Whether an X window of the process is on the screen.
bool WindowMapped(pid_t pid) {
  const std::string cmd = "xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  char line[64];
  const bool found = std::fgets(line, sizeof line, p) != nullptr;
  pclose(p);
  return found;
}

// The Linux program as a user starts it, on a display of its own (Xvfb),
// watched from outside: from the fork to its window on the screen, and to the
// file shown. No one outside can ask the box what it holds, so "shown" is
// when the program, its window up, first rests: every thread asleep for
// 50 ms on end (the reading and the tidy-up, the box's filling, the writes
// and their flushes all keep a thread running or waiting on the disk; the
// window is disabled and waits for them, and rests only once the file is in
// the box). "fresh": a fresh copy of the file; "restart": the file as the
// last fresh start left it, which the tidy-up has nothing more to do to.
int ChildLinuxBlackbox(const fs::path& file, bool fresh) {
  const fs::path program = fs::absolute("build/quelbrin");
  if (!fs::exists(program)) return 1;
  const fs::path work = fs::absolute(file.parent_path() / ("linux-blackbox-" + file.filename().string()));
  fs::create_directories(HostsIn(work).parent_path());
  if (fresh || !fs::exists(HostsIn(work)))
    fs::copy_file(file, HostsIn(work), fs::copy_options::overwrite_existing);
  Settle(work);
  // A display of the run's own, started before the clock.
  int fds[2];
  if (pipe(fds) != 0) return 1;
  const pid_t x = fork();
  if (x == 0) {
    ::close(fds[0]);
    freopen("/dev/null", "w", stderr);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(fds[1]);
  char display[16] = {};
  const ssize_t got = ::read(fds[0], display, sizeof display - 1);
  ::close(fds[0]);
  int rc = 1;
  if (got > 0) {
    display[std::strcspn(display, "\n")] = 0;
    setenv("DISPLAY", (std::string(":") + display).c_str(), 1);
    unsetenv("QT_QPA_PLATFORM");
    setenv("ComSpec", (work.string() + "\\cmd.exe").c_str(), 1);
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      freopen("/dev/null", "w", stderr);
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto late = [&t0] { return Clock::now() - t0 > std::chrono::seconds(120); };
    while (!WindowMapped(pid) && !late()) {
    }
    const auto t1 = Clock::now();
    auto quiet = Clock::now();
    bool resting = false;
    while (!late()) {
      const bool asleep = AllAsleep(pid);
      if (asleep && !resting) quiet = Clock::now();
      resting = asleep;
      if (resting && Clock::now() - quiet > std::chrono::milliseconds(50)) break;
      usleep(500);
    }
    if (resting && !late()) {
      Report(fresh ? "startup_blackbox" : "startup_unchanged_blackbox", std::chrono::duration<double>(quiet - t0).count());
      Report(fresh ? "startup_blackbox.window" : "startup_unchanged_blackbox.window",
             std::chrono::duration<double>(t1 - t0).count());
      rc = 0;
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  kill(x, SIGTERM);
  waitpid(x, nullptr, 0);
  return rc;
}

using Figures = std::map<std::string, std::vector<double>>;

// Runs one child; false when it failed.
bool RunChild(const char* self, const std::string& mode, const fs::path& file, int runs, Figures& out) {
  const std::string cmd = std::string("'") + self + "' --child " + mode + " '" + file.string() + "' " +
                          std::to_string(runs);
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  char metric[128];
  double value;
  while (std::fscanf(p, "%127s %lf", metric, &value) == 2) out[metric].push_back(value);
  const int status = pclose(p);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
    std::cerr << "no Windows build: nothing measured under Wine\n";
    return true;
  }
  if (status != 0) std::cerr << "benchmark child failed: " << cmd << "\n";
  return status == 0;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Row {
  std::size_t lines;
  std::size_t bytes;
  std::map<std::string, double> m;
  // Of each round's ratio of a figure to its reference, the median.
  std::map<std::string, double> ratios;
  double get(const std::string& k) const {
    const auto it = m.find(k);
    return it == m.end() ? 0.0 : it->second;
  }
};

// One line of the table: the figure, its reference, their ratio and, where
// there is one, the target for that ratio.
// Where the figure and its reference were measured in each round, the median
// of the rounds' ratios (named perRound) is printed beside the ratio of the
// medians, and it is that one the target judges.
void Line(const Row& r, const char* what, double v, const char* unit, const char* ref, double rv, double target = 0,
          const char* perRound = nullptr) {
  if (rv <= 0) return;  // no reference measured at this size
  const double scale = std::string(unit) == "MB" ? 1.0 / 1024 : std::string(unit) == "ms" ? 1000.0 : 1.0;
  double ratio = rv > 0 ? v / rv : 0.0;
  std::printf("%-9zu %-22s %9.1f %-2s   %-24s %9.1f %-2s %7.2f", r.lines, what, v * scale, unit, ref, rv * scale, unit,
              ratio);
  if (perRound && r.ratios.count(perRound)) {
    ratio = r.ratios.at(perRound);
    std::printf("  per round %5.2f", ratio);
  }
  if (target > 0) std::printf("  (target <= %.2f: %s)", target, ratio <= target ? "met" : "not met");
  std::printf("\n");
}

// Where a command's time went: the median of each step, and their sum against
// the command's median.
void Breakdown(const Row& r, const std::string& command, const char* label) {
  const double total = r.get(command);
  if (total <= 0) return;
  std::printf("%-9zu %s, step by step:", r.lines, label);
  double sum = 0;
  for (const char* step : {"before", "recover", "read", "decode", "text", "copies", "write", "verify", "reload",
                           "redecode", "other", "box"}) {
    const std::string key = command + "." + step;
    if (!r.m.count(key)) continue;
    sum += r.get(key);
    std::printf(" %s %.1f", step, r.get(key) * 1000);
  }
  std::printf(" ms; sum %.1f ms = %.2f x the command's %.1f ms", sum * 1000, sum / total, total * 1000);
  // What ran on threads of their own meanwhile: not among the steps.
  const char* separator = " (beside the box, on threads:";
  for (const char* step : {"read", "decode", "copies", "write", "verify"}) {
    const std::string key = command + ".beside." + step;
    if (!r.m.count(key)) continue;
    std::printf("%s %s %.1f", separator, std::string(step) == "decode" ? "tidied and handed on" : step,
                r.get(key) * 1000);
    separator = ",";
  }
  std::printf("%s\n", std::string(separator) == "," ? " ms)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  platform::ApplyProcessSettings();  // as the program's own main() does: the peaks measured are its
  if (argc >= 5 && std::string(argv[1]) == "--child") {
    const std::string mode = argv[2];
    const fs::path file = argv[3];
    const int runs = std::atoi(argv[4]);
    // The user's data folder of the benchmark's own.
    setenv("XDG_DATA_HOME", fs::absolute(file.parent_path() / "data").c_str(), 1);
    if (mode == "window" || mode == "restart") return ChildWindow(argc, argv, file, mode == "window");
    if (mode == "store") return ChildStore(file, runs);
    if (mode == "io") return ChildIo(file, runs);
    if (mode == "show") return ChildShow(argc, argv, file);
    if (mode == "linux-blackbox" || mode == "linux-blackbox-restart")
      return ChildLinuxBlackbox(file, mode == "linux-blackbox");
    if (mode == "sed") return ChildSed(file, runs);
    if (mode == "plain") return ChildPlain(argc, argv, file, runs);
    if (mode.rfind("wine", 0) == 0 || mode.rfind("blackbox", 0) == 0) return ChildWine(file, mode);
    return 2;
  }

  fs::path dir = "build/bench";
  int runs = 5;
  std::vector<std::size_t> sizes{50000, 150000, 1000000};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--dir") dir = argv[i + 1];
    if (opt == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (opt == "--sizes") {
      sizes.clear();
      std::stringstream ss(argv[i + 1]);
      for (std::string s; std::getline(ss, s, ',');) sizes.push_back(std::stoul(s));
    }
  }
  fs::create_directories(dir);

  bool failed = false;
  std::vector<Row> rows;
  for (const std::size_t lines : sizes) {
    const fs::path file = dir / ("hosts-" + std::to_string(lines));
    if (!fs::exists(file)) WriteAll(file, bench::MakeHosts(lines));
    Row row{lines, static_cast<std::size_t>(fs::file_size(file)), {}, {}};
    std::cerr << "measuring " << lines << " lines (" << row.bytes / 1e6 << " MB)...\n";
    Figures f;
    // Each start-up in a fresh process, as a user starts the program; each
    // restart right after the run that left the file tidied. The I/O floor
    // is measured in each round with the rest: the disk's speed changes over
    // the minute or more that the rounds take, and so weighs on the floor and
    // on the commands alike.
    for (int r = 0; r < runs; ++r)
      for (const char* mode : {"io", "show", "window", "restart", "linux-blackbox", "linux-blackbox-restart", "wine", "wine-restart", "blackbox", "blackbox-restart"})
        failed |= !RunChild(argv[0], mode, file, 1, f);
    for (const char* mode : {"store", "sed", "plain"}) {
      // A plain text box of more than a million lines takes minutes and
      // gigabytes: no reference beyond.
      if (std::string(mode) == "plain" && lines > 1000000) continue;
      failed |= !RunChild(argv[0], mode, file, runs, f);
    }
    for (const auto& [metric, values] : f) row.m[metric] = Median(values);
    // Each round's figure against the floor of the same round: the disk's
    // speed, and other work on the machine, weigh on both alike.
    const auto perRound = [&](const char* name, const std::string& figure, std::vector<std::string> floor) {
      const auto n = f.find(figure);
      if (n == f.end() || n->second.size() != static_cast<std::size_t>(runs)) return;
      std::vector<double> q(n->second.size());
      for (std::size_t i = 0; i < q.size(); ++i) {
        double d = 0;
        for (const std::string& k : floor) {
          const auto it = f.find(k);
          if (it == f.end() || it->second.size() != q.size()) return;
          d += it->second[i];
        }
        if (d <= 0) return;
        q[i] = n->second[i] / d;
      }
      row.ratios[name] = Median(q);
    };
    for (const char* c : {"startup", "startup_unchanged", "block", "unblock", "write_all"})
      perRound((std::string(c) + "_to_io_floor").c_str(), c, {"io"});
    perRound("block_to_append_floor", "block", {"append_floor"});
    perRound("wine_block_to_wine_append_floor", "wine_block", {"wine_append_floor"});
    // Each start against the I/O it does: on a tidy file, read it and show
    // it; on a file to tidy, that and the safe write.
    perRound("startup_blackbox_to_startup", "startup_blackbox", {"startup"});
    perRound("startup_unchanged_blackbox_to_startup_unchanged", "startup_unchanged_blackbox", {"startup_unchanged"});
    perRound("startup_unchanged_to_show_floor", "startup_unchanged", {"show_floor"});
    perRound("startup_to_show_and_write_floor", "startup", {"show_floor", "io.write"});
    for (const char* c : {"startup", "startup_unchanged", "block", "unblock", "write_all"})
      perRound((std::string("wine_") + c + "_to_linux").c_str(), std::string("wine_") + c, {c});
    for (const char* needed : {"startup", "startup_unchanged", "block", "unblock", "write_all", "io", "peak_kb", "tidy",
                               "startup_blackbox"})
      if (!row.m.count(needed)) {
        std::cerr << "no figure for " << needed << " at " << lines << " lines\n";
        failed = true;
      }
    rows.push_back(row);
    // The copies of every round, and a file of more than a million lines
    // (hundreds of megabytes), made again more cheaply than kept.
    for (const char* prefix : {"work-", "linux-blackbox-", "wine-", "blackbox-"})
      fs::remove_all(dir / (prefix + file.filename().string()));
    if (lines > 1000000) fs::remove(file);
  }

  std::printf("\n%-9s %-22s %12s   %-24s %12s %7s\n", "lines", "what", "Quelbrin", "reference", "reference", "ratio");
  for (const Row& r : rows) {
    const double io = r.get("io");
    Line(r, "start-up", r.get("startup"), "ms", "I/O floor", io, 3.0, "startup_to_io_floor");
    Line(r, "start-up, tidy: no-op", r.get("startup_unchanged"), "ms", "I/O floor", io, 1.5,
         "startup_unchanged_to_io_floor");
    Line(r, "block", r.get("block"), "ms", "I/O floor", io, 1.25, "block_to_io_floor");
    Line(r, "unblock", r.get("unblock"), "ms", "I/O floor", io, 1.25, "unblock_to_io_floor");
    Line(r, "write all", r.get("write_all"), "ms", "I/O floor", io, 1.15, "write_all_to_io_floor");
    std::printf("%-9s %-22s I/O floor: read %.1f ms, safe write %.1f ms, read back %.1f ms\n", "", "",
                r.get("io.read") * 1000, r.get("io.write") * 1000, r.get("io.verify") * 1000);
    Line(r, "block", r.get("block"), "ms", "append floor", r.get("append_floor"), 3.0, "block_to_append_floor");
    std::printf("%-9s %-22s %s\n", "", "",
                r.m.count("block.copies") ? "this block is the run's first write: it keeps the copies, a whole-file write"
                                          : "after the run's first write (that one keeps the copies: a whole-file write)");
    Line(r, "start-up", r.get("startup"), "ms", "read, show, safe write", r.get("show_floor") + r.get("io.write"), 3.0,
         "startup_to_show_and_write_floor");
    Line(r, "start-up, tidy: no-op", r.get("startup_unchanged"), "ms", "read and show", r.get("show_floor"), 1.5,
         "startup_unchanged_to_show_floor");
    // From the fork to the file shown, as a user meets it, beside the clock
    // inside the program, which starts once Qt has.
    Line(r, "start-up, black box", r.get("startup_blackbox"), "ms", "start-up, in-process", r.get("startup"), 0,
         "startup_blackbox_to_startup");
    Line(r, "no-op, black box", r.get("startup_unchanged_blackbox"), "ms", "no-op, in-process",
         r.get("startup_unchanged"), 0, "startup_unchanged_blackbox_to_startup_unchanged");
    Line(r, "black box: window", r.get("startup_blackbox.window"), "ms", "start-up, black box",
         r.get("startup_blackbox"));
    Line(r, "box: paint at end", r.get("box_paint_at_end"), "ms", "no screen reader", r.get("box_paint_at_end_unread"));
    Line(r, "box: paint at end", r.get("box_paint_at_end"), "ms", "paint at start", r.get("box_paint_at_start"), 3.0);
    Line(r, "start-up", r.get("startup"), "ms", "QPlainTextEdit fill", r.get("plain"));
    Line(r, "tidy-up text", r.get("tidy"), "ms", "sed chain", r.get("sed"));
    Line(r, "tidy-up, tidy text", r.get("tidy_unchanged"), "ms", "tidy-up text", r.get("tidy"));
    Line(r, "decode / encode text", r.get("decode"), "ms", "encode", r.get("encode"));
    Line(r, "AddHost text", r.get("add_text"), "ms", "RemoveHost text", r.get("remove_text"));
    Line(r, "find at end", r.get("find"), "ms", "u16string_view::find", r.get("find_reference"));
    Line(r, "peak memory", r.get("peak_kb"), "MB", "file", r.bytes / 1024.0, 2.5);
    Line(r, "peak, tidy: no-op", r.get("restart_peak_kb"), "MB", "file", r.bytes / 1024.0, 2.5);
    Line(r, "peak, the commands", r.get("commands_peak_kb"), "MB", "file", r.bytes / 1024.0);
    Line(r, "peak memory", r.get("peak_kb"), "MB", "QPlainTextEdit peak", r.get("plain_peak_kb"));
    if (r.m.count("wine_startup")) {
      Line(r, "Wine start-up", r.get("wine_startup"), "ms", "Linux build", r.get("startup"), 1.5,
         "wine_startup_to_linux");
      Line(r, "Wine start-up, no-op", r.get("wine_startup_unchanged"), "ms", "Linux build", r.get("startup_unchanged"), 1.5,
         "wine_startup_unchanged_to_linux");
      Line(r, "Wine block", r.get("wine_block"), "ms", "Linux build", r.get("block"), 1.5,
         "wine_block_to_linux");
      Line(r, "Wine block", r.get("wine_block"), "ms", "append floor under Wine", r.get("wine_append_floor"), 0,
           "wine_block_to_wine_append_floor");
      Line(r, "Wine unblock", r.get("wine_unblock"), "ms", "Linux build", r.get("unblock"), 1.5,
         "wine_unblock_to_linux");
      Line(r, "Wine write all", r.get("wine_write_all"), "ms", "Linux build", r.get("write_all"), 1.5,
         "wine_write_all_to_linux");
      Line(r, "Wine peak", r.get("wine_peak_kb"), "MB", "Linux build", r.get("peak_kb"));
    }
    if (r.m.count("wine_shown")) {
      // From the window's appearing to the file shown in it, against 0.4 s.
      Line(r, "Wine exe: file shown", r.get("wine_shown"), "ms", "target", 0.4, 1.0);
      Line(r, "Wine exe: shown, no-op", r.get("wine_shown_unchanged"), "ms", "target", 0.4, 1.0);
      Line(r, "Wine exe: window shown", r.get("wine_window"), "ms", "Wine start-up", r.get("wine_startup"));
    }
    Breakdown(r, "startup", "start-up");
    Breakdown(r, "startup_unchanged", "start-up, tidy: no-op");
    Breakdown(r, "block", "block");
    Breakdown(r, "unblock", "unblock");
    Breakdown(r, "write_all", "write all");
    Breakdown(r, "wine_startup", "Wine start-up");
    Breakdown(r, "wine_block", "Wine block");
    if (r.m.count("block.after_click") && r.m.count("wine_block.after_click"))
      std::printf("%-9zu of the block's box step: the text replaced %.1f ms, the caret to the end %.1f ms, the status "
                  "line, buttons and wait pointer %.1f ms, the events after the click (the paint) %.1f ms; under Wine "
                  "%.1f, %.1f, %.1f and %.1f ms\n",
                  r.lines, r.get("block.box_replace") * 1000, r.get("block.box_caret") * 1000,
                  r.get("block.status") * 1000, r.get("block.after_click") * 1000,
                  r.get("wine_block.box_replace") * 1000, r.get("wine_block.box_caret") * 1000,
                  r.get("wine_block.status") * 1000, r.get("wine_block.after_click") * 1000);
    std::printf("\n");
  }
  if (rows.size() >= 2) {
    const Row& a = rows[rows.size() - 2];
    const Row& b = rows.back();
    std::printf("growth from %zu to %zu lines (sizes x%.2f):", a.lines, b.lines, double(b.bytes) / a.bytes);
    for (const char* k : {"startup", "startup_unchanged", "block", "unblock", "write_all", "io", "tidy", "add_text",
                          "remove_text", "peak_kb"}) {
      const double x = a.get(k) > 0 ? b.get(k) / a.get(k) : 0;
      std::printf(" %s x%.2f", k, x);
    }
    std::printf("\n");
  }

  std::ofstream json(dir / "results.json");
  json << "{\n  \"runs\": " << runs << ",\n  \"sizes\": [\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    json << "    {\"lines\": " << rows[i].lines << ", \"bytes\": " << rows[i].bytes;
    for (const auto& [k, v] : rows[i].m) json << ", \"" << k << (k.ends_with("_kb") ? "" : "_s") << "\": " << v;
    for (const auto& [k, v] : rows[i].ratios) json << ", \"" << k << "_ratio\": " << v;
    json << "}" << (i + 1 < rows.size() ? "," : "") << "\n";
  }
  json << "  ]\n}\n";
  std::printf("figures written to %s\n", (dir / "results.json").c_str());
  if (failed) std::fprintf(stderr, "the benchmark failed: some figures are missing\n");
  return failed ? 1 : 0;
}
