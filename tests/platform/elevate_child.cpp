// Stands in for the program when the elevation tests start it again: starts
// up as the program does, writes what it then sees to the file "seen" in its
// current folder and its environment to "environment", and reports that it
// has started.
// A file "end-before-window" in that folder makes it end before reporting;
// "hang-before-window" makes it wait for a file "release" (10 s at most)
// first, and then write "released" and end so.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/elevate.h"
#include "platform/env.h"
#include "platform/utf8.h"

#ifndef _WIN32
extern char** environ;
#endif

int main(int argc, char* argv[]) {
  const platform::Status taken = platform::StartUp(argc, argv);
  if (!taken) {
    std::fprintf(stderr, "%s\n", taken.error().reason.c_str());
    return 2;
  }
  {
    std::ofstream seen("seen", std::ios::binary);
    seen << "folder=" << platform::ToUtf8(std::filesystem::current_path().u16string()) << "\n";
    if (std::getenv("ComSpec"))
      seen << "comspec=" << platform::ToUtf8(platform::GetEnv(u"ComSpec")) << "\n";
    else
      seen << "comspec unset\n";
    std::ofstream environment("environment", std::ios::binary);
    for (char** e = environ; e && *e; ++e) environment << *e << "\n";
  }
  if (std::filesystem::exists("hang-before-window")) {
    for (int i = 0; i < 1000 && !std::filesystem::exists("release"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ofstream("released");
    return 4;
  }
  if (std::filesystem::exists("end-before-window")) return 3;
  // Output before the report does not hide it.
  std::printf("starting up\n");
  std::fflush(stdout);
  platform::ReportStarted();
  return 0;
}
