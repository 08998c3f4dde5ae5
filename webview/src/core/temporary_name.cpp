/*
 * Builds and recognises the names of atomic-write temporary files; the two functions share the
 * marker and the digit count, so atomic_temporary_target reads back the target from any name
 * atomic_temporary_name makes.
 */
#include "temporary_name.hpp"

#include <algorithm>

namespace webview::detail {
namespace {

constexpr std::string_view marker = ".tmp-";
constexpr std::size_t suffix_digits = 16;
constexpr std::string_view hex_digits = "0123456789abcdef";

} // namespace

std::string atomic_temporary_name(std::string_view target, std::uint64_t suffix) {
  std::string name = ".";
  name.append(target).append(marker);
  for (int shift = (suffix_digits - 1) * 4; shift >= 0; shift -= 4)
    name.push_back(hex_digits[(suffix >> shift) & 0xF]);
  return name;
}

std::optional<std::string_view> atomic_temporary_target(std::string_view name) {
  // fixed is 22: the leading dot, ".tmp-" and 16 digits. ".a.tmp-" plus 16 hex digits gives "a",
  // while a name of exactly 22 characters, whose target would be empty, is refused.
  const std::size_t fixed = 1 + marker.size() + suffix_digits;
  if (name.size() <= fixed || name.front() != '.') return std::nullopt;
  const auto suffix = name.substr(name.size() - suffix_digits);
  if (!std::all_of(suffix.begin(), suffix.end(), [](char c) { return hex_digits.find(c) != std::string_view::npos; }))
    return std::nullopt;
  if (name.substr(name.size() - suffix_digits - marker.size(), marker.size()) != marker) return std::nullopt;
  return name.substr(1, name.size() - fixed);
}

} // namespace webview::detail
