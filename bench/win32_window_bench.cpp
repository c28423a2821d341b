// The Windows program's window, driven as a user would on a large hosts
// file, with where the time of each step goes. Run under Wine by
// quelbrin_bench, which starts it once for each start-up; prints one
// "metric seconds" line a figure, as the other benchmark children do.
//
//   quelbrin_win32_bench FOLDER fresh|restart
// FOLDER holds drivers\etc\hosts. "fresh": the file is first copied from
// FOLDER\hosts-original, then the window starts, blocks, unblocks and writes
// all. "restart": the window starts on the file as the last run left it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bench/timing_files.h"
#include "bench/win32_copy.h"
#include "ui/main/win32/main_window.h"

namespace {

using bench::Clock;

void Report(const std::string& metric, double value) {
  std::printf("%s %.6f\n", metric.c_str(), value);
  std::fflush(stdout);
}

void ReportSteps(const std::string& metric, const bench::TimingFiles& files, Clock::time_point t0,
                 Clock::time_point t1) {
  Report(metric, std::chrono::duration<double>(t1 - t0).count());
  for (const auto& [step, seconds] : files.Steps(t0, t1)) Report(metric + "." + step, seconds);
}

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ui::win32::Dispatch(msg);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::wstring folder(argv[1], argv[1] + std::strlen(argv[1]));
  const bool fresh = std::strcmp(argv[2], "fresh") == 0;
  SetEnvironmentVariableW(L"ComSpec", (folder + L"\\cmd.exe").c_str());
  const std::wstring hosts = folder + L"\\drivers\\etc\\hosts";
  if ((fresh || GetFileAttributesW(hosts.c_str()) == INVALID_FILE_ATTRIBUTES) &&
      !bench::CopySettled(folder + L"\\hosts-original", hosts))
    return 1;
  bench::TimingFiles files(platform::SystemFiles());
  auto t0 = Clock::now();
  auto window = std::make_unique<bench::TimedWindow<ui::win32::MainWindow>>(
      files, platform::SystemShell(), platform::SystemNameCache(), platform::SystemElevation(), false);
  if (!window->form().Form_Load()) return 1;
  Pump();
  ReportSteps(fresh ? "startup" : "startup_unchanged", files, t0, Clock::now());
  if (fresh) {
    const std::wstring host = L"bench" + std::to_wstring(GetCurrentProcessId()) + L".example";
    SetWindowTextW(window->Control(frmMainId::Text1), host.c_str());
    const std::pair<int, const char*> commands[] = {
        {frmMainId::Command1, "block"}, {frmMainId::Command2, "unblock"}, {frmMainId::Command3, "write_all"}};
    for (const auto& [button, metric] : commands) {
      window->replacing = window->caretToEnd = window->status = {};
      t0 = Clock::now();
      SendMessageW(window->Control(button), BM_CLICK, 0, 0);
      // What the messages after the click cost (the box's paint above all),
      // not among the steps: they are the box's.
      const auto clicked = Clock::now();
      Pump();
      const auto pumped = Clock::now();
      ReportSteps(metric, files, t0, pumped);
      Report(std::string(metric) + ".after_click", std::chrono::duration<double>(pumped - clicked).count());
      Report(std::string(metric) + ".box_replace", std::chrono::duration<double>(window->replacing).count());
      Report(std::string(metric) + ".box_caret", std::chrono::duration<double>(window->caretToEnd).count());
      Report(std::string(metric) + ".status", std::chrono::duration<double>(window->status).count());
    }
  }
  window.reset();
  if (fresh) {
    // What the wait pointer costs at every command, on and off.
    t0 = Clock::now();
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    Report("wait_pointer", std::chrono::duration<double>(Clock::now() - t0).count());
    // What an append of one entry, flushed, costs here: Wine's own floor for
    // a block, beside the Linux one.
    const std::wstring floor = folder + L"\\append-floor";
    HANDLE h = CreateFileW(floor.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      static constexpr char kEntry[] = "127.0.0.1\texample.com #\r\n";
      DWORD done = 0;
      WriteFile(h, kEntry, sizeof kEntry - 1, &done, nullptr);
      FlushFileBuffers(h);
      CloseHandle(h);
      h = CreateFileW(floor.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      t0 = Clock::now();
      const bool appended = h != INVALID_HANDLE_VALUE && WriteFile(h, kEntry, sizeof kEntry - 1, &done, nullptr) &&
                            FlushFileBuffers(h);
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
      if (appended) Report("append_floor", std::chrono::duration<double>(Clock::now() - t0).count());
      DeleteFileW(floor.c_str());
    }
  }
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc))
    Report(fresh ? "peak_kb" : "restart_peak_kb", static_cast<double>(pmc.PeakWorkingSetSize) / 1024.0);
  return 0;
}
