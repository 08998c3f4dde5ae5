#pragma once
// The release manifest ("latest.json"), the choice of this platform's artefact, and the tie
// between the artefact's signature and the release it is offered as.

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

// The signed trusted comment must be exactly "version:<version> platform:<platform>" (a leading
// "v" of the version is ignored) and name the release it is offered as. Signing with
// `minisign -t "version:0.2.0 platform:linux-x86_64"` ties the artefact to both, so a genuine
// older artefact cannot be offered under a newer version or for another platform; any other
// comment (minisign's default names the signed file, which can carry such text) is refused.
tl::expected<void, std::string> check_signed_release(std::string_view trusted_comment, const release& offered,
                                                     std::string_view platform);

// The release when it is strictly newer than `current`, none otherwise.
tl::expected<std::optional<release>, std::string> newer_release(const release& candidate, std::string_view current);

} // namespace webview::update
