#include "platform/win32/security.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cwctype>
#include <initializer_list>

#include "platform/file.h"

namespace platform::win32 {
namespace {

const std::wstring kAdministrators = L"S-1-5-32-544";
const std::wstring kSystem = L"S-1-5-18";
const std::wstring kTrustedInstaller = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Rights that let another account take a thing away, rename it or change
// who may do what with it.
constexpr ACCESS_MASK kRepermission = DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL | GENERIC_WRITE | MAXIMUM_ALLOWED;
// A file's content and attributes, or a link's target.
constexpr ACCESS_MASK kFileChange =
    kRepermission | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES;
// A folder on the way: what is in it removed or renamed. A new name cannot
// take the place of one that is there (C:\ lets every user make folders).
constexpr ACCESS_MASK kFolderChange = kRepermission | FILE_DELETE_CHILD;
// The folder that holds the file: no new names either, which could stand in
// for the file where it is missing, or for its copies.
constexpr ACCESS_MASK kHoldingFolderChange = kFolderChange | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY;

SecurityReader g_reader = nullptr;

std::wstring SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!sid || !ConvertSidToStringSidW(sid, &text)) return std::wstring();
  std::wstring s(text);
  LocalFree(text);
  return s;
}

// The SIDs this process makes things as: its user, and its token's default
// owner (Administrators, for an elevated token).
struct TokenSids {
  std::wstring user, owner;
};

const TokenSids& Token() {
  static const TokenSids sids = [] {
    TokenSids t;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return t;
    alignas(TOKEN_USER) unsigned char buffer[512];
    DWORD size = 0;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size))
      t.user = SidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
    if (GetTokenInformation(token, TokenOwner, buffer, sizeof buffer, &size))
      t.owner = SidText(reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner);
    CloseHandle(token);
    return t;
  }();
  return sids;
}

bool OneOf(const std::wstring& sid, std::initializer_list<const std::wstring*> set) {
  return !sid.empty() && std::any_of(set.begin(), set.end(), [&](const std::wstring* s) { return *s == sid; });
}

// The name the system gives a SID's account, else the SID itself.
std::string AccountName(const std::wstring& sidText) {
  PSID sid = nullptr;
  std::wstring name = sidText;
  if (ConvertStringSidToSidW(sidText.c_str(), &sid)) {
    wchar_t account[256], domain[256];
    DWORD accountSize = 256, domainSize = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, account, &accountSize, domain, &domainSize, &use))
      name = (domainSize > 0 ? std::wstring(domain) + L"\\" : std::wstring()) + account;
    LocalFree(sid);
  }
  return ToUtf8(std::u16string(name.begin(), name.end()));
}

std::optional<Error> WithOwner(std::optional<Error> refused, const Security& s) {
  if (refused && refused->refusal.why == Refusal::Why::Owner) refused->refusal.owner = AccountName(s.owner);
  return refused;
}

bool StartsWith(const std::wstring& s, std::wstring_view prefix) {
  return s.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), s.begin());
}

// Every folder from the root down to `path` and `path` itself; nothing for a
// path on no volume (a device, a pipe).
std::vector<std::wstring> Prefixes(const std::wstring& path) {
  std::vector<std::wstring> prefixes;
  std::size_t at = 0;
  if (path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' && path[2] == L'\\') {
    at = 3;
  } else if (StartsWith(path, L"\\\\") && !StartsWith(path, L"\\\\.\\") && !StartsWith(path, L"\\\\?\\")) {
    const std::size_t server = path.find(L'\\', 2);
    const std::size_t share = server == std::wstring::npos ? server : path.find(L'\\', server + 1);
    if (share == std::wstring::npos) return prefixes;
    at = share + 1;
  } else {
    return prefixes;
  }
  prefixes.push_back(path.substr(0, at));
  while (at < path.size()) {
    std::size_t end = path.find(L'\\', at);
    if (end == std::wstring::npos) end = path.size();
    if (end > at) prefixes.push_back(path.substr(0, end));
    at = end + 1;
  }
  return prefixes;
}

Error Unsafe(const std::wstring& path, Refusal::Why why, Error cause) {
  Error e = std::move(cause);
  e.refusal.kind = Refusal::Kind::UnsafePath;
  e.refusal.why = why;
  e.refusal.where = Utf8(path);
  e.denied = false;
  return e;
}

