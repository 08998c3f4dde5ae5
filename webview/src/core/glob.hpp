#pragma once
// Wildcard matching on text: "*" matches any run of characters (also empty),
// "?" exactly one. No other character is special.

#include <string_view>

namespace webview::detail {

bool glob_match(std::string_view pattern, std::string_view text);

} // namespace webview::detail
