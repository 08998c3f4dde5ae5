#pragma once
// UTF-8 helpers shared by the device files, the case store and error texts.

#include <string>
#include <string_view>

namespace kavlor_desktop_lib::text {

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view s);

// `s` without the characters of the Unicode White_Space property at both ends.
// Expects valid UTF-8.
std::string_view trim_whitespace(std::string_view s);

// `s` with every ill-formed sequence replaced by U+FFFD, so it can travel as a JSON string.
std::string to_valid_utf8(std::string_view s);

} // namespace kavlor_desktop_lib::text
