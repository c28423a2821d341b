#include "platform/files/trust.h"

#include "platform/file.h"
#include "platform/file_system.h"

namespace platform {
namespace {

// Set once at start-up, before any thread runs, and only read afterwards.
bool g_securePaths = false;

// What the rules refuse, and why; the user interface words it.
Error Refuse(Refusal::Kind kind, Refusal::Why why, std::string_view path) {
  Error e = sys::RefusedError();
  e.refusal.kind = kind;
  e.refusal.why = why;
  e.refusal.where = std::string(path);
  return e;
}

}  // namespace

void RequireSecurePaths(bool required) { g_securePaths = required; }

bool SecurePathsRequired() { return g_securePaths; }

namespace trust {

std::optional<Error> OnSecurePath(const Node& node, std::string_view path) {
  if (node.kind == Node::Kind::Other) return Refuse(Refusal::Kind::UnsafePath, Refusal::Why::Kind, path);
  if (!node.ownerIsAdministrator) return Refuse(Refusal::Kind::UnsafePath, Refusal::Why::Owner, path);
  if (node.othersMayWrite && !(node.kind == Node::Kind::Folder && node.sticky))
    return Refuse(Refusal::Kind::UnsafePath, Refusal::Why::Writable, path);
  return std::nullopt;
}

Error StickyEnd(std::string_view path) { return Refuse(Refusal::Kind::UnsafePath, Refusal::Why::Writable, path); }

std::optional<Error> InUserData(const Node& node, std::string_view path, bool folder) {
  if (node.kind == Node::Kind::Link) return Refuse(Refusal::Kind::UntrustedData, Refusal::Why::Link, path);
  if (node.kind != (folder ? Node::Kind::Folder : Node::Kind::File))
    return Refuse(Refusal::Kind::UntrustedData, Refusal::Why::Kind, path);
  if (!node.ownerIsUser) return Refuse(Refusal::Kind::UntrustedData, Refusal::Why::Owner, path);
  if (node.othersMayWrite) return Refuse(Refusal::Kind::UntrustedData, Refusal::Why::Writable, path);
  return std::nullopt;
}

Error JournalStands(std::string_view journal, Error cause) {
  Error e = std::move(cause);
  if (e.refusal.kind == Refusal::Kind::None) e.refusal.why = Refusal::Why::None;
  e.refusal.kind = Refusal::Kind::JournalStands;
  e.refusal.journal = std::string(journal);
  if (e.refusal.where.empty()) e.refusal.where = e.refusal.journal;
  // The reason stays the system's (or the refusal's) own; rights would not
  // help, since an instance with them keeps journals of its own elsewhere.
  e.denied = false;
  e.readOnly = false;
  return e;
}

Error JournalLeft(std::string_view journal, Error cause, bool written) {
  Error e = JournalStands(journal, std::move(cause));
  e.refusal.kind = Refusal::Kind::JournalLeft;
  e.written = written;
  return e;
}

Error DamagedJournal(std::string_view journal) {
  return JournalStands(journal, Refuse(Refusal::Kind::JournalStands, Refusal::Why::Damaged, journal));
}

}  // namespace trust
}  // namespace platform
