// libFuzzer target: the update manifest, the versions in it, and the tie between a signature's
// trusted comment and the release offered. Input: a trusted comment, a newline, the manifest text.

#include <string>

#include "fuzz_check.hpp"
#include "updater/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using webview::fuzz::require;
  namespace update = webview::update;
  const auto [comment, manifest] = webview::fuzz::split_line(webview::fuzz::text_of(data, size));
  constexpr std::string_view platform = "linux-x86_64";

  const auto offered = update::parse_manifest(manifest, platform);
  if (!offered) {
    require(offered.error().starts_with("update manifest: "), "a manifest error says where it comes from");
    return 0;
  }
  const auto version = update::parse_version(offered->version);
  require(version.has_value(), "an offered version parses");
  require(!offered->signature.empty(), "an offered release has a signature");
  const auto newer = update::newer_release(*offered, "0.1.0");
  require(newer.has_value(), "any offered version compares with the running one");
  const auto older = update::newer_release(*offered, offered->version);
  require(older && !*older, "a release is not newer than itself");

  if (update::check_signed_release(comment, *offered, platform)) {
    const std::string tail = " platform:" + std::string(platform);
    require(comment == "version:" + offered->version + tail || comment == "version:v" + offered->version + tail,
            "only the exact comment form ties a signature to a release");
  }
  return 0;
}
