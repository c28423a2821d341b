// Measures Quelbrin on large hosts files: the real window on the offscreen
// platform (start-up, block, unblock, write all), the store's own text work,
// and the process's peak memory; beside them three references on the same
// files: the I/O floor, GNU sed applying the tidy-up's replacements, and a
// QPlainTextEdit filled with the same text.
//
// Each measurement runs in a child process of its own, so that its peak
// memory is its own. Prints a table of medians and writes the figures to
// DIR/results.json.
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/make_hosts.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/utf8.h"
#include "store/clsHosts.h"
#include "store/hosts_text.h"
#include "ui/main/box_change.h"
#include "ui/main/qt/hosts_box.h"
#include "ui/main/qt/main_window.h"
#include "ui/qt/appearance.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

long PeakKb() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void Report(const char* metric, double value) { std::printf("%s %.6f\n", metric, value); }

// The window, driven as a user would: start, block, unblock, write all.
int ChildWindow(int argc, char** argv, const fs::path& file, int runs) {
  // One folder a file: the copy of the file as it was before the program
  // first changed it is made at the first start only, as for a user. Set
  // before Qt starts any thread of its own.
  const fs::path work = file.parent_path() / ("work-" + file.filename().string());
  setenv("ComSpec", (work.string() + "\\cmd.exe").c_str(), 1);
  QApplication app(argc, argv);
  ui::qt::ApplyDefaultFont();
  fs::create_directories(work / "drivers" / "etc");
  for (int r = 0; r < runs; ++r) {
    // Copied by the system: the benchmark holds no copy of its own, which
    // would count in the program's peak.
    fs::copy_file(file, work / "drivers" / "etc" / "hosts", fs::copy_options::overwrite_existing);
    auto t0 = Clock::now();
    auto* w = new ui::qt::MainWindow();
    if (!w->form().Form_Load()) return 1;
    QApplication::processEvents();
    Report("startup", Since(t0));

    w->findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(QStringLiteral("bench%1.example").arg(r));
    for (const char* button : {"Command1", "Command2", "Command3"}) {
      auto* b = w->findChild<QPushButton*>(QLatin1String(button));
      t0 = Clock::now();
      b->click();
      QApplication::processEvents();
      Report(button == std::string("Command1") ? "block" : button == std::string("Command2") ? "unblock" : "write_all",
             Since(t0));
      if (button == std::string("Command1")) {
        // Finding the name just blocked, at the very end, from the start.
        w->HostsSelect(0, 0);
        const std::u16string name = u"bench" + QString::number(r).toStdU16String() + u".example";
        t0 = Clock::now();
        w->form().FindNext(FindRequest{name, true, true});
        Report("find", Since(t0));
        if (w->HostsSelection().start == 0) return 1;
      }
    }
    delete w;
  }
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
  std::u16string text = platform::AnsiToUnicode(ReadAll(file));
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
  }
  return 0;
}

// The I/O floor: the file read whole and the same bytes written back safely.
int ChildIo(const fs::path& file, int runs) {
  const fs::path copy = file.parent_path() / ("io-" + std::to_string(getpid()));
  WriteAll(copy, ReadAll(file));
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    auto bytes = platform::ReadWholeFile(copy.u16string());
    if (!bytes || !platform::WriteWholeFile(copy.u16string(), bytes.value())) return 1;
    Report("io", Since(t0));
  }
  fs::remove(copy);
  return 0;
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

// Reads and decodes the file a piece at a time, as the store does.
std::u16string ReadDecoded(const fs::path& file) {
  std::optional<platform::AnsiDecoder> decoder;
  if (!platform::ReadFilePieces(
          file.u16string(), [&](std::uint64_t n) { decoder.emplace(static_cast<std::size_t>(n)); },
          [&](std::string_view piece) { decoder->Feed(piece); }))
    std::exit(1);
  std::u16string text = decoder->Finish();
  if (text.size() >= 2 && text.substr(text.size() - 2) == u"\r\n") text.resize(text.size() - 2);
  return text;
}

