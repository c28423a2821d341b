// Writing a whole file: swapped in where the new file can be all that the
// old one is, rewritten in place everywhere else (platform/file_rewrite.cpp).
#include "platform/file.h"
#include "platform/file_policy.h"

namespace platform {
namespace {

Status Write(const sys::Spot& spot, std::string_view bytes, WriteMode mode) {
  if (mode == WriteMode::EvenIfReadOnly)
    return sys::WithoutReadOnlyMark(spot, [&] { return Write(spot, bytes, WriteMode::Normal); });
  bool fallBack = false;
  sys::File current;
  if (Status opened = sys::OpenToReplace(spot, current); !opened) {
    if (sys::Missing(opened.error())) return sys::Swap(spot, nullptr, bytes, fallBack);  // a new file: nothing to keep
    return opened;
  }
  // A file of several names keeps them all only if it is rewritten in place.
  if (current.Names() == 1) {
    Status swapped = sys::Swap(spot, &current, bytes, fallBack);
    if (swapped || !fallBack) return swapped;
  }
  current.Reset();
  return policy::RewriteInPlace(spot, bytes);
}

}  // namespace

Status WriteWholeFile(const std::u16string& path, std::string_view bytes, WriteMode mode) {
  Result<sys::Spot> spot = sys::Find(path, sys::Purpose::Write);
  if (!spot) return spot.error();
  // No write goes over a rewrite cut short whose record cannot be applied.
  if (Status settled = policy::Settle(spot.value(), false); !settled) return settled;
  return Write(spot.value(), bytes, mode);
}

}  // namespace platform
