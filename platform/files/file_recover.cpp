// The recovery at start, before the file is first read: what earlier runs
// that were cut short left is put right.
#include "platform/file.h"
#include "platform/files/file_policy.h"

namespace platform {

Status RecoverFile(const std::u16string& path) {
  Result<sys::FileLocation> found = sys::Find(path, sys::Purpose::Write);
  if (!found) {
    // Nothing there to recover where the way to it is not there; what was
    // refused, or failed on the way, is said.
    if (sys::Missing(found.error()) && found.error().refusal.kind == Refusal::Kind::None) return Done{};
    return found.error();
  }
  sys::ClearLeftovers(found.value());
  policy::ClearCopyLeftovers(found.value());
  return policy::RollBackCutShort(found.value(), true);
}

}  // namespace platform