// Where a block's time goes: the same steps as the store and the window take
// them, one by one on the clock.
int ChildBreakdown(int argc, char** argv, const fs::path& file, int runs) {
  QApplication app(argc, argv);
  ui::qt::ApplyDefaultFont();
  const fs::path copy = file.parent_path() / ("breakdown-" + std::to_string(getpid()));
  const std::string original = ReadAll(file);
  ui::qt::HostsBox box;
  box.resize(497, 249);
  box.show();
  for (int r = 0; r < runs; ++r) {
    WriteAll(copy, original);
    box.Replace(0, box.Utf8().size(), platform::ToUtf8(platform::AnsiToUnicode(original)));
    QApplication::processEvents();
    auto t0 = Clock::now();
    std::u16string text = ReadDecoded(copy);
    Report("b_read", Since(t0));
    t0 = Clock::now();
    auto added = hosts::WithHostAdded(std::move(text), u"breakdown.example");
    Report("b_rule", Since(t0));
    t0 = Clock::now();
    const platform::AnsiInPlace ansi = platform::UnicodeToAnsiInPlace(*added, "\r\n");
    Report("b_encode", Since(t0));
    t0 = Clock::now();
    if (!platform::WriteWholeFile(copy.u16string(), ansi.bytes)) return 1;
    Report("b_write", Since(t0));
    t0 = Clock::now();
    if (!platform::FileHolds(copy.u16string(), ansi.bytes).value()) return 1;
    Report("b_verify", Since(t0));
    added.reset();
    t0 = Clock::now();
    const std::u16string shown = ReadDecoded(copy);
    Report("b_reload", Since(t0));
    t0 = Clock::now();
    const ui::BoxChange change = ui::ChangeBetween(box.Utf8(), shown);
    box.Replace(change.from, change.to, platform::ToUtf8(shown, change.textFrom, change.textTo));
    box.CaretToEnd();
    QApplication::processEvents();
    Report("b_box", Since(t0));
  }
  fs::remove(copy);
  return 0;
}

// The Windows program's window under Wine, on the same file.
int ChildWine(const fs::path& file, int runs) {
  const fs::path exe = fs::absolute("build/windows/bench/quelbrin_win32_bench.exe");
  if (!fs::exists(exe)) return 0;  // no Windows build: no figures
  const fs::path work = fs::absolute(file.parent_path() / ("wine-" + std::to_string(getpid())));
  fs::create_directories(work / "drivers" / "etc");
  fs::copy_file(file, work / "hosts-original", fs::copy_options::overwrite_existing);
  std::string folder = "Z:" + work.string();
  std::replace(folder.begin(), folder.end(), '/', '\\');
  const std::string cmd = "WINEPREFIX='" + fs::absolute("build/windows/wineprefix").string() +
                          "' tests/run_wine.sh '" + exe.string() + "' '" + folder + "' " + std::to_string(runs);
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return 1;
  char metric[64];
  double value;
  while (std::fscanf(p, "%63s %lf", metric, &value) == 2) std::printf("wine_%s %.6f\n", metric, value);
  const int rc = pclose(p);
  fs::remove_all(work);
  return rc == 0 ? 0 : 1;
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
  Report("peak_kb", static_cast<double>(PeakKb()));
  return 0;
}

using Figures = std::map<std::string, std::vector<double>>;

