// Updating the hosts box by the difference between what it shows and a new
// text, instead of refilling it: a large file changes by a line at a block
// or an unblock.
#pragma once

#include <cstddef>
#include <string_view>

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

}  // namespace ui
