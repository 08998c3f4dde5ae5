/*
 * Keeps the folders the user granted and saves them as JSON. A folder is refused when it holds the
 * home folder or the store's own folder, when it is a hidden folder under home, or when it
 * overlaps a kept-apart folder. load reads the store back through the same admissible check, grant
 * checks a folder, updates the list and saves it, and folders and pinned read the list under
 * mutex_. grant takes save_mutex_ before mutex_, so saves run one at a time while readers wait
 * only for the list update.
 */
#include "webview/folder_grants.hpp"

#include <algorithm>
#include <cstring>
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
  // Components are compared one by one, so "/a" holds both "/a" and "/a/b" but not "/ab", and
  // "/a/b" does not hold "/a".
  auto [end, at] = std::mismatch(folder.begin(), folder.end(), inner.begin(), inner.end());
  return end == folder.end();
}

nlohmann::json read_store(const fs::path& store) {
  std::ifstream in(store, std::ios::binary);
  // One byte more than the limit is read so that an oversized file can be told apart. A missing
  // file reads nothing, fails to parse, and is not an object.
  std::string text(max_store_size + 1, '\0');
  in.read(text.data(), max_store_size + 1);
  if (in.gcount() > max_store_size) return nullptr;
  text.resize(static_cast<std::size_t>(in.gcount()));
  return nlohmann::json::parse(text, nullptr, false);
}

} // namespace

std::shared_ptr<folder_grants> folder_grants::load(fs::path store, grant_limits limits) {
  auto normal = [](const std::string& p) {
    std::error_code ec;
    return p.empty() ? fs::path() : fs::weakly_canonical(p, ec);
  };
  std::vector<fs::path> protected_folders;
  if (!limits.home.empty()) protected_folders.push_back(normal(limits.home));
  std::error_code ec;
  // The store's own folder is protected, so no grant can cover it.
  protected_folders.push_back(fs::weakly_canonical(store.parent_path(), ec));
  std::vector<fs::path> kept_apart;
  for (const auto& p : limits.kept_apart)
    if (!p.empty()) kept_apart.push_back(normal(p));
  std::shared_ptr<folder_grants> grants(
      new folder_grants(std::move(store), normal(limits.home), std::move(protected_folders), std::move(kept_apart)));
  const auto kept = read_store(grants->store_);
  if (kept.is_object() && kept.contains("folders") && kept["folders"].is_array())
    for (const auto& f : kept["folders"]) {
      if (!f.is_string()) continue;
      // A kept path that now leads through a link is another folder than the one granted.
      auto folder = grants->admissible(f.get<std::string>());
      // admissible answers the normalised path, so a stored path that now resolves elsewhere
      // differs and is dropped. A folder that can no longer be pinned is dropped as well.
      if (!folder || folder->path != f.get<std::string>()) continue;
      if (std::none_of(grants->folders_.begin(), grants->folders_.end(),
                       [&](const granted_folder& g) { return g.path == folder->path; }))
        grants->folders_.push_back(std::move(*folder));
    }
  return grants;
}

tl::expected<granted_folder, std::string> folder_grants::admissible(std::string_view folder) const {
  auto refuse = [&](std::string_view why) {
    return tl::unexpected("cannot grant " + std::string(folder) + ": " + std::string(why));
  };
  const fs::path given{std::string(folder)};
  // A path holding a NUL byte is refused along with a relative one.
  if (!given.is_absolute() || folder.find('\0') != std::string_view::npos) return refuse("not an absolute path");
  std::error_code ec;
  auto normal = fs::weakly_canonical(given, ec);
  if (ec) return refuse(ec.message());
  // The trailing separator that weakly_canonical can keep is removed, so "/x/y/" becomes "/x/y";
  // the root stays as it is.
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  // holds is true for equal paths, so with home "/home/u" the folders "/", "/home" and "/home/u"
  // itself are all refused.
  if (std::any_of(protected_.begin(), protected_.end(), [&](const fs::path& p) { return holds(normal, p); }))
    return refuse("it holds the home folder or the host's own files");
  if (!home_.empty() && holds(home_, normal)) {
    const auto below = normal.lexically_relative(home_);
    // Any hidden component below home refuses the folder: "/home/u/.config/app" fails on
    // ".config".
    if (std::any_of(below.begin(), below.end(), [](const fs::path& part) { return part.native().starts_with('.'); }))
      return refuse("it is a hidden folder of the home folder, where programs keep their own files");
  }
  if (std::any_of(kept_apart_.begin(), kept_apart_.end(),
                  [&](const fs::path& p) { return holds(normal, p) || holds(p, normal); }))
    return refuse("it holds or lies in a folder where programs keep their settings, data or caches");
  // The device and inode recorded now are what open_granted later compares against.
  auto pinned = detail::pin_folder(normal.string());
  if (!pinned) return refuse(std::strerror(pinned.error()));
  return std::move(*pinned);
}

tl::expected<void, std::string> folder_grants::grant(std::string_view folder) {
  auto admitted = admissible(folder);
  if (!admitted) return tl::unexpected(admitted.error());
  // One save at a time, each of the list as it is then: the last one written is the latest.
  std::scoped_lock saving(save_mutex_);
  {
    std::scoped_lock lock(mutex_);
    auto same = std::find_if(folders_.begin(), folders_.end(),
                             [&](const granted_folder& g) { return g.path == admitted->path; });
    // Granted again: the folder chosen now is the one that counts.
    if (same != folders_.end()) {
      *same = std::move(*admitted);
      return {};
    }
    folders_.push_back(std::move(*admitted));
  }
  // folders() takes mutex_ again after the inner lock is released, so it saves a copy of the list
  // as it is after this change.
  return save(folders());
}

std::vector<std::string> folder_grants::folders() const {
  std::scoped_lock lock(mutex_);
  std::vector<std::string> out;
  for (const auto& g : folders_)
    out.push_back(g.path);
  return out;
}

std::vector<granted_folder> folder_grants::pinned() const {
  std::scoped_lock lock(mutex_);
  return folders_;
}

tl::expected<void, std::string> folder_grants::save(const std::vector<std::string>& folders) const {
  // The store's folder is made if it is missing, with the owner-only mode, and the file is written
  // by name inside it.
  auto folder = detail::open_folder(store_.parent_path(), true);
  if (!folder)
    return tl::unexpected(
        plugins::system_error_text("cannot keep the granted folders in", store_.string(), folder.error()));
  // The {"folders": [...]} shape is the one load reads back.
  const auto text = nlohmann::json{{"folders", folders}}.dump(2);
  return plugins::write_atomically(
      {.folder = folder->get(), .name = store_.filename().string(), .shown = store_.string()},
      std::as_bytes(std::span(text.data(), text.size())));
}

app_directories with_granted(app_directories dirs, const folder_grants* grants) {
  // A null grants pointer leaves dirs.granted as it came in.
  if (grants) dirs.granted = grants->pinned();
  return dirs;
}

} // namespace webview
