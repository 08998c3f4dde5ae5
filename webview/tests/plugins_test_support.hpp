#pragma once
// Calls plug-in commands as the bridge would and waits for their answer.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "webview/plugin.hpp"

namespace plugins_test {

using webview::bytes;
using webview::json;

struct answer {
  bool ok = false;
  webview::reply_value value;
  std::thread::id replied_on = {}; // the thread that answered

  [[nodiscard]] json json_value() const;   // the JSON answer (or error)
  [[nodiscard]] std::string error() const; // the error text ("" when ok)
  [[nodiscard]] bytes raw() const;         // the binary answer
};

struct harness {
  webview::plugin plugin;
  webview::scope scope;
  webview::app_directories dirs;
  webview::plugin_host host;
  // Run while waiting for an answer (the GTK tests iterate the main loop).
  std::function<void()> pump;
  // The page the calls come from (none: calls from outside a window).
  std::shared_ptr<webview::page_work> page = nullptr;
  // The page's owner the calls name, entered as the router does (none: they name none).
  std::optional<std::uint64_t> owner = std::nullopt;

  [[nodiscard]] answer call(const std::string& command, json args = json::object(),
                            std::optional<bytes> body = std::nullopt,
                            std::chrono::seconds limit = std::chrono::seconds(60)) const;
};

// A fresh folder under the system's temporary folder, removed on destruction.
struct temp_folder {
  temp_folder();
  ~temp_folder();
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;
  std::filesystem::path path;
};

bytes to_bytes(std::string_view text);
std::string read_file(const std::filesystem::path& p);
void write_plain(const std::filesystem::path& p, std::string_view text);

} // namespace plugins_test
