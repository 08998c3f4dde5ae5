#pragma once
// The updater plug-in ("plugin:updater|check", "download", "install",
// "download_and_install"). Settings come from the plug-in's configuration:
// {"endpoints": [manifest URL...], "pubkey": base64 of the minisign public-key file}.
// Its transfers are work of the page that asked for them, on the pool of page
// transfers; the commands of one update run one at a time. An executable that a
// system package owns is offered its updates but never replaced: installing it
// fails in words that send the user to the package manager.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "webview/plugin.hpp"
#include "webview/transfer_pace.hpp"

namespace webview::plugins {

struct updater_options {
  std::string executable_path;                     // the file an update replaces; empty: this executable
  std::size_t max_download = std::size_t{1} << 30; // bytes
  transfer_pace pace{};                            // of every transfer
  // A whole download, redirects included: 30 minutes carry 180 MB over a 100 kB/s link.
  std::chrono::seconds download_bound{1800};
  // The system package that owns the executable, if any; such a copy is updated by the package
  // manager, never by the updater. Empty: asked of the system's package manager.
  std::function<std::optional<std::string>(const std::string& path)> package_owner{};
};

webview::plugin updater(updater_options options = {});

} // namespace webview::plugins
