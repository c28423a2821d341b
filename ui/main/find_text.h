// Finding a text in the hosts box, over the box's own UTF-8, as fast as the
// search can be made: a Boyer-Moore-Horspool search in either direction.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace ui {

// Where `what` occurs in `text` first after `from` (down), or last ending at
// or before `from` (up). Without `matchCase`, letters A to Z match their
// small forms; every other character matches only itself.
std::optional<std::size_t> FindText(std::string_view text, std::string_view what, std::size_t from, bool down,
                                    bool matchCase);

}  // namespace ui
