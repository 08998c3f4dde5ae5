#pragma once
// Replaces an installed executable with verified bytes, atomically: the new
// file is written beside it, flushed, given the old file's mode and renamed
// over it. A failure leaves the installed file untouched.

#include <cstddef>
#include <span>
#include <string>

#include <tl/expected.hpp>

namespace webview::update {

tl::expected<void, std::string> install_executable(const std::string& target, std::span<const std::byte> bytes);

} // namespace webview::update
