#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]) and their precedence.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace webview::update {

struct version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease; // dot-separated identifiers; empty for a release
};

tl::expected<version, std::string> parse_version(std::string_view text);

// Precedence: build metadata is ignored; a pre-release sorts before its release.
std::strong_ordering compare(const version& a, const version& b);

} // namespace webview::update
