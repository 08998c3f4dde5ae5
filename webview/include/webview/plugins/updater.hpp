#pragma once
// The updater plug-in ("plugin:updater|check", "download", "install",
// "download_and_install"). Settings come from the plug-in's configuration:
// {"endpoints": [manifest URL...], "pubkey": base64 of the minisign public-key file}.

#include <cstddef>
#include <string>

#include "webview/plugin.hpp"

namespace webview::plugins {

struct updater_options {
  std::string executable_path;                     // the file an update replaces; empty: this executable
  std::size_t max_download = std::size_t{1} << 30; // bytes
};

webview::plugin updater(updater_options options = {});

} // namespace webview::plugins
