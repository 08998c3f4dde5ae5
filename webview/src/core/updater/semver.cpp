/*
 * Parses MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD] text into a version and orders two versions by
 * semantic-version precedence. parse_version removes the build suffix first, then the pre-release,
 * then requires exactly three numeric core parts. Build identifiers are checked but not stored, so
 * compare never sees them.
 */
#include "semver.hpp"

#include <charconv>

namespace webview::update {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Leading zeros such as "01" are refused, and from_chars refuses values too large for uint64_t, so
// both give the same error naming the whole text.
tl::expected<std::uint64_t, std::string> number(std::string_view s, std::string_view whole) {
  std::uint64_t value = 0;
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return tl::unexpected("invalid version: " + std::string(whole));
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return tl::unexpected("invalid version: " + std::string(whole));
  return value;
}

// Always returns at least one part and keeps empty parts, so "1..2" gives "1", "", "2", which the
// callers then reject.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

bool valid_identifier(std::string_view id) {
  return !id.empty() && id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
                            std::string_view::npos;
}

} // namespace

tl::expected<version, std::string> parse_version(std::string_view text) {
  std::string_view rest = text;
  // The first "+" starts build metadata, so a "-" after it belongs to the build: "1.0.0+a-b" has
  // no pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    for (auto id : split(rest.substr(plus + 1), '.'))
      if (!valid_identifier(id)) return tl::unexpected("invalid version: " + std::string(text));
    rest = rest.substr(0, plus);
  }
  version v;
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto id : split(rest.substr(dash + 1), '.')) {
      // A numeric pre-release identifier may not have a leading zero ("01"), but an alphanumeric
      // one such as "0a" may.
      if (!valid_identifier(id) || (all_digits(id) && id.size() > 1 && id[0] == '0'))
        return tl::unexpected("invalid version: " + std::string(text));
      v.prerelease.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  auto core = split(rest, '.');
  if (core.size() != 3) return tl::unexpected("invalid version: " + std::string(text));
  auto major = number(core[0], text);
  auto minor = number(core[1], text);
  auto patch = number(core[2], text);
  if (!major) return tl::unexpected(major.error());
  if (!minor) return tl::unexpected(minor.error());
  if (!patch) return tl::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering compare(const version& a, const version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // When either side has no pre-release: both empty compare equal, otherwise the side without one
  // ranks higher, so 1.0.0 > 1.0.0-rc.1.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    const bool a_release = a.prerelease.empty();
    const bool b_release = b.prerelease.empty();
    return a_release <=> b_release; // a release ranks above its pre-releases
  }
  for (std::size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i) {
    const auto& x = a.prerelease[i];
    const auto& y = b.prerelease[i];
    bool xn = all_digits(x);
    bool yn = all_digits(y);
    if (xn && yn) {
      // Without leading zeros, more digits means a larger number, so "10" > "9" by length; equal
      // lengths then compare as text.
      if (auto c = x.size() <=> y.size(); c != 0) return c; // no leading zeros: longer is larger
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      // A numeric identifier ranks below an alphanumeric one: "1" < "alpha".
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // When every shared identifier is equal, the one with more identifiers ranks higher: "alpha" <
  // "alpha.1".
  return a.prerelease.size() <=> b.prerelease.size();
}

} // namespace webview::update
