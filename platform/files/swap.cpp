// The swap's order of steps (platform/files/file_policy.h), once, over each
// system's primitives (platform/file_system.h): the new file is made and
// filled beside the old one; the file that has the name is checked; the new
// file takes the name; the file it took it from is checked once more, and
// goes back where it is not the one checked; the old file goes.
#include "platform/files/file_policy.h"

namespace platform::policy {

Status Swap(const sys::FileLocation& location, sys::File* current,
            const std::function<Status(const sys::File& out)>& fill, const SwapCheck& check, bool& fallBack) {
  // On failure before the new file has the name nothing has changed: the
  // old file is there as it was.
  fallBack = current != nullptr;
  Result<sys::Replacement> made = sys::MakeReplacement(location, current, fill);
  if (!made) return made.error();
  sys::Replacement& out = made.value();
  if (!current) return sys::PlaceNew(location, out);

  // The file that has the name now, held and checked.
  sys::File now;
  bool inPlace = false;
  Status still = sys::OpenRegular(location, sys::Access::Read, now);
  if (still) {
    if (Status held = sys::HoldForSwap(now); !held) {
      fallBack = false;  // the rewrite in place would wait for the same hold
      still = held;
    } else if (check.before && !(still = check.before(now, inPlace))) {
      fallBack = inPlace;  // else not to be written at all
    }
  }
  if (!still) {
    now.Reset();
    sys::Discard(location, out);
    return still;
  }
  sys::LetGoBeforeSwap(now);
  sys::AtMoment(sys::Moment::SwapChecked);

  const Result<bool> exchanged = sys::ExchangeNames(location, out, fallBack);
  if (!exchanged) {
    now.Reset();
    sys::Discard(location, out);
    return exchanged.error();
  }
  sys::File old;
  if (!exchanged.value()) {
    old = std::move(now);  // renamed over: the file checked is the old one
  } else {
    sys::AtMoment(sys::Moment::Swapped);
    // The new file has the name; the one it took the name from is beside
    // it, and must be the one checked: a file that another program renamed
    // there after the check is not swapped out unseen.
    Status same = sys::OpenSwappedOut(location, out, old);
    if (same && old.IsOpen() && check.before) same = check.before(old, inPlace);
    if (!same) {
      old.Reset();
      bool overtaken = false;
      const Status undone = sys::SwapBack(location, out, same, overtaken);
      if (!undone && !overtaken) {
        // The name holds what was last put there, and what it took the name
        // from stays beside it, for the next start.
        fallBack = false;
        return undone;
      }
      // The old file is back, and the write did not happen (or another
      // program's file has the name): what another program appended to the
      // new file while it had the name goes on at the end of the file that
      // has it again; where that fails, that is the answer.
      const Status carried = undone ? sys::CarryBack(location, out) : Status(Done{});
      fallBack = undone && inPlace && carried;
      now.Reset();
      sys::Discard(location, out);
      return carried ? same : carried;
    }
    if (Status unnamed = sys::UnnameSwappedOut(location, out); !unnamed) return unnamed;
  }
  now.Reset();
  fallBack = false;
  const Status after = old.IsOpen() && check.after ? check.after(old) : Status(Done{});
  sys::RemoveSwappedOut(location, out, old);
  return after;
}

}  // namespace platform::policy
