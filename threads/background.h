// Work the program need not wait for, done on a thread of its own: one piece
// at a time, each started once the one before has ended, and the thread gone
// once it is done.
#pragma once

#include <functional>

namespace platform {

void InBackground(std::function<void()> work);

// Waits until the work handed over so far is done; then no thread of it
// runs. Before anything that must be the process's only thread.
void FinishBackground();

}  // namespace platform
