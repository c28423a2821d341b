// The rules for what the file layer goes through, the same on every system.
// Each implementation tells what it sees of a file, link or folder, without
// following it (trust::Node); these rules decide whether it may be used.
//
// - A secure path (SecurePathsRequired(), platform/file.h): the file, every
//   link on the way to it and every folder above each of them, from the root
//   down, belong to an administrator and no one else may change them.
// - The user's data folder and what lies in it: the folder, its journals and
//   its copies belong to the effective user, no one else may change them,
//   and none is a link.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::trust {

// What the system shows of one thing on the way to a file.
struct Node {
  enum class Kind { Folder, Link, File, Other };
  Kind kind = Kind::File;
  // root; on Windows Administrators, SYSTEM or TrustedInstaller.
  bool ownerIsAdministrator = false;
  // The effective user; on Windows the user or, for an elevated token, which
  // owns what it makes, Administrators.
  bool ownerIsUser = false;
  // Another account may change it: a write bit for its group or for others,
  // an ACE that lets another account write it or change its rights. Never
  // set for a POSIX link, which nobody changes but through its folder.
  bool othersMayWrite = false;
  // A folder in which only the owner of an entry (or of the folder, or root)
  // may take the entry away or rename it: POSIX's sticky bit, as on /tmp.
  // Others may still add names to it.
  bool sticky = false;
};

// The refusal of `node`, found at `path`, on a secure path; nothing where it
// may be gone through. A sticky folder that others may write passes: what
// lies in it on the way is checked in turn, and no one but root can take
// away or rename an entry of root's there. Only the walk can tell whether
// the way goes on through such an entry (StickyEnd).
std::optional<Error> OnSecurePath(const Node& node, std::string_view path);

// The refusal of a sticky folder that others may write, at `path`, where the
// way ends in it: at the file itself, or at a name not made yet, which anyone
// may take first.
Error StickyEnd(std::string_view path);

// The refusal of `node`, found at `path`, as the data folder (`folder`) or as
// a journal or copy in it; nothing where it is the user's own.
std::optional<Error> InUserData(const Node& node, std::string_view path, bool folder);

// A journal of a rewrite cut short, at `journal`, that cannot be applied:
// `cause` is a refusal of the journal (or of its folder) or the system's
// reason for not applying it.
Error JournalStands(std::string_view journal, Error cause);

// A journal of a rewrite in place that could not be removed once the rewrite
// had ended (`cause` says why): `written` where the file holds the new
// content, on disk, else its old content, untouched. The next write or start
// finds the file holding the one or the other and only removes the journal.
Error JournalLeft(std::string_view journal, Error cause, bool written);

// A journal that is not one whole journal.
Error DamagedJournal(std::string_view journal);

}  // namespace platform::trust
