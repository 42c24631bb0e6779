// Text helpers of the stores.
#pragma once

#include <string_view>

namespace tavrin::db {

// Removes leading and trailing white space as Unicode defines it (the White_Space property:
// ASCII blanks and controls TAB..CR, NEL, NBSP, OGHAM SPACE MARK, EN QUAD..HAIR SPACE, LINE and
// PARAGRAPH SEPARATOR, NNBSP, MMSP, IDEOGRAPHIC SPACE). Bytes that are not valid UTF-8 are
// never taken as white space.
std::string_view trim_unicode(std::string_view s);

}  // namespace tavrin::db
