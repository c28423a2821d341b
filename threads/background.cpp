#include "threads/background.h"

#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace platform {
namespace {

struct Worker {
  std::mutex mutex;
  std::thread thread;
  ~Worker() { Finish(); }
  void Finish() {
    std::lock_guard<std::mutex> lock(mutex);
    if (thread.joinable()) thread.join();
  }
};

Worker& TheWorker() {
  static Worker worker;
  return worker;
}

}  // namespace

void InBackground(std::function<void()> work) {
  Worker& w = TheWorker();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (w.thread.joinable()) w.thread.join();
  const auto task = std::make_shared<std::function<void()>>(std::move(work));
  try {
    w.thread = std::thread([task] { (*task)(); });
  } catch (const std::system_error&) {
    (*task)();  // no thread to be had: done here
  }
}

void FinishBackground() { TheWorker().Finish(); }

}  // namespace platform
