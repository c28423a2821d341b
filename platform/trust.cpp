#include "platform/trust.h"

#include "platform/file.h"

namespace platform {
namespace {

#ifdef _WIN32
constexpr int kRefused = 5;  // ERROR_ACCESS_DENIED
#else
constexpr int kRefused = 1;  // EPERM
#endif

// Set once at start-up, before any thread runs, and only read afterwards.
bool g_securePaths = false;

const char* Describe(Refusal::Why why) {
  switch (why) {
    case Refusal::Why::None:
      return "";
    case Refusal::Why::Owner:
      return "owned by an account not trusted here";
    case Refusal::Why::Writable:
      return "others may change it";
    case Refusal::Why::Link:
      return "a link, which is not followed here";
    case Refusal::Why::Kind:
      return "not what it must be (a folder, a regular file)";
    case Refusal::Why::Damaged:
      return "not one whole record";
  }
  return "";
}

Error Refuse(Refusal::Kind kind, Refusal::Why why, std::string_view path) {
  Error e;
  e.code = kRefused;
  e.refusal.kind = kind;
  e.refusal.why = why;
  e.refusal.where = std::string(path);
  const char* what = kind == Refusal::Kind::UnsafePath      ? "not on a secure path: "
                     : kind == Refusal::Kind::UntrustedData ? "not the user's own: "
                                                            : "a record of a rewrite cut short that cannot be applied: ";
  e.reason = what + e.refusal.where + " (" + Describe(why) + ")";
  return e;
}

}  // namespace

void RequireSecurePaths(bool required) { g_securePaths = required; }

bool SecurePathsRequired() { return g_securePaths; }

namespace trust {

std::optional<Error> OnSecurePath(const Node& node, std::string_view path) {
  if (node.kind == Node::Kind::Other) return Refuse(Refusal::Kind::UnsafePath, Refusal::Why::Kind, path);
  if (!node.ownerIsAdministrator) return Refuse(Refusal::Kind::UnsafePath, Refusal::Why::Owner, path);
  if (node.othersMayWrite) return Refuse(Refusal::Kind::UnsafePath, Refusal::Why::Writable, path);
  return std::nullopt;
}

std::optional<Error> InUserData(const Node& node, std::string_view path, bool folder) {
  if (node.kind == Node::Kind::Link) return Refuse(Refusal::Kind::UntrustedData, Refusal::Why::Link, path);
  if (node.kind != (folder ? Node::Kind::Folder : Node::Kind::File))
    return Refuse(Refusal::Kind::UntrustedData, Refusal::Why::Kind, path);
  if (!node.ownerIsUser) return Refuse(Refusal::Kind::UntrustedData, Refusal::Why::Owner, path);
  if (node.othersMayWrite) return Refuse(Refusal::Kind::UntrustedData, Refusal::Why::Writable, path);
  return std::nullopt;
}

Error RecordStands(std::string_view record, Error cause) {
  Error e = std::move(cause);
  if (e.refusal.kind == Refusal::Kind::None) e.refusal.why = Refusal::Why::None;
  e.refusal.kind = Refusal::Kind::RecordStands;
  e.refusal.record = std::string(record);
  if (e.refusal.where.empty()) e.refusal.where = e.refusal.record;
  // The reason stays the system's (or the refusal's) own; rights would not
  // help, since an instance with them keeps records of its own elsewhere.
  e.denied = false;
  e.readOnly = false;
  return e;
}

Error DamagedRecord(std::string_view record) {
  return RecordStands(record, Refuse(Refusal::Kind::RecordStands, Refusal::Why::Damaged, record));
}

}  // namespace trust
}  // namespace platform
