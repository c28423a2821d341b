// The copies of the file as it was, kept before the first write of a run:
// beside the file where its folder takes them, else in the user's data
// folder, each written as safely as the file itself.
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/files/file_policy.h"
#include "platform/files/rewrite_journal.h"
#include "text/utf8.h"

namespace platform {
namespace {

// Writes a copy of the file `in` as `name` in `folder`, through a file of the
// program's own there that takes the file's looks before any byte and its
// name once it is flushed.
Status WriteCopy(const sys::Folder& folder, const std::u16string& name, const sys::File& in, bool besideTheFile) {
  const sys::NamePattern temp = sys::TempPattern(name);
  sys::RemoveUnheld(folder, temp);  // left by a copy cut short
  Result<sys::OwnFile> made = sys::MakeOwnFile(folder, temp);
  if (!made) return made.error();
  sys::OwnFile& out = made.value();
  Status copied = sys::CopyOwnerAndMode(out.file, in, besideTheFile);
  const policy::PieceBuffer buffer;
  for (std::uint64_t done = 0; copied;) {
    const Result<std::size_t> n = in.ReadAt(done, buffer.get(), policy::kPiece);
    if (!n) copied = n.error();
    if (!copied || n.value() == 0) break;
    copied = out.file.WriteAt(done, std::string_view(buffer.get(), n.value()));
    done += n.value();
  }
  if (copied) copied = out.file.Flush();
  if (copied) copied = sys::RenameIntoPlace(folder, out, name);
  if (!copied) {
    out.file.Reset();
    // A temporary file that stays is removed by the next copy or start; the
    // failure to make the copy is the answer.
    (void)sys::Remove(folder, out.name);
  }
  return copied;
}

// Whether the copy `name` in `folder` holds what `in` holds.
bool SameContent(const sys::Folder& folder, const std::u16string& name, const sys::File& in) {
  sys::File copy;
  if (!sys::OpenRegular(folder, name, sys::Access::Read, copy)) return false;
  const Result<std::uint64_t> a = in.Length(), b = copy.Length();
  if (!a || !b || a.value() != b.value()) return false;
  const policy::PieceBuffer x, y;
  for (std::uint64_t done = 0; done < a.value();) {
    const Result<std::size_t> m = in.ReadAt(done, x.get(), policy::kPiece);
    const Result<std::size_t> n = copy.ReadAt(done, y.get(), policy::kPiece);
    if (!m || !n || m.value() == 0 || m.value() != n.value() || std::memcmp(x.get(), y.get(), m.value()) != 0)
      return false;
    done += m.value();
  }
  return true;
}

// Whether a copy `name` lies in `folder`, and may be used: beside the file on
// a secure path it must be the administrators' alone, in the user's data
// folder (`data`) the user's own. What may not is refused by its path, and
// left as it is.
Result<bool> CopyThere(const sys::Folder& folder, const std::u16string& name, const sys::DataFolder* data) {
  const sys::Rule rule = data                  ? sys::Rule::UserData
                         : SecurePathsRequired() ? sys::Rule::SecurePath
                                                 : sys::Rule::None;
  const Result<sys::Judged> judged = sys::Judge(folder, name, rule);
  if (!judged) return judged.error();
  if (!judged.value().exists) return false;
  if (data && data->untrusted) return *data->untrusted;
  if (judged.value().refused) return *judged.value().refused;
  return true;
}

// The copies' names: beside the file NAME + suffix; in the data folder, which
// the copies of every file share, NAME-<16 hex digits> + suffix, the digits
// standing for the file's path (sys::JournalKey), as its journals do.
struct CopyNames {
  std::u16string beside, inData;
};

std::vector<CopyNames> NamesOfCopies(const sys::FileLocation& file, const std::string& key) {
  const std::u16string keyed = file.name + u"-" + FromUtf8(journal::DigitsFor(key));
  std::vector<CopyNames> names;
  for (const std::u16string_view suffix : {kPreviousCopy, kOriginalCopy})
    names.push_back({file.name + std::u16string(suffix), keyed + std::u16string(suffix)});
  return names;
}

}  // namespace

namespace policy {

void ClearCopyLeftovers(const sys::FileLocation& file) {
  for (const std::u16string_view suffix : {kPreviousCopy, kOriginalCopy})
    sys::RemoveUnheld(file.folder, sys::TempPattern(file.name + std::u16string(suffix)));
  Result<sys::DataFolder> data = sys::OpenDataFolder(false);
  if (!data || data.value().untrusted) return;  // nothing there, or nothing there to be touched
  const sys::Folder& folder = data.value().folder;
  // Those of earlier versions, which named the copies there as beside the
  // file, too.
  for (const std::u16string_view suffix : {kPreviousCopy, kOriginalCopy})
    sys::RemoveUnheld(folder, sys::TempPattern(file.name + std::u16string(suffix)));
  const Result<std::string> key = sys::JournalKey(file);
  if (!key) return;  // no file there, whose copies could be made
  for (const CopyNames& names : NamesOfCopies(file, key.value()))
    sys::RemoveUnheld(folder, sys::TempPattern(names.inData));
}

}  // namespace policy

Status KeepCopies(const std::u16string& path) {
  Result<sys::FileLocation> found = sys::Find(path, sys::Purpose::Write);
  if (!found) return found.error();
  const sys::FileLocation& file = found.value();
  // Copies of a file torn by a rewrite cut short would keep it torn.
  if (Status settled = policy::RollBackCutShort(file, false); !settled) return settled;
  sys::File in;
  if (Status opened = sys::OpenRegular(file, sys::Access::Read, in); !opened)
    return sys::Missing(opened.error()) ? Status(Done{}) : opened;
  // No copy of a file larger than any that is read.
  const Result<std::uint64_t> length = in.Length();
  if (!length) return length.error();
  if (Status within = policy::WithinLargest(length.value()); !within) return within;
  Result<sys::DataFolder> opening = sys::OpenDataFolder(false);
  if (!opening && opening.error().refusal.kind != Refusal::Kind::None) return opening.error();
  std::optional<sys::DataFolder> data;
  if (opening) data = std::move(opening).value();
  const Result<std::string> key = sys::JournalKey(file);
  if (!key) return key.error();
  const std::vector<CopyNames> names = NamesOfCopies(file, key.value());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool once = i == 1;  // the original
    const CopyNames& name = names[i];
    const Result<bool> beside = CopyThere(file.folder, name.beside, nullptr);
    if (!beside) return beside.error();
    const Result<bool> inData = data ? CopyThere(data->folder, name.inData, &*data) : Result<bool>(false);
    if (!inData) return inData.error();
    if (once && (beside.value() || inData.value())) continue;
    // A copy that holds the file already needs no writing again.
    if (!once && ((beside.value() && SameContent(file.folder, name.beside, in)) ||
                  (inData.value() && SameContent(data->folder, name.inData, in))))
      continue;
    Status made = WriteCopy(file.folder, name.beside, in, true);
    if (!made && sys::TakesNoNewFile(made.error())) {
      // The folder takes no new file: the user's data folder does.
      Result<sys::DataFolder> own = sys::OpenDataFolder(true);
      if (!own) return own.error().refusal.kind == Refusal::Kind::None ? made : Status(own.error());
      made = WriteCopy(own.value().folder, name.inData, in, false);
    }
    if (!made) return made;
  }
  return Done{};
}

}  // namespace platform
