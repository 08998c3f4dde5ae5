#pragma once
// Folders the host grants the page at run time (a folder the user chose in a
// folder dialog), named "$GRANTED" in scope patterns, and kept across launches
// in a small file of the layer's own. Thread-safe.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "webview/invocation.hpp"

namespace webview {

class folder_grants {
public:
  // The grants kept in `store`; a missing or unreadable store grants nothing.
  // No folder that is, or holds, one of `protected_folders` is ever granted.
  static std::shared_ptr<folder_grants> load(std::filesystem::path store, std::vector<std::string> protected_folders);

  // Grants `folder` (absolute; normalised, links resolved) and keeps it in the
  // store. A grant the store could not keep still holds until the process ends.
  tl::expected<void, std::string> grant(std::string_view folder);

  [[nodiscard]] std::vector<std::string> folders() const;

private:
  folder_grants(std::filesystem::path store, std::vector<std::filesystem::path> protected_folders)
      : store_(std::move(store)), protected_(std::move(protected_folders)) {}
  [[nodiscard]] tl::expected<std::string, std::string> admissible(std::string_view folder) const;
  [[nodiscard]] tl::expected<void, std::string> save(const std::vector<std::string>& folders) const;

  std::filesystem::path store_;
  std::vector<std::filesystem::path> protected_;
  std::mutex save_mutex_;
  mutable std::mutex mutex_;
  std::vector<std::string> folders_;
};

// `dirs` with the folders `grants` holds by now (none when null), for a scope check.
app_directories with_granted(app_directories dirs, const folder_grants* grants);

} // namespace webview
