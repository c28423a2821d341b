// Linked into every test program: the whole program keeps to a user's data
// folder of its own, in a temporary folder, so that no test reaches the real
// user's, even one that sets up no DataHome of its own. Its variable is set
// during static initialisation, before any thread starts; the folder is
// removed at exit.
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

namespace test_support {
namespace {

// The variable that names the base of the user's data folder.
#ifdef _WIN32
constexpr const char* kDataHomeVariable = "LOCALAPPDATA";
#else
constexpr const char* kDataHomeVariable = "XDG_DATA_HOME";
#endif

struct OwnDataFolder {
  OwnDataFolder() { SetEnv(kDataHomeVariable, base.path().string()); }
  TempDir base;
};

const OwnDataFolder kOwnDataFolder;

}  // namespace

const fs::path& OwnDataBase() { return kOwnDataFolder.base.path(); }

}  // namespace test_support