// Checks one path's folders, links and file from the root down.
Status CheckChain(const std::wstring& path) {
  const std::vector<std::wstring> prefixes = Prefixes(path);
  if (prefixes.size() < 2) return Unsafe(path, Refusal::Why::Kind, SystemError(ERROR_BAD_PATHNAME));
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    const bool last = i + 1 == prefixes.size();
    const Place place = last ? Place::TheFile : i + 2 == prefixes.size() ? Place::HoldsTheFile : Place::OnTheWay;
    const Result<Security> security = SecurityOf(prefixes[i]);
    if (!security) {
      const auto code = static_cast<DWORD>(security.error().code);
      if (last && (code == ERROR_FILE_NOT_FOUND)) break;  // a file not made yet
      return Unsafe(prefixes[i], Refusal::Why::None, security.error());
    }
    const trust::Node node = NodeOf(security.value(), Trustees::Administrators, place);
    if (std::optional<Error> refused = WithOwner(trust::OnSecurePath(node, Utf8(prefixes[i])), security.value()))
      return *refused;
  }
  return Done{};
}

}  // namespace

Result<Security> ReadSecurity(const std::wstring& path) {
  Handle h(CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.ok()) return LastError();
  Security s;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h.get()) != FILE_TYPE_DISK) {
    s.kind = trust::Node::Kind::Other;
  } else {
    if (!GetFileInformationByHandle(h.get(), &info)) return LastError();
    s.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? trust::Node::Kind::Link
             : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? trust::Node::Kind::Folder
                                                                    : trust::Node::Kind::File;
  }
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD e = GetSecurityInfo(h.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                  &owner, nullptr, &dacl, nullptr, &sd);
  if (e != ERROR_SUCCESS) return SystemError(e);
  s.owner = SidText(owner);
  s.noDacl = dacl == nullptr;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) continue;
    Security::Ace ace;
    ace.inheritOnly = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
    switch (header->AceType) {
      case ACCESS_ALLOWED_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
        const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
        ace.mask = allowed->Mask;
        ace.sid = SidText(const_cast<DWORD*>(&allowed->SidStart));
        break;
      }
      case ACCESS_DENIED_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_ACE_TYPE:
      case ACCESS_DENIED_OBJECT_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
        ace.allows = false;
        ace.mask = reinterpret_cast<const ACCESS_DENIED_ACE*>(header)->Mask;
        break;
      default:
        // An allowing ACE of another layout (object ACEs): who it lets in is
        // not read, so it counts as another account.
        ace.mask = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header)->Mask;
        break;
    }
    s.aces.push_back(std::move(ace));
  }
  LocalFree(sd);
  return s;
}

void UseSecurityReader(SecurityReader reader) { g_reader = reader; }

Result<Security> SecurityOf(const std::wstring& path) { return g_reader ? g_reader(path) : ReadSecurity(path); }

trust::Node NodeOf(const Security& s, Trustees who, Place place) {
  const TokenSids& token = Token();
  trust::Node node;
  node.kind = s.kind;
  node.ownerIsAdministrator = OneOf(s.owner, {&kAdministrators, &kSystem, &kTrustedInstaller});
  node.ownerIsUser = OneOf(s.owner, {&token.user, &token.owner, &kAdministrators});
  const ACCESS_MASK change = s.kind != trust::Node::Kind::Folder ? kFileChange
                             : place == Place::HoldsTheFile     ? kHoldingFolderChange
                                                                : kFolderChange;
  node.othersMayWrite = s.noDacl || std::any_of(s.aces.begin(), s.aces.end(), [&](const Security::Ace& ace) {
                          if (!ace.allows || ace.inheritOnly || (ace.mask & change) == 0) return false;
                          return who == Trustees::Administrators
                                     ? !OneOf(ace.sid, {&kAdministrators, &kSystem, &kTrustedInstaller})
                                     : !OneOf(ace.sid, {&token.user, &token.owner, &kAdministrators, &kSystem});
                        });
  return node;
}

std::wstring PlainPath(const std::wstring& path) {
  std::wstring p = path;
  if (StartsWith(p, L"\\\\?\\UNC\\"))
    p = L"\\\\" + p.substr(8);
  else if (StartsWith(p, L"\\\\?\\"))
    p = p.substr(4);
  std::wstring full = FullPathName(p);
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();
  return full;
}

Status CheckSecurePath(const std::wstring& given, const std::wstring& final) {
  const std::wstring a = PlainPath(given), b = PlainPath(final);
  if (Status checked = CheckChain(a); !checked) return checked;
  if (!SameIgnoringCase(a, b)) return CheckChain(b);
  return Done{};
}

Result<std::optional<Error>> UnsafeFile(const std::wstring& path) {
  const Result<Security> security = SecurityOf(path);
  if (!security) return security.error();
  const trust::Node node = NodeOf(security.value(), Trustees::Administrators, Place::TheFile);
  return WithOwner(trust::OnSecurePath(node, Utf8(path)), security.value());
}

Result<std::optional<Error>> UntrustedData(const std::wstring& path, bool folder) {
  const Result<Security> security = SecurityOf(path);
  if (!security) return security.error();
  const trust::Node node = NodeOf(security.value(), Trustees::User, folder ? Place::HoldsTheFile : Place::TheFile);
  return WithOwner(trust::InUserData(node, Utf8(path), folder), security.value());
}

}  // namespace platform::win32
