// Two pieces of work at once: both have ended when RunBeside returns, they
// run on different threads, and a failure of either comes back to the
// caller, the work aside's first.
#include "threads/beside.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

TEST(RunBeside, BothEndBeforeItReturnsEachOnAThreadOfItsOwn) {
  std::atomic<bool> asideEnded = false;
  std::thread::id asideOn, hereOn;
  platform::RunBeside(
      [&] {
        asideOn = std::this_thread::get_id();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // outlasts `here`
        asideEnded = true;
      },
      [&] { hereOn = std::this_thread::get_id(); });
  EXPECT_TRUE(asideEnded);
  EXPECT_EQ(hereOn, std::this_thread::get_id());
  EXPECT_NE(asideOn, hereOn);
}

TEST(RunBeside, WhatEitherThrowsComesBackAfterBothEnded) {
  const struct {
    bool asideThrows, hereThrows;
    const char* expected;
  } cases[] = {{true, false, "aside"}, {false, true, "here"}, {true, true, "aside"}};
  for (const auto& c : cases) {
    bool asideRan = false, hereRan = false;
    std::string caught;
    try {
      platform::RunBeside(
          [&] {
            asideRan = true;
            if (c.asideThrows) throw std::runtime_error("aside");
          },
          [&] {
            hereRan = true;
            if (c.hereThrows) throw std::runtime_error("here");
          });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    EXPECT_TRUE(asideRan && hereRan);
    EXPECT_EQ(caught, c.expected);
  }
}

}  // namespace
