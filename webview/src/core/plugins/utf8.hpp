#pragma once
// Text from bytes that may not be valid UTF-8 (file contents, file names),
// decoded as a web page's TextDecoder would: invalid sequences become U+FFFD.

#include <span>
#include <string>
#include <string_view>

#include "webview/invocation.hpp"

namespace webview::plugins {

// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// File contents as text: a leading byte-order mark dropped, then utf8_lossy.
std::string text_from_utf8(std::span<const std::byte> content);

} // namespace webview::plugins
