/*
 * Parses the JSON release manifest into a release for one platform, decides whether that release
 * is newer than the running version, and checks that a signature's trusted comment names the same
 * version and platform. parse_manifest validates the top-level text fields and the platform's url
 * and signature, strips one leading "v" from the version and requires the rest to parse as a
 * semantic version. newer_release compares it with the running version, and check_signed_release
 * takes the trusted comment returned by a verified signature.
 */
#include "manifest.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace webview::update {

// Chosen at compile time from the target architecture; the result is the key looked up under
// "platforms" in the manifest.
std::string_view current_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

namespace {

// Absent and null both count as missing: a required field then gives an error and an optional one
// an empty string, while a present non-string value is an error either way.
tl::expected<std::string, std::string> text_member(const nlohmann::json& object, const char* key, bool required) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    if (required) return tl::unexpected(std::string("update manifest: missing \"") + key + "\"");
    return std::string();
  }
  if (!it->is_string()) return tl::unexpected(std::string("update manifest: \"") + key + "\" is not a string");
  return it->get<std::string>();
}

// Drops only one leading lowercase "v": "v1.2.0" becomes "1.2.0" and "vv1" becomes "v1".
std::string_view without_v(std::string_view version) {
  if (!version.empty() && version.front() == 'v') version.remove_prefix(1);
  return version;
}

struct signed_names {
  std::string_view version;
  std::string_view platform;
};

// A field value: printable ASCII without spaces.
bool plain_value(std::string_view value) {
  // Every byte must lie above space (0x20) and below DEL (0x7f), which rejects empty values,
  // spaces, control characters and any non-ASCII byte.
  return !value.empty() &&
         std::all_of(value.begin(), value.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; });
}

// The names of a trusted comment of exactly the form "version:<version> platform:<platform>".
std::optional<signed_names> signed_release_names(std::string_view comment) {
  constexpr std::string_view version_key = "version:";
  constexpr std::string_view platform_key = " platform:";
  // For "version:v0.2.0 platform:linux-x86_64" the version is "v0.2.0" and the platform
  // "linux-x86_64"; the split is at the first " platform:", so any later one lands inside the
  // platform value and fails plain_value because of its space.
  if (!comment.starts_with(version_key)) return std::nullopt;
  comment.remove_prefix(version_key.size());
  const auto split = comment.find(platform_key);
  if (split == std::string_view::npos) return std::nullopt;
  const signed_names names{comment.substr(0, split), comment.substr(split + platform_key.size())};
  if (!plain_value(names.version) || !plain_value(names.platform)) return std::nullopt;
  return names;
}

} // namespace

tl::expected<void, std::string> check_signed_release(std::string_view trusted_comment, const release& offered,
                                                     std::string_view platform) {
  const auto names = signed_release_names(trusted_comment);
  if (!names)
    return tl::unexpected(std::string(
        R"(the update's signature names no version and platform as "version:<version> platform:<platform>")"));
  // The signed version may keep its "v" while offered.version lost its own in parse_manifest, so
  // "v0.2.0" matches "0.2.0"; the comparison is textual, so "0.2.0+b1" does not match "0.2.0".
  if (without_v(names->version) != offered.version)
    return tl::unexpected("the update is signed as version " + std::string(names->version) + ", not " +
                          offered.version);
  if (names->platform != platform)
    return tl::unexpected("the update is signed for " + std::string(names->platform) + ", not " +
                          std::string(platform));
  return {};
}

tl::expected<release, std::string> parse_manifest(std::string_view text, std::string_view platform) {
  // Parses without exceptions: malformed JSON gives a discarded value instead of a throw.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return tl::unexpected(std::string("update manifest: not a JSON object"));
  auto version = text_member(doc, "version", true);
  auto notes = text_member(doc, "notes", false);
  auto pub_date = text_member(doc, "pub_date", false);
  // All three fields are read before any is checked, and errors are reported in this order:
  // version, notes, pub_date.
  if (!version) return tl::unexpected(version.error());
  if (!notes) return tl::unexpected(notes.error());
  if (!pub_date) return tl::unexpected(pub_date.error());

  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object())
    return tl::unexpected(std::string("update manifest: missing \"platforms\""));
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object())
    return tl::unexpected("update manifest: no release for " + std::string(platform));
  auto url = text_member(*entry, "url", true);
  auto signature = text_member(*entry, "signature", true);
  if (!url) return tl::unexpected(url.error());
  if (!signature) return tl::unexpected(signature.error());
  // text_member accepts an empty string, so an empty signature has to be refused here.
  if (signature->empty()) return tl::unexpected(std::string("update manifest: empty signature"));

  std::string v(without_v(*version));
  // Only validates: the stored version is the text without its "v", not a normalised form.
  if (auto parsed = parse_version(v); !parsed) return tl::unexpected("update manifest: " + parsed.error());
  return release{std::move(v), *notes, *pub_date, *url, *signature};
}

tl::expected<std::optional<release>, std::string> newer_release(const release& candidate, std::string_view current) {
  auto running = parse_version(current);
  if (!running) return tl::unexpected(running.error());
  auto offered = parse_version(candidate.version);
  if (!offered) return tl::unexpected(offered.error());
  // Strictly greater only: an offered 1.0.0 is newer than a running 1.0.0-rc.1, while an equal or
  // older version gives none.
  if (compare(*offered, *running) > 0) return candidate;
  return std::nullopt;
}

} // namespace webview::update
