/*
 * Watches folders through one inotify instance per file_watcher and reports batched changes to a
 * sink from a thread of its own. start takes a watcher from a process-wide budget, opens the
 * inotify and an eventfd, and adds each path (and, when recursive, every subfolder) before the
 * thread starts. run polls both descriptors and gathers inotify events into a pending list without
 * duplicates. It hands that list to the sink once `delay` has passed since the first of them.
 * close writes to the eventfd, which makes run return, and joins the thread. The state's
 * destructor closes the descriptors and gives the budget back.
 */
#include "file_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace webview::plugins {

namespace stdfs = std::filesystem;

namespace {

// IN_ATTRIB and IN_CLOSE_WRITE are not among these, so a change of permissions alone is not
// reported.
constexpr std::uint32_t watched_events =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// What all watchers together may hold: each takes one of the user's inotify
// instances (128 by default, shared by every program of the session) and one
// watch per folder (8,192 on older kernels, likewise shared).
constexpr int max_watchers = 16;
constexpr std::size_t max_folders = 4096;

// The budget is shared by every watcher of the process and is touched only under this mutex.
std::mutex budget_mutex;
int watchers_held = 0;
std::size_t folders_held = 0;

// Takes one watcher of the budget; false when all are taken.
bool take_watcher() {
  std::scoped_lock lock(budget_mutex);
  if (watchers_held >= max_watchers) return false;
  ++watchers_held;
  return true;
}

// Takes one folder of the budget; false when all are taken.
bool take_folder() {
  std::scoped_lock lock(budget_mutex);
  if (folders_held >= max_folders) return false;
  ++folders_held;
  return true;
}

// Gives back what a watcher took: its folders and, when `watcher`, the watcher itself.
void give_back(std::size_t folders, bool watcher) {
  std::scoped_lock lock(budget_mutex);
  folders_held -= folders;
  if (watcher) --watchers_held;
}

std::string kind_of(std::uint32_t mask) {
  // The bits are tested in this order, so a mask with several takes the first. For example,
  // IN_CREATE|IN_ISDIR is "create", and a mask matching none, such as IN_MODIFY, is "modify".
  if (mask & IN_CREATE) return "create";
  if (mask & (IN_DELETE | IN_DELETE_SELF)) return "remove";
  if (mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) return "rename";
  return "modify";
}

} // namespace

struct file_watcher::state {
  // Set only after take_watcher succeeded, so the destructor gives back a watcher only when one
  // was taken.
  bool counted = false; // holds a watcher of the budget
  int inotify = -1;
  int stop = -1;
  bool recursive = false;
  std::chrono::milliseconds delay{0};
  change_sink sink;
  // Maps each watch descriptor to the folder path that events under it are named from. Its size is
  // the folder count given back.
  std::map<int, stdfs::path> watches;
  std::thread thread;
  std::once_flag closed;

  // Runs when the last owner drops the state, whether the file_watcher or the thread's lambda. The
  // descriptors therefore stay open while run uses them, and a failed start gives back everything
  // it took.
  ~state() {
    if (inotify >= 0) ::close(inotify);
    if (stop >= 0) ::close(stop);
    give_back(watches.size(), counted);
  }

  // The budget is taken before the watch and given back on failure or on a watch descriptor
  // already held. folders_held thus stays equal to the sum of the watches' sizes.
  tl::expected<void, std::string> add(const stdfs::path& path) {
    if (!take_folder())
      return tl::unexpected("cannot watch " + path.string() + ": the watches hold " + std::to_string(max_folders) +
                            " folders, the most they may");
    const int wd = inotify_add_watch(inotify, path.c_str(), watched_events);
    // A folder watched twice (a link or a second path to it) keeps its one watch.
    if (wd < 0 || watches.contains(wd)) give_back(1, false);
    if (wd < 0) return tl::unexpected("cannot watch " + path.string() + ": " + std::strerror(errno));
    // For a descriptor already held, the later path replaces the earlier one, and events are named
    // from it.
    watches[wd] = path;
    return {};
  }

