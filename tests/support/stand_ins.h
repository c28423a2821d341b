// Programs that the code under test starts by name (pkexec, resolvectl,
// nscd), played by scripts in a folder of the test program's own. That
// folder is the whole of PATH, set once, before main and so before any
// thread starts (tests/support/stand_ins.cpp): a test never changes PATH.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

// The folder on PATH. Each test that uses it empties it first
// (EmptyStandIns), so that one test's scripts never play in the next.
const std::filesystem::path& StandInFolder();
void EmptyStandIns();

// Writes the script `name` there, runnable, and returns its path.
std::filesystem::path WriteStandIn(const std::string& name, const std::string& script);

}  // namespace test_support
