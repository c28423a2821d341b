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
      t0 = Clock::now();
      SendMessageW(window->Control(button), BM_CLICK, 0, 0);
      Pump();
      ReportSteps(metric, files, t0, Clock::now());
    }
  }
  window.reset();
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc))
    Report(fresh ? "peak_kb" : "restart_peak_kb", static_cast<double>(pmc.PeakWorkingSetSize) / 1024.0);
  return 0;
}
