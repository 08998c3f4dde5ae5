#pragma once
// Watches files and folders with inotify on a thread of its own and reports
// changes, gathered for `delay` after the first one, as one batch.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "resource_table.hpp"

namespace webview::plugins {

struct file_change {
  std::string kind; // "create", "modify", "remove", "rename"
  std::string path;
};

using change_sink = std::function<void(std::vector<file_change>)>;

class file_watcher : public resource {
public:
  // Watches each path; folders with everything below them when `recursive`.
  static tl::expected<std::shared_ptr<file_watcher>, std::string> start(const std::vector<std::filesystem::path>& paths,
                                                                        bool recursive, std::chrono::milliseconds delay,
                                                                        change_sink sink);
  ~file_watcher() override;
  void close() override;

  struct state;

private:
  explicit file_watcher(std::shared_ptr<state> s) : state_(std::move(s)) {}
  std::shared_ptr<state> state_;
};

} // namespace webview::plugins
