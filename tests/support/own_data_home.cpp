// Linked into every test program: the whole program keeps to a user's data
// folder of its own, in a temporary folder, so that no test reaches the real
// user's, even one that sets up no DataHome of its own. Removed at exit.
#include "tests/support/temp_dir.h"

namespace {

const test_support::DataHome kOwnDataHome;

}  // namespace
