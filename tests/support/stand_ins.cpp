#include "tests/support/stand_ins.h"

#include <sys/stat.h>

#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

namespace test_support {
namespace {

struct StandIns {
  StandIns() { SetEnv("PATH", folder.path().string()); }
  TempDir folder;
};

const StandIns kStandIns;

}  // namespace

const std::filesystem::path& StandInFolder() { return kStandIns.folder.path(); }

void EmptyStandIns() { EmptyFolder(StandInFolder()); }

std::filesystem::path WriteStandIn(const std::string& name, const std::string& script) {
  const fs::path p = StandInFolder() / name;
  WriteBytes(p, script);
  ::chmod(p.c_str(), 0755);
  return p;
}

}  // namespace test_support
