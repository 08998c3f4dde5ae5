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

// Which folders are never granted.
struct grant_limits {
  // The home folder: neither it nor what holds it, nor any folder with a hidden name below it.
  std::string home;
  // Neither these (the XDG homes of settings, data, state and caches, the host's own folders) nor
  // what holds them nor what lies in them.
  std::vector<std::string> kept_apart;
};

class folder_grants {
public:
  // The grants kept in `store` whose paths still lead, free of links, to a
  // folder that may be granted; a missing or unreadable store grants nothing.
  // Neither the store's folder nor what holds it is ever granted.
  static std::shared_ptr<folder_grants> load(std::filesystem::path store, grant_limits limits);

  // Grants `folder` (absolute, existing; normalised, links resolved), pinned
  // to the folder it is now, and keeps it in the store; or says in words why
  // it cannot be granted. A grant the store could not keep still holds until
  // the process ends.
  tl::expected<void, std::string> grant(std::string_view folder);

  [[nodiscard]] std::vector<std::string> folders() const;
  [[nodiscard]] std::vector<granted_folder> pinned() const;

private:
  folder_grants(std::filesystem::path store, std::filesystem::path home,
                std::vector<std::filesystem::path> protected_folders, std::vector<std::filesystem::path> kept_apart)
      : store_(std::move(store)), home_(std::move(home)), protected_(std::move(protected_folders)),
        kept_apart_(std::move(kept_apart)) {}
  [[nodiscard]] tl::expected<granted_folder, std::string> admissible(std::string_view folder) const;
  [[nodiscard]] tl::expected<void, std::string> save(const std::vector<std::string>& folders) const;

  std::filesystem::path store_;
  std::filesystem::path home_;
  std::vector<std::filesystem::path> protected_;
  std::vector<std::filesystem::path> kept_apart_;
  std::mutex save_mutex_;
  mutable std::mutex mutex_;
  std::vector<granted_folder> folders_;
};

// `dirs` with the folders `grants` holds by now (none when null), for a scope check.
app_directories with_granted(app_directories dirs, const folder_grants* grants);

} // namespace webview
