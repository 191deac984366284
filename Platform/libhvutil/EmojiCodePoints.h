#pragma once
// The text transform between the public emoji code points and a carrier's private ones.
//
//   std::optional<std::string> out = hvu::emoji::transform(text, hvu::emoji::kPublicToPrivate);
//
// The table is a list of (public, private) code-point pairs; no carrier table ships with this
// build, so by default the transform is the identity. Code points without an entry are kept.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hvu::emoji {

enum Direction { kPublicToPrivate, kPrivateToPublic };

using Table = std::vector<std::pair<uint32_t, uint32_t>>;  // (public, private)

// The text with every code point of the table mapped in `direction`; none when the text is not
// valid UTF-8.
std::optional<std::string> transform(std::string_view utf8, Direction direction);

namespace testing {
// Replaces the table for the rest of the process (an empty table restores the identity).
void setTable(Table table);
}  // namespace testing

}  // namespace hvu::emoji