Figures RunChild(const char* self, const std::string& mode, const fs::path& file, int runs) {
  const std::string cmd = std::string("'") + self + "' --child " + mode + " '" + file.string() + "' " +
                          std::to_string(runs);
  Figures out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char metric[64];
  double value;
  while (std::fscanf(p, "%63s %lf", metric, &value) == 2) out[metric].push_back(value);
  if (pclose(p) != 0) std::cerr << "benchmark child failed: " << cmd << "\n";
  return out;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "--child") {
    // The user's data folder of the benchmark's own.
    setenv("XDG_DATA_HOME", fs::absolute(fs::path(argv[3]).parent_path() / "data").c_str(), 1);
    const std::string mode = argv[2];
    const fs::path file = argv[3];
    const int runs = std::atoi(argv[4]);
    if (mode == "window") return ChildWindow(argc, argv, file, runs);
    if (mode == "store") return ChildStore(file, runs);
    if (mode == "io") return ChildIo(file, runs);
    if (mode == "sed") return ChildSed(file, runs);
    if (mode == "plain") return ChildPlain(argc, argv, file, runs);
    if (mode == "breakdown") return ChildBreakdown(argc, argv, file, runs);
    if (mode == "wine") return ChildWine(file, runs);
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

  struct Row {
    std::size_t lines;
    std::size_t bytes;
    std::map<std::string, double> m;
  };
  std::vector<Row> rows;
  for (const std::size_t lines : sizes) {
    const fs::path file = dir / ("hosts-" + std::to_string(lines));
    if (!fs::exists(file)) WriteAll(file, bench::MakeHosts(lines));
    Row row{lines, static_cast<std::size_t>(fs::file_size(file)), {}};
    std::cerr << "measuring " << lines << " lines (" << row.bytes / 1e6 << " MB)...\n";
    for (const char* mode : {"window", "store", "io", "sed", "plain", "breakdown", "wine"}) {
      if (std::string(mode) == "breakdown" && lines != sizes.back()) continue;
      // Each start-up in a fresh process, as a user starts the program.
      const bool fresh = std::string(mode) == "window" || std::string(mode) == "wine";
      Figures f;
      for (int r = 0; r < (fresh ? runs : 1); ++r)
        for (auto& [metric, values] : RunChild(argv[0], mode, file, fresh ? 1 : runs))
          f[metric].insert(f[metric].end(), values.begin(), values.end());
      for (const auto& [metric, values] : f) {
        const std::string key = std::string(mode) == "plain" && metric == "peak_kb" ? "plain_peak_kb" : metric;
        row.m[key] = Median(values);
      }
    }
    rows.push_back(row);
  }

  std::printf("\n%-9s %-14s %12s   %-22s %12s %8s\n", "lines", "what", "Quelbrin", "reference", "reference", "ratio");
  auto line = [](const Row& r, const char* what, double v, const char* unit, const char* ref, double rv) {
    const double scale = std::string(unit) == "MB" ? 1.0 / 1024 : 1000.0;
    std::printf("%-9zu %-14s %9.1f %-2s   %-22s %9.1f %-2s %8.2f\n", r.lines, what, v * scale, unit, ref, rv * scale,
                unit, rv > 0 ? v / rv : 0.0);
  };
  for (const Row& r : rows) {
    const auto& m = r.m;
    auto get = [&m](const char* k) { auto it = m.find(k); return it == m.end() ? 0.0 : it->second; };
    line(r, "start-up", get("startup"), "ms", "QPlainTextEdit fill", get("plain"));
    line(r, "block", get("block"), "ms", "I/O floor", get("io"));
    line(r, "unblock", get("unblock"), "ms", "I/O floor", get("io"));
    line(r, "write all", get("write_all"), "ms", "I/O floor", get("io"));
    line(r, "tidy-up text", get("tidy"), "ms", "sed chain", get("sed"));
    line(r, "AddHost text", get("add_text"), "ms", "I/O floor", get("io"));
    line(r, "RemoveHost text", get("remove_text"), "ms", "I/O floor", get("io"));
    line(r, "find at end", get("find"), "ms", "u16string_view::find", get("find_reference"));
    line(r, "peak memory", get("peak_kb"), "MB", "QPlainTextEdit peak", get("plain_peak_kb"));
    std::printf("%-9s %-14s %9.2f x file size (%.1f MB)\n", "", "", get("peak_kb") * 1024 / r.bytes, r.bytes / 1e6);
    if (m.count("wine_startup")) {
      line(r, "Wine start-up", get("wine_startup"), "ms", "Linux build", get("startup"));
      line(r, "Wine block", get("wine_block"), "ms", "Linux build", get("block"));
      line(r, "Wine unblock", get("wine_unblock"), "ms", "Linux build", get("unblock"));
      line(r, "Wine write all", get("wine_write_all"), "ms", "Linux build", get("write_all"));
      line(r, "Wine peak", get("wine_peak_kb"), "MB", "Linux build", get("peak_kb"));
    }
    if (m.count("b_read")) {
      std::printf("%-9zu block, step by step:", r.lines);
      for (const char* k : {"b_read", "b_rule", "b_encode", "b_write", "b_verify", "b_reload", "b_box"})
        std::printf(" %s %.1f ms", std::string(k).substr(2).c_str(), get(k) * 1000);
      std::printf("\n");
    }
    std::printf("\n");
  }
  if (rows.size() >= 2) {
    const Row& a = rows[rows.size() - 2];
    const Row& b = rows.back();
    std::printf("growth from %zu to %zu lines (sizes x%.2f):", a.lines, b.lines, double(b.bytes) / a.bytes);
    for (const char* k : {"startup", "block", "unblock", "write_all", "tidy", "add_text", "remove_text", "peak_kb"}) {
      const double x = a.m.count(k) && a.m.at(k) > 0 ? b.m.at(k) / a.m.at(k) : 0;
      std::printf(" %s x%.2f", k, x);
    }
    std::printf("\n");
  }

  std::ofstream json(dir / "results.json");
  json << "{\n  \"runs\": " << runs << ",\n  \"sizes\": [\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    json << "    {\"lines\": " << rows[i].lines << ", \"bytes\": " << rows[i].bytes;
    for (const auto& [k, v] : rows[i].m) json << ", \"" << k << (k.find("kb") == std::string::npos ? "_s" : "") << "\": " << v;
    json << "}" << (i + 1 < rows.size() ? "," : "") << "\n";
  }
  json << "  ]\n}\n";
  std::printf("figures written to %s\n", (dir / "results.json").c_str());
  return 0;
}
