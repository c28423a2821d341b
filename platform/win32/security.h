// Who owns a file, folder or link on Windows and who may change it: its
// security descriptor's owner and DACL, read through one small primitive
// that the tests can replace, and the Windows side of the trust rules
// (platform/files/trust.h) over what it reads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/files/trust.h"
#include "platform/win32/win32_util.h"

namespace platform::win32 {

// What the system shows of one thing, read without following it.
struct Security {
  trust::Node::Kind kind = trust::Node::Kind::File;  // a reparse point is a link
  std::wstring owner;                                // the owner's SID, as S-1-5-32-544
  bool noDacl = false;                               // no DACL at all: everyone may do anything
  struct Ace {
    bool allows = true;        // else it denies, which grants nobody anything
    bool inheritOnly = false;  // for what is made inside it, not for itself
    ACCESS_MASK mask = 0;
    std::wstring sid;  // empty where the ACE's kind holds no plain SID
  };
  std::vector<Ace> aces;
};

// The system's own reading: the kind from the file's attributes, the owner
// and the DACL from GetSecurityInfo, on a handle opened with
// FILE_FLAG_OPEN_REPARSE_POINT.
Result<Security> ReadSecurity(const std::wstring& path);

// The reading the file layer goes through: ReadSecurity, unless a test has
// put another in its place (nullptr puts the system's back). Set before any
// other thread runs.
using SecurityReader = Result<Security> (*)(const std::wstring& path);
void UseSecurityReader(SecurityReader reader);
Result<Security> SecurityOf(const std::wstring& path);

// Whom a rule trusts to own a thing and to change it.
enum class Trustees {
  Administrators,  // Administrators, SYSTEM, TrustedInstaller: a secure path
  User,            // the user this process runs as, its token's default owner, Administrators (SYSTEM may change it too)
};

// Where the thing stands on the way to a file: a folder that holds the file
// itself also must not let others add names to it.
enum class Place { OnTheWay, HoldsTheFile, TheFile };

// What the trust rules see of `security`: owner and writers judged against
// `who`; what counts as changing it depends on its kind and `place`.
trust::Node NodeOf(const Security& security, Trustees who, Place place);

// A path as the system resolves it: absolute, without "." and "..", with the
// "\\?\" of a final path taken off.
std::wstring PlainPath(const std::wstring& path);

// Checks the secure path (platform/file.h) to a file: every folder from the
// root down and every link on `given` (made absolute), and then on `final`,
// the path the system resolved it to. Refuses (Refusal::UnsafePath) by its
// path the first thing that the rules do not trust, or that cannot be read.
Status CheckSecurePath(const std::wstring& given, const std::wstring& final);

// The refusal of the file at `path`, read through SecurityOf, on a secure
// path (a copy beside the hosts file); nothing where the rules trust it.
Result<std::optional<Error>> UnsafeFile(const std::wstring& path);

// The refusal of `path`, read through SecurityOf, as the user's data folder
// (`folder`) or as a journal or copy in it; nothing where it is the user's own.
Result<std::optional<Error>> UntrustedData(const std::wstring& path, bool folder);

}  // namespace platform::win32
