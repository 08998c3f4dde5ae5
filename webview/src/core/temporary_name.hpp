#pragma once
// The name an atomic write gives its temporary file beside the target:
// "." + the target's name + ".tmp-" + 16 lowercase hex digits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace webview::detail {

std::string atomic_temporary_name(std::string_view target, std::uint64_t suffix);

// The target's name when `name` is such a temporary name; nullopt otherwise.
std::optional<std::string_view> atomic_temporary_target(std::string_view name);

} // namespace webview::detail
