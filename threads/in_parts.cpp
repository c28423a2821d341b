#include "threads/in_parts.h"

#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

void InParts(std::size_t parts, const std::function<void(std::size_t)>& part) {
  std::vector<std::exception_ptr> failed(parts);
  const auto run = [&](std::size_t k) {
    try {
      part(k);
    } catch (...) {
      failed[k] = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(parts);
  std::size_t k = 1;
  try {
    for (; k < parts; ++k) helpers.emplace_back(run, k);
  } catch (const std::system_error&) {
    // No more threads to be had: the rest on this one.
  }
  if (parts > 0) run(0);
  for (std::size_t rest = k; rest < parts; ++rest) run(rest);
  for (std::thread& helper : helpers) helper.join();
  for (const std::exception_ptr& e : failed)
    if (e) std::rethrow_exception(e);
}

}  // namespace platform
