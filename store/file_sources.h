// The sources of the hosts file's new bytes that the store writes from: made
// a piece at a time as they are written, so that a large file needs no
// buffer of its bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file.h"
#include "store/entry_index.h"
#include "store/hosts_text.h"

namespace hosts {

// The file's new bytes where a rule changed its bytes: the file as read, to
// the end of its text, with the rule's edit applied, and a line end; read
// again as they are written. A file that is no longer as long as it was is
// not the one the edit was made for.
class EditedFile final : public platform::Source {
 public:
  EditedFile(platform::Files& files, const std::u16string& path, const platform::FileSeen& seen, std::size_t text,
             const hosts::TextEdit& edit)
      : files_(files), path_(path), seen_(seen), text_(text), edit_(edit) {}

  platform::Status Pieces(const platform::Sink& sink) const override;

 private:
  platform::Files& files_;
  const std::u16string& path_;
  const platform::FileSeen& seen_;
  std::size_t text_;
  const hosts::TextEdit& edit_;
};

// Whether every character of the UTF-8 text has a form in the code page (and
// the code page is reached from UTF-8 at all): a large text is looked
// through in parts on several threads at once, each part starting at an
// ASCII byte, where no character of several bytes goes on.
bool EachHasAForm(std::string_view utf8);

// The file's new bytes where a text at hand in UTF-8 is written whole: its
// characters encoded as they are written, and a line end. `refused` once a
// character had no form in the code page, or the code page could not be
// reached that way.
class EncodedUtf8 final : public platform::Source {
 public:
  explicit EncodedUtf8(std::string_view utf8) : utf8_(utf8) {}
  platform::Status Pieces(const platform::Sink& sink) const override;
  mutable bool refused = false;

 private:
  std::string_view utf8_;
};

// A source whose pieces are made while other work runs beside them, on a
// thread of its own (a look at the file, or the copies of it as it was), all
// before the write can put the new file in place: what the source came to
// where it made all its pieces, and then what the work came to.
class SourceWithSideTask final : public platform::Source {
 public:
  SourceWithSideTask(const platform::Source& source, std::function<platform::Status()> work)
      : source_(source), work_(std::move(work)) {}
  platform::Status Pieces(const platform::Sink& sink) const override;

 private:
  const platform::Source& source_;
  std::function<platform::Status()> work_;
};

// A source whose bytes are noted in an index as they are made, afresh at
// every call: a large piece on a thread of its own while it is written, so
// that the write waits for no more than the longer of the two.
class IndexedSource final : public platform::Source {
 public:
  IndexedSource(const platform::Source& source, std::optional<hosts::EntryIndex>& index)
      : source_(source), index_(index) {}
  platform::Status Pieces(const platform::Sink& sink) const override;

 private:
  const platform::Source& source_;
  std::optional<hosts::EntryIndex>& index_;
};

// The file's new bytes where the tidy-up changes them: the file read again
// and tidied as it is written, with the marker where an earlier scan found
// it due, and a line end. A file that is no longer as long as it was is not
// the one the tidy-up was made for.
class TidiedFile final : public platform::Source {
 public:
  TidiedFile(platform::Files& files, const std::u16string& path, const platform::FileSeen& seen, bool marker)
      : files_(files), path_(path), seen_(seen), marker_(marker) {}

  platform::Status Pieces(const platform::Sink& sink) const override;

 private:
  platform::Files& files_;
  const std::u16string& path_;
  const platform::FileSeen& seen_;
  bool marker_;
};

}  // namespace hosts
