// Updating the hosts box by the difference between what it shows and a new
// text, instead of refilling it: a large file changes by a line at a block
// or an unblock.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/hosts_text.h"

namespace ui {

// The box's bytes [from, to) are to be replaced by the UTF-8 (as
// platform::ToUtf8 makes it) of text[textFrom, textTo), which turns the box
// into exactly ToUtf8(text): everything before and after is the same in
// both. The bounds never split a character.
struct BoxChange {
  std::size_t from, to;
  std::size_t textFrom, textTo;
};

// The change from the box's UTF-8 `box` to `text`: their common start and
// their common end, found a character at a time, eight at a time in ASCII.
BoxChange ChangeBetween(std::string_view box, std::u16string_view text);

// The box's bytes [from, to) to be replaced by `utf8`.
struct BoxSplice {
  std::size_t from, to;
  std::string utf8;
};

// Where the box shows a text (as platform::ToUtf8 makes it), the splices of
// the box that make the same change as `edit` makes to that text, in the
// same order: apply them from the last to the first. Found from the box's
// end, where every splice must lie within the ASCII that ends the box and
// insert only ASCII; nothing where one does not.
std::optional<std::vector<BoxSplice>> SplicesInBox(std::string_view box, const hosts::EndEdit& edit);

}  // namespace ui