  tl::expected<void, std::string> add_tree(const stdfs::path& root) {
    if (auto added = add(root); !added) return added;
    std::error_code ec;
    if (!recursive || !stdfs::is_directory(root, ec)) return {};
    // An iteration error ends the walk quietly with success and keeps the folders added so far.
    // Only a budget or watch failure is reported. Links to folders are neither added nor walked
    // into.
    for (stdfs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        if (auto added = add(it->path()); !added) return added;
      }
    }
    return {};
  }

  void read_events(std::vector<file_change>& pending) {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      // The descriptor is non-blocking, so this loop reads until nothing is left. Each record is
      // the fixed header plus `len` name bytes, and `at` steps over both.
      const ssize_t n = ::read(inotify, buffer, sizeof buffer);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        auto it = watches.find(e->wd);
        // Events of unknown watches, and IN_IGNORED (sent when a watch goes), are dropped.
        if (it == watches.end() || (e->mask & IN_IGNORED)) continue;
        stdfs::path path = e->len ? it->second / e->name : it->second;
        // A folder created or moved in is watched at once, so changes inside it are seen. The
        // result is dropped, so when the budget is full that folder simply stays unwatched.
        if (recursive && (e->mask & (IN_CREATE | IN_MOVED_TO)) && (e->mask & IN_ISDIR)) add_tree(path);
        file_change change{kind_of(e->mask), path.string()};
        // Changes of the same kind and path are folded. For example, ten writes to one file within
        // the delay give one "modify".
        const bool seen = std::any_of(pending.begin(), pending.end(), [&](const file_change& c) {
          return c.kind == change.kind && c.path == change.path;
        });
        if (!seen) pending.push_back(std::move(change));
      }
    }
  }

  void run() {
    std::vector<file_change> pending;
    auto due = std::chrono::steady_clock::time_point::max();
    for (;;) {
      // The poll waits without limit while nothing is pending. Otherwise its timeout is the time
      // left until `due`, floored at 0.
      int timeout = -1;
      if (!pending.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
        timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
      }
      pollfd fds[2] = {{inotify, POLLIN, 0}, {stop, POLLIN, 0}};
      const int ready = ::poll(fds, 2, timeout);
      // EINTR just polls again. Any other poll error ends the thread with no further reports.
      if (ready < 0 && errno != EINTR) return;
      // Stop wins over pending changes: they are dropped, not delivered.
      if (fds[1].revents) return;
      if (fds[0].revents) {
        const bool was_empty = pending.empty();
        read_events(pending);
        // `due` is set only by the first change of a batch. A steady stream of events is therefore
        // still delivered every `delay` rather than postponed.
        if (was_empty && !pending.empty()) due = std::chrono::steady_clock::now() + delay;
      }
      if (!pending.empty() && std::chrono::steady_clock::now() >= due) {
        // The sink is called on this thread. exchange leaves pending empty for the next batch.
        sink(std::exchange(pending, {}));
        due = std::chrono::steady_clock::time_point::max();
      }
    }
  }
};

tl::expected<std::shared_ptr<file_watcher>, std::string> file_watcher::start(const std::vector<stdfs::path>& paths,
                                                                             bool recursive,
                                                                             std::chrono::milliseconds delay,
                                                                             change_sink sink) {
  if (!take_watcher())
    return tl::unexpected("cannot watch files: " + std::to_string(max_watchers) +
                          " watches are held, the most there may be");
  auto s = std::make_shared<state>();
  // Set at once, so any early return below gives the watcher back through the state's destructor.
  s->counted = true;
  s->inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  s->stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s->inotify < 0 || s->stop < 0) return tl::unexpected(std::string("cannot watch files: ") + std::strerror(errno));
  s->recursive = recursive;
  s->delay = delay;
  s->sink = std::move(sink);
  // A path that cannot be watched fails the whole start, and the folders already added are given
  // back when `s` goes.
  for (const auto& p : paths)
    if (auto added = s->add_tree(p); !added) return tl::unexpected(added.error());
  // The thread holds its own share of the state.
  s->thread = std::thread([s] { s->run(); });
  return std::shared_ptr<file_watcher>(new file_watcher(s));
}

void file_watcher::close() {
  // call_once makes a second close, or the destructor after an explicit close, do nothing. The
  // join waits until run has seen the eventfd and returned, so no sink call follows close.
  std::call_once(state_->closed, [this] {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(state_->stop, &one, sizeof one);
    if (state_->thread.joinable()) state_->thread.join();
  });
}

file_watcher::~file_watcher() {
  close();
}

} // namespace webview::plugins
