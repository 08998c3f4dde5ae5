#include "webview/folder_grants.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "folder_fd.hpp"
#include "plugins/atomic_file.hpp"

namespace webview {
namespace fs = std::filesystem;
namespace {

// Larger than any store of real grants; a bigger file is not read.
constexpr std::streamsize max_store_size = 1 << 20;

// Whether `folder` is `inner` or lies above it.
bool holds(const fs::path& folder, const fs::path& inner) {
  auto [end, at] = std::mismatch(folder.begin(), folder.end(), inner.begin(), inner.end());
  return end == folder.end();
}

nlohmann::json read_store(const fs::path& store) {
  std::ifstream in(store, std::ios::binary);
  std::string text(max_store_size + 1, '\0');
  in.read(text.data(), max_store_size + 1);
  if (in.gcount() > max_store_size) return nullptr;
  text.resize(static_cast<std::size_t>(in.gcount()));
  return nlohmann::json::parse(text, nullptr, false);
}

} // namespace

std::shared_ptr<folder_grants> folder_grants::load(fs::path store, std::vector<std::string> protected_folders) {
  std::vector<fs::path> normal;
  for (const auto& p : protected_folders) {
    std::error_code ec;
    if (!p.empty()) normal.push_back(fs::weakly_canonical(p, ec));
  }
  std::error_code ec;
  normal.push_back(fs::weakly_canonical(store.parent_path(), ec));
  std::shared_ptr<folder_grants> grants(new folder_grants(std::move(store), std::move(normal)));
  const auto kept = read_store(grants->store_);
  if (kept.is_object() && kept.contains("folders") && kept["folders"].is_array())
    for (const auto& f : kept["folders"])
      if (auto folder = f.is_string() ? grants->admissible(f.get<std::string>()) : tl::unexpected(std::string()))
        if (std::find(grants->folders_.begin(), grants->folders_.end(), *folder) == grants->folders_.end())
          grants->folders_.push_back(std::move(*folder));
  return grants;
}

tl::expected<std::string, std::string> folder_grants::admissible(std::string_view folder) const {
  const fs::path given{std::string(folder)};
  if (!given.is_absolute() || folder.find('\0') != std::string_view::npos)
    return tl::unexpected("cannot grant " + std::string(folder) + ": not an absolute path");
  std::error_code ec;
  auto normal = fs::weakly_canonical(given, ec);
  if (ec) return tl::unexpected("cannot grant " + std::string(folder) + ": " + ec.message());
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  if (std::any_of(protected_.begin(), protected_.end(), [&](const fs::path& p) { return holds(normal, p); }))
    return tl::unexpected("cannot grant " + std::string(folder) + ": it holds the home folder or the host's own files");
  return normal.string();
}

tl::expected<void, std::string> folder_grants::grant(std::string_view folder) {
  auto normal = admissible(folder);
  if (!normal) return tl::unexpected(normal.error());
  // One save at a time, each of the list as it is then: the last one written is the latest.
  std::scoped_lock saving(save_mutex_);
  {
    std::scoped_lock lock(mutex_);
    if (std::find(folders_.begin(), folders_.end(), *normal) != folders_.end()) return {};
    folders_.push_back(std::move(*normal));
  }
  return save(folders());
}

std::vector<std::string> folder_grants::folders() const {
  std::scoped_lock lock(mutex_);
  return folders_;
}

tl::expected<void, std::string> folder_grants::save(const std::vector<std::string>& folders) const {
  auto folder = detail::open_folder(store_.parent_path(), true);
  if (!folder)
    return tl::unexpected(
        plugins::system_error_text("cannot keep the granted folders in", store_.string(), folder.error()));
  const auto text = nlohmann::json{{"folders", folders}}.dump(2);
  return plugins::write_atomically(
      {.folder = folder->get(), .name = store_.filename().string(), .shown = store_.string()},
      std::as_bytes(std::span(text.data(), text.size())));
}

app_directories with_granted(app_directories dirs, const folder_grants* grants) {
  if (grants) dirs.granted = grants->folders();
  return dirs;
}

} // namespace webview
