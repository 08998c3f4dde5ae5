#pragma once
// The release manifest ("latest.json") and the choice of this platform's artefact.

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "semver.hpp"

namespace webview::update {

struct release {
  std::string version; // as written in the manifest, without a leading "v"
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
};

// The platform key of this build, e.g. "linux-x86_64".
std::string_view current_platform();

// Parses `text` and picks the entry for `platform`. Errors name what is wrong.
tl::expected<release, std::string> parse_manifest(std::string_view text, std::string_view platform);

// The release when it is strictly newer than `current`, none otherwise.
tl::expected<std::optional<release>, std::string> newer_release(const release& candidate, std::string_view current);

} // namespace webview::update
