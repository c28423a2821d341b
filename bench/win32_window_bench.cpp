// The Windows program's window, driven as a user would on a large hosts
// file: start-up, block, unblock, write all. Run under Wine by
// quelbrin_bench, which starts it once for each start-up; prints one
// "metric seconds" line a figure, as the other benchmark children do.
//
//   quelbrin_win32_bench FOLDER RUNS
// FOLDER holds drivers\etc\hosts; every run starts from a copy of
// FOLDER\hosts-original.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ui/main/win32/main_window.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void Report(const char* metric, double value) {
  std::printf("%s %.6f\n", metric, value);
  std::fflush(stdout);
}

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ui::win32::Dispatch(msg);
}

void Click(HWND button) {
  SendMessageW(button, BM_CLICK, 0, 0);
  Pump();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::wstring folder(argv[1], argv[1] + std::strlen(argv[1]));
  const int runs = std::atoi(argv[2]);
  SetEnvironmentVariableW(L"ComSpec", (folder + L"\\cmd.exe").c_str());
  const std::wstring hosts = folder + L"\\drivers\\etc\\hosts";
  for (int r = 0; r < runs; ++r) {
    if (!CopyFileW((folder + L"\\hosts-original").c_str(), hosts.c_str(), FALSE)) return 1;
    auto t0 = Clock::now();
    auto window = std::make_unique<ui::win32::MainWindow>(platform::SystemFiles(), platform::SystemShell(),
                                                          platform::SystemNameCache(), platform::SystemElevation(),
                                                          false);
    if (!window->form().Form_Load()) return 1;
    Pump();
    Report("startup", Since(t0));
    const std::wstring host = L"bench" + std::to_wstring(r) + L".example";
    SetWindowTextW(window->Control(frmMainId::Text1), host.c_str());
    const std::pair<int, const char*> commands[] = {
        {frmMainId::Command1, "block"}, {frmMainId::Command2, "unblock"}, {frmMainId::Command3, "write_all"}};
    for (const auto& [button, metric] : commands) {
      t0 = Clock::now();
      Click(window->Control(button));
      Report(metric, Since(t0));
    }
  }
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc))
    Report("peak_kb", static_cast<double>(pmc.PeakWorkingSetSize) / 1024.0);
  return 0;
}
