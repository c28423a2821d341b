// The rewrite in place's writing of the file, part of the file-safety policy
// (platform/files/file_policy.h): the new content over the old in the same
// file, with what another program appends to it meanwhile kept after it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/result.h"

namespace platform::policy {

// What a rewrite in place has taken of another program's appends so far:
// their bytes, in order, and the length of the file's first part, in which
// every byte is the rewrite's own or among them; what lies past it is
// theirs, come since.
struct Carried {
  std::string bytes;
  std::uint64_t upTo = 0;
};

// Makes the file hold exactly `bytes`, flushed to disk. The new content goes
// in before the file is cut to its length.
Status Overwrite(const sys::File& file, std::string_view bytes);

// As Overwrite, over a file `was` bytes long when it was checked, where
// another program may append to it meanwhile through a descriptor of its
// own: what it appends goes on after the new content. What it appended
// since the check is read first, and goes back at the end; `theirs` tells
// what was taken of it, whatever the outcome. Where the file can take bytes
// out of its front, nothing is cut from its end (OverwriteByCuttingFront);
// elsewhere a file that shrinks is cut before the new bytes go in, so that
// what is appended from then on lands past them (even a write that waited
// for theirs), and what a program that keeps the file open appends in the
// moment between the last look and the cut is lost with it. A file that
// grows is then never cut unless appended to past its new length: the new
// bytes over what was seen go in first, then it grows to the new length
// (zeros past its end) and the rest go in; what was appended before it
// grew lies before those zeros, a line ending with a line end, never a zero.
Status OverwriteKeepingAppends(const sys::File& file, std::string_view bytes, std::uint64_t was, Carried& theirs);

// Puts the old content back into a file whose rewrite in place failed part
// way, with what was taken of another program's appends (`theirs`) and what
// it appended since after it: without zeros, which are what the rewrite
// appended of its own (OverwriteByCuttingFront), never theirs.
Status PutBack(const sys::File& file, std::string_view old, const Carried& theirs);

}  // namespace platform::policy
