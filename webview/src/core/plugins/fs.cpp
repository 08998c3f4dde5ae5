/*
 * Serves the page's file commands: folders, whole-file reads and writes, metadata, open files and
 * line readers kept by id, and watches. Each command except unwatch runs on a worker thread
 * through on_worker, which builds an fs_call from copies of the scope, app folders and host. Every
 * path passes the scope check in scoped, open_regular, read_dir, exists, rename or watch; the
 * first two turn a failure into a message. The checked result is a folder descriptor plus a last
 * name, used with the *at calls. Open files, line readers and watchers live in the shared resource
 * table, and later commands reach them by id.
 */
#include "webview/plugins/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <utility>

#include "atomic_file.hpp"
#include "checked_path.hpp"
#include "command_support.hpp"
#include "file_watcher.hpp"
#include "folder_fd.hpp"
#include "resource_table.hpp"
#include "utf8.hpp"

namespace webview::plugins {

namespace {

namespace stdfs = std::filesystem;
using detail::arguments;
using detail::result;
using webview::detail::remove_tree;
using webview::detail::unique_fd;

// What an fs command works with once it runs on a worker thread.
struct fs_call {
  arguments args;
  // These are references: on_worker points them at copies it holds in shared pointers for as long
  // as the worker task runs, so nothing here outlives the call that built it.
  const webview::scope& scope;
  const app_directories& dirs;
  const std::optional<body_bytes>& body;
  const plugin_host& host;
};

// A path that passed the scope check: as given (for messages), as the check
// resolved it, and the folder that holds it, reached in the step that checked
// it. Every operation acts on the last component within that folder without
// following a link there: what was checked is what is touched.
struct scoped_path {
  std::string given;
  stdfs::path checked;
  // The descriptor of the holding folder; the operations below pass it with name() to fstatat,
  // mkdirat, unlinkat, renameat or the atomic writers.
  unique_fd folder;
  [[nodiscard]] std::string name() const { return checked.filename().string(); }
};

std::string error_text(std::string_view what, std::string_view given, int error) {
  return system_error_text(what, std::string(given), error);
}

std::string failure_text(std::string_view what, std::string_view given, const webview::detail::open_failure& f) {
  // A refusal from the scope check has its own wording and wins; only without one does the errno
  // become "what given: reason".
  return f.refusal.empty() ? error_text(what, given, f.error) : f.refusal;
}

// Every path argument passes here or through open_regular: `mode` says whether the command reads
// there or creates, changes, moves or removes something there; `what` words a failure to reach it.
result<scoped_path> scoped(const fs_call& c, std::string_view name, access mode, std::string_view what,
                           last_link last = last_link::follow, bool create_missing = false) {
  // A missing or malformed argument fails here with the argument error, before any path is
  // resolved.
  auto given = c.args.path(name);
  if (!given) return tl::unexpected(given.error());
  // With create_missing, reach_checked is also asked to create missing folders on the way; mkdir
  // passes its recursive option here.
  auto entry = webview::detail::reach_checked(c.scope, c.dirs, *given, last, mode, create_missing);
  if (!entry) return tl::unexpected(failure_text(what, *given, entry.error()));
  return scoped_path{*given, std::move(entry->path), std::move(entry->folder)};
}

// A path argument opened as a regular file in the step that checked it. The open does not block,
// so that a FIFO or a device in its place cannot hold the thread; the descriptor blocks again for
// the reads and writes.
struct opened_file {
  std::string given;
  unique_fd fd;
  struct stat status {};
};

result<opened_file> open_regular(const fs_call& c, std::string_view name, access mode, std::string_view what, int flags,
                                 mode_t create_mode = 0) {
  auto given = c.args.path(name);
  if (!given) return tl::unexpected(given.error());
  auto not_regular = [&] { return tl::unexpected(std::string(what) + " " + *given + ": not a regular file"); };
  // O_NONBLOCK is added to whatever the caller asked, so even O_RDONLY opens of a FIFO return at
  // once.
  auto file = webview::detail::open_checked(c.scope, c.dirs, *given, mode, flags | O_NONBLOCK, create_mode);
  // Opening a FIFO that no one reads for writing fails with ENXIO.
  if (!file)
    return file.error().error == ENXIO ? not_regular() : tl::unexpected(failure_text(what, *given, file.error()));
  opened_file out{.given = *given, .fd = std::move(file->fd)};
  // The type is taken from the open descriptor, not the path, so it describes exactly the file
  // that will be read or written.
  if (::fstat(out.fd.get(), &out.status) != 0) return tl::unexpected(error_text(what, *given, errno));
  // A folder gets the usual "is a directory" text rather than "not a regular file", which is kept
  // for FIFOs, devices and sockets.
  if (S_ISDIR(out.status.st_mode)) return tl::unexpected(error_text(what, *given, EISDIR));
  if (!S_ISREG(out.status.st_mode)) return not_regular();
  // F_SETFL replaces the status flags, so passing only the O_APPEND bit of the request clears
  // O_NONBLOCK and keeps append mode if it was asked for.
  if (::fcntl(out.fd.get(), F_SETFL, flags & O_APPEND) != 0) return tl::unexpected(error_text(what, *given, errno));
  return out;
}

// The status of entry `name` of `folder`: 0 or errno. For a followed path, a
// link in its place (dangling at the check, or put there since) counts as absent.
int entry_status(int folder, const std::string& name, struct stat& st, last_link last) {
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  // A followed path was resolved through links by the check, so a link found now at the last name
  // means the entry changed since; reporting ENOENT keeps it from being followed.
  return last == last_link::follow && S_ISLNK(st.st_mode) ? ENOENT : 0;
}

// The most a whole-file read holds: far above the largest file of a backup
// (an index of thousands of cases is a few MiB), far below what hurts.
constexpr std::size_t whole_read_limit = std::size_t{16} << 20;

result<bytes> read_whole(const fs_call& c, std::string_view name) {
  auto file = open_regular(c, name, access::read, "cannot read", O_RDONLY);
  if (!file) return tl::unexpected(file.error());
  auto too_large = [&] {
    return tl::unexpected("cannot read " + file->given + ": it is larger than " + std::to_string(whole_read_limit) +
                          " bytes (" + std::to_string(whole_read_limit >> 20) +
                          " MiB), the most a whole-file read holds");
  };
  // A file already over the limit by its status is refused before any buffer is allocated.
  if (static_cast<std::uint64_t>(file->status.st_size) > whole_read_limit) return too_large();
  bytes out;
  // One byte more than the size, so that a file that did not grow ends with the read that fills the buffer.
  out.resize(static_cast<std::size_t>(file->status.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    // A full buffer means the file grew since fstat. Growth doubles it, capped at limit + 1 bytes,
    // so filling that last size is how growth past the limit is seen at the top of the next round.
    if (filled == out.size()) {
      if (out.size() > whole_read_limit) return too_large(); // it grew
      out.resize(std::min(out.size() * 2, whole_read_limit + 1));
    }
    const ssize_t n = ::read(file->fd.get(), out.data() + filled, out.size() - filled);
    // A read interrupted by a signal is simply retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(error_text("cannot read", file->given, errno));
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > whole_read_limit) return too_large();
  // Trims the spare byte and any unfilled room from growth.
  out.resize(filled);
  return out;
}

// The write options shared by write_file and write_text_file.
struct write_options {
  bool append = false;
  bool create = true;
  bool create_new = false;
};

// Each of append, create and createNew may be absent; a value of the wrong type fails the whole
// call. Defaults: no append, create allowed, no exclusive create.
result<write_options> read_write_options(const arguments& args) {
  auto options = args.optional_object("options");
  if (!options) return tl::unexpected(options.error());
  write_options out;
  auto append = options->optional_bool("append");
  auto create = options->optional_bool("create");
  auto create_new = options->optional_bool("createNew");
  if (!append) return tl::unexpected(append.error());
  if (!create) return tl::unexpected(create.error());
  if (!create_new) return tl::unexpected(create_new.error());
  out.append = append->value_or(false);
  out.create = create->value_or(true);
  out.create_new = create_new->value_or(false);
  return out;
}

result<json> write_contents(const fs_call& c, std::span<const std::byte> data) {
  auto p = scoped(c, "path", access::write, "cannot write");
  if (!p) return tl::unexpected(p.error());
  auto options = read_write_options(c.args);
  if (!options) return tl::unexpected(options.error());
  struct stat st {};
  // The entry is looked up without following a link, and a link at a followed path counts as
  // absent, so these two checks see the same entry the write will act on.
  const bool present = entry_status(p->folder.get(), p->name(), st, last_link::follow) == 0;
  if (options->create_new && present) return tl::unexpected(error_text("cannot write", p->given, EEXIST));
  if (!options->create && !present) return tl::unexpected(error_text("cannot write", p->given, ENOENT));
  const write_target target{.folder = p->folder.get(), .name = p->name(), .shown = p->given};
  // append wins over createNew, which wins over the atomic replace; with {append: true, createNew:
  // true} on a missing file both checks pass and the data is appended.
  auto written = options->append       ? append_flushed(target, data)
                 : options->create_new ? create_exclusively(target, data)
                                       : write_atomically(target, data);
  if (!written) return tl::unexpected(written.error());
  return json(nullptr);
}

json file_info(const struct stat& st) {
  // Whole milliseconds, nanoseconds truncated: 1 s and 500000000 ns give 1500.
  auto millis = [](const timespec& t) { return t.tv_sec * 1000LL + t.tv_nsec / 1000000; };
  return {
      {"isFile", S_ISREG(st.st_mode)},
      {"isDirectory", S_ISDIR(st.st_mode)},
      {"isSymlink", S_ISLNK(st.st_mode)},
      {"size", st.st_size},
      {"mtime", millis(st.st_mtim)},
      {"atime", millis(st.st_atim)},
      {"birthtime", nullptr},
      {"readonly", (st.st_mode & 0222) == 0},
      {"fileAttributes", nullptr},
      {"dev", st.st_dev},
      {"ino", st.st_ino},
      {"mode", st.st_mode},
      {"nlink", st.st_nlink},
      {"uid", st.st_uid},
      {"gid", st.st_gid},
      {"rdev", st.st_rdev},
      {"blksize", st.st_blksize},
      {"blocks", st.st_blocks},
  };
}

// Used by mkdir and remove; a missing options object or recursive field means false.
result<bool> recursive_option(const arguments& args) {
  auto options = args.optional_object("options");
  if (!options) return tl::unexpected(options.error());
  auto recursive = options->optional_bool("recursive");
  if (!recursive) return tl::unexpected(recursive.error());
  return recursive->value_or(false);
}

result<json> mkdir(const fs_call& c) {
  auto recursive = recursive_option(c.args);
  if (!recursive) return tl::unexpected(recursive.error());
  auto p = scoped(c, "path", access::write, "cannot create folder", last_link::follow, *recursive);
  if (!p) return tl::unexpected(p.error());
  // A new folder gets the private folder mode.
  if (::mkdirat(p->folder.get(), p->name().c_str(), webview::detail::private_folder_mode) == 0) return json(nullptr);
  if (errno != EEXIST) return tl::unexpected(error_text("cannot create folder", p->given, errno));
  // An existing folder is no error; an existing file is.
  struct stat st {};
  // The existing entry is looked at without following a link, so a link to a folder at that name
  // also counts as an existing non-folder and fails.
  if (entry_status(p->folder.get(), p->name(), st, last_link::keep) != 0 || !S_ISDIR(st.st_mode))
    return tl::unexpected(error_text("cannot create folder", p->given, EEXIST));
  return json(nullptr);
}

// Names that are not valid UTF-8 are replaced lossily, so two such names can come out alike in the
// answer.
json entry_kind(std::string name, unsigned char type) {
  return {{"name", utf8_lossy(name)},
          {"isFile", type == DT_REG},
          {"isDirectory", type == DT_DIR},
          {"isSymlink", type == DT_LNK}};
}

// Maps a stat mode back to the d_type values used by entry_kind; FIFOs, sockets and devices become
// DT_UNKNOWN, so all three flags are false.
unsigned char type_of(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return DT_REG;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  if (S_ISLNK(st.st_mode)) return DT_LNK;
  return DT_UNKNOWN;
}

result<json> read_dir(const fs_call& c) {
  auto given = c.args.path("path");
  if (!given) return tl::unexpected(given.error());
  // The folder itself is opened in the checking step with O_DIRECTORY, so a file at the path fails
  // there instead of being listed.
  auto opened = webview::detail::open_checked(c.scope, c.dirs, *given, access::read, O_RDONLY | O_DIRECTORY);
  if (!opened) return tl::unexpected(failure_text("cannot read folder", *given, opened.error()));
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(opened->fd.get()), ::closedir);
  if (!listing) return tl::unexpected(error_text("cannot read folder", *given, errno));
  // Release comes only after fdopendir succeeded: on failure the unique_fd still closes the
  // descriptor, and on success closedir does it once.
  opened->fd.release(); // the listing owns the descriptor now
  std::vector<std::pair<std::string, json>> entries;
  for (;;) {
    // readdir returns null both at the end and on error; clearing errno first is what lets the
    // check after the loop tell them apart.
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (!entry) break;
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    struct stat st {};
    // DT_UNKNOWN needs fstatat to learn the type; DT_REG needs it for the size. Without following
    // links, a link keeps its own type.
    if (type == DT_UNKNOWN || type == DT_REG) {
      if (::fstatat(::dirfd(listing.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue; // vanished
      type = type_of(st);
    }
    auto kind = entry_kind(name, type);
    if (type == DT_REG) kind["size"] = static_cast<std::uint64_t>(st.st_size);
    entries.emplace_back(std::move(name), std::move(kind));
  }
  if (errno != 0) return tl::unexpected(error_text("cannot read folder", *given, errno));
  // Sorted by the raw name bytes, before lossy conversion, so the order is the same on every
  // listing.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json out = json::array();
  for (auto& e : entries)
    out.push_back(std::move(e.second));
  return out;
}

result<json> read_text_file(const fs_call& c) {
  // Bytes that are not valid UTF-8 are handled by text_from_utf8; the size limit of read_whole
  // applies.
  return read_whole(c, "path").map([](const bytes& content) { return json(text_from_utf8(content)); });
}

result<json> write_text_file(const fs_call& c) {
  auto data = c.args.string("data");
  if (!data) return tl::unexpected(data.error());
  return write_contents(c, std::as_bytes(std::span(data->data(), data->size())));
}

result<json> write_file(const fs_call& c) {
  // write_file accepts its contents only as the raw body, never as a JSON field.
  if (!c.body) return tl::unexpected(c.args.error("data", "the contents must be sent as the raw body of the call"));
  return write_contents(c, *c.body);
}

result<json> exists(const fs_call& c) {
  auto given = c.args.path("path");
  if (!given) return tl::unexpected(given.error());
  auto p = webview::detail::reach_checked(c.scope, c.dirs, *given, last_link::follow, access::read);
  // A scope refusal is an error, not false, so the page cannot probe outside the scope through
  // this command.
  if (!p && !p.error().refusal.empty()) return tl::unexpected(p.error().refusal);
  struct stat st {};
  const int error = p ? entry_status(p->folder.get(), p->name(), st, last_link::follow) : p.error().error;
  if (error == 0) return json(true);
  // ENOTDIR covers a path such as a/b/c where a/b is a file: nothing can exist there, so the
  // answer is false.
  if (error == ENOENT || error == ENOTDIR) return json(false);
  return tl::unexpected(error_text("cannot test", *given, error));
}

result<json> remove(const fs_call& c) {
  // last_link::keep removes a link itself, never what it points to.
  auto p = scoped(c, "path", access::write, "cannot remove", last_link::keep);
  if (!p) return tl::unexpected(p.error());
  auto recursive = recursive_option(c.args);
  if (!recursive) return tl::unexpected(recursive.error());
  const int folder = p->folder.get();
  const auto name = p->name();
  struct stat st {};
  if (const int error = entry_status(folder, name, st, last_link::keep); error != 0)
    return tl::unexpected(error_text("cannot remove", p->given, error));
  int error = 0;
  // Without recursive, a folder goes through unlinkat with AT_REMOVEDIR, which fails on a folder
  // that still has entries.
  if (S_ISDIR(st.st_mode) && *recursive)
    error = remove_tree(folder, name);
  else if (::unlinkat(folder, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
    error = errno;
  if (error != 0) return tl::unexpected(error_text("cannot remove", p->given, error));
  return json(nullptr);
}

result<json> rename(const fs_call& c) {
  auto old_path = c.args.path("oldPath");
  if (!old_path) return tl::unexpected(old_path.error());
  auto new_path = c.args.path("newPath");
  if (!new_path) return tl::unexpected(new_path.error());
  auto failure = [&](int error) {
    return tl::unexpected("cannot rename " + *old_path + " to " + *new_path + ": " + std::strerror(error));
  };
  // Both ends keep a final link, so a link is moved itself and an existing entry at the new path
  // is replaced by renameat.
  auto reach = [&](const std::string& given) {
    return webview::detail::reach_checked(c.scope, c.dirs, given, last_link::keep, access::write);
  };
  // Both are checked before either folder's failure is told.
  auto from = reach(*old_path);
  if (!from && !from.error().refusal.empty()) return tl::unexpected(from.error().refusal);
  auto to = reach(*new_path);
  if (!to && !to.error().refusal.empty()) return tl::unexpected(to.error().refusal);
  if (!from) return failure(from.error().error);
  if (!to) return failure(to.error().error);
  if (::renameat(from->folder.get(), from->name().c_str(), to->folder.get(), to->name().c_str()) != 0)
    return failure(errno);
  return json(nullptr);
}

result<json> stat_of(const fs_call& c, last_link last) {
  auto p = scoped(c, "path", access::read, "cannot read the status of", last);
  if (!p) return tl::unexpected(p.error());
  struct stat st {};
  if (const int error = entry_status(p->folder.get(), p->name(), st, last); error != 0)
    return tl::unexpected(error_text("cannot read the status of", p->given, error));
  return file_info(st);
}

result<json> copy_file(const fs_call& c) {
  // The copy reads the whole source, so the 16 MiB limit holds, and it always replaces the target
  // atomically, whatever the target was.
  auto content = read_whole(c, "fromPath");
  if (!content) return tl::unexpected(content.error());
  auto to = scoped(c, "toPath", access::write, "cannot write");
  if (!to) return tl::unexpected(to.error());
  auto written = write_atomically({.folder = to->folder.get(), .name = to->name(), .shown = to->given}, *content);
  if (!written) return tl::unexpected(written.error());
  return json(nullptr);
}

result<json> truncate(const fs_call& c) {
  // A missing len truncates to zero bytes; a larger len extends the file.
  auto length = c.args.optional_unsigned("len");
  if (!length) return tl::unexpected(length.error());
  auto file = open_regular(c, "path", access::write, "cannot truncate", O_WRONLY);
  if (!file) return tl::unexpected(file.error());
  if (::ftruncate(file->fd.get(), static_cast<off_t>(length->value_or(0))) != 0)
    return tl::unexpected(error_text("cannot truncate", file->given, errno));
  return json(nullptr);
}

// An open file handed to the page by id; one operation at a time.
struct open_file : resource {
  explicit open_file(unique_fd descriptor, std::string given) : fd(std::move(descriptor)), path(std::move(given)) {}
  // The descriptor carries one shared offset, so read, write, seek and ftruncate on the same id
  // take this lock to keep their steps from mixing.
  std::mutex mutex;
  unique_fd fd;
  std::string path;
};

// Reads a file line by line through its descriptor.
struct line_reader : resource {
  explicit line_reader(unique_fd descriptor) : fd(std::move(descriptor)) {}
  std::mutex mutex;
  unique_fd fd;
  // Holds bytes after the last answered newline; with at_end it is the final line that had no
  // newline.
  std::string pending; // read but not yet answered
  bool at_end = false;

  // The next line without its "\n"; nullopt at the end; errno on failure.
  tl::expected<std::optional<std::string>, int> next() {
    for (;;) {
      // Example for content "a\nb": the first call reads both bytes and returns "a"; the second
      // finds no newline, reads 0 bytes, sets at_end and returns "b"; the third returns nullopt.
      if (auto newline = pending.find('\n'); newline != std::string::npos) {
        std::string line = pending.substr(0, newline);
        pending.erase(0, newline + 1);
        return line;
      }
      if (at_end) {
        if (pending.empty()) return std::nullopt;
        return std::exchange(pending, {});
      }
      // 64 KiB per read on the stack; a line longer than that just takes more rounds.
      char buffer[1 << 16];
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return tl::unexpected(errno);
      if (n == 0) at_end = true;
      pending.append(buffer, static_cast<std::size_t>(n));
    }
  }
};

// The most one read command returns, whatever len asks for.
constexpr std::uint64_t max_read = std::uint64_t{64} << 20;

// find<T> fails both for an unknown id and for an id of another kind of resource, so a watcher's
// id cannot be read as a file.
template <class T> result<std::shared_ptr<T>> handle_of(const fs_call& c) {
  auto rid = c.args.unsigned_integer("rid");
  if (!rid) return tl::unexpected(rid.error());
  auto r = resources_table().find<T>(*rid);
  if (!r) return tl::unexpected("invalid resource id " + std::to_string(*rid));
  return r;
}

// A file opened for writing keeps only its private bits; one opened only for reading keeps its mode.
result<json> open_path(const fs_call& c, int flags, mode_t mode) {
  // O_CREAT or O_TRUNC count as writing even on a read-only access mode, so the write check of the
  // scope applies.
  const bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
  auto file =
      open_regular(c, "path", writes ? access::write : access::read, "cannot open", flags, private_file_bits(mode));
  if (!file) return tl::unexpected(file.error());
  // make_private runs only when the access mode can write, so read-only opens leave an existing
  // file's mode alone.
  if ((flags & O_ACCMODE) != O_RDONLY)
    if (const int error = make_private(file->fd.get(), file->status); error != 0)
      return tl::unexpected(error_text("cannot open", file->given, error));
  // The answer is the new resource id; the descriptor's ownership moves into the table.
  return json(resources_table().add(std::make_shared<open_file>(std::move(file->fd), file->given)));
}

result<mode_t> mode_option(const arguments& options) {
  auto mode = options.optional_unsigned("mode");
  if (!mode) return tl::unexpected(mode.error());
  // A missing mode means 0666; anything over 07777 is refused.
  if (mode->value_or(0666) > 07777)
    return tl::unexpected(options.error("mode", "expected a permission mode up to 0o7777"));
  return static_cast<mode_t>(mode->value_or(0666));
}

result<json> open(const fs_call& c) {
  auto options = c.args.optional_object("options");
  if (!options) return tl::unexpected(options.error());
  bool flag[6] = {};
  const char* names[6] = {"read", "write", "append", "truncate", "create", "createNew"};
  for (int i = 0; i < 6; ++i) {
    auto v = options->optional_bool(names[i]);
    if (!v) return tl::unexpected(v.error());
    flag[i] = v->value_or(false);
  }
  auto [read, write, append, trunc, create, create_new] = flag;
  // With neither write nor append the file is opened for reading, even if read was not given.
  if (!write && !append) read = true;
  if ((trunc || create || create_new) && !write && !append)
    return tl::unexpected(c.args.error("options", "truncate, create and createNew need write or append"));
  // Examples: {append: true} gives O_WRONLY|O_APPEND; {read: true, write: true, create: true}
  // gives O_RDWR|O_CREAT; {truncate: true} alone was refused above.
  int flags = read && (write || append) ? O_RDWR : (write || append) ? O_WRONLY : O_RDONLY;
  if (append) flags |= O_APPEND;
  if (trunc) flags |= O_TRUNC;
  if (create) flags |= O_CREAT;
  if (create_new) flags |= O_CREAT | O_EXCL;
  auto mode = mode_option(*options);
  if (!mode) return tl::unexpected(mode.error());
  return open_path(c, flags, *mode);
}

result<json> create(const fs_call& c) {
  auto options = c.args.optional_object("options");
  if (!options) return tl::unexpected(options.error());
  auto mode = mode_option(*options);
  if (!mode) return tl::unexpected(mode.error());
  // create always truncates an existing file and opens it for both reading and writing.
  return open_path(c, O_RDWR | O_CREAT | O_TRUNC, *mode);
}

result<reply_value> read(const fs_call& c) {
  auto file = handle_of<open_file>(c);
  if (!file) return tl::unexpected(file.error());
  auto length = c.args.unsigned_integer("len");
  if (!length) return tl::unexpected(length.error());
  // The buffer is the smaller of len and 64 MiB; one read may return fewer bytes, and zero at the
  // end of the file.
  bytes out(std::min(*length, max_read));
  std::scoped_lock lock((*file)->mutex);
  ssize_t n = 0;
  do
    n = ::read((*file)->fd.get(), out.data(), out.size());
  while (n < 0 && errno == EINTR);
  if (n < 0) return tl::unexpected(system_error_text("cannot read", (*file)->path, errno));
  out.resize(static_cast<std::size_t>(n));
  return reply_value{std::move(out)};
}

result<json> write(const fs_call& c) {
  auto file = handle_of<open_file>(c);
  if (!file) return tl::unexpected(file.error());
  std::string text;
  std::span<const std::byte> data;
  // A raw body is taken over a data field; text must live until the write ends because data points
  // into it.
  if (c.body) {
    data = *c.body;
  } else {
    auto given = c.args.string("data");
    if (!given) return tl::unexpected(given.error());
    text = std::move(*given);
    data = std::as_bytes(std::span(text.data(), text.size()));
  }
  std::scoped_lock lock((*file)->mutex);
  if (const int error = webview::write_all((*file)->fd.get(), data); error != 0)
    return tl::unexpected(system_error_text("cannot write", (*file)->path, error));
  // write_all either writes every byte or fails, so the count answered is the full size.
  return json(data.size());
}

result<json> seek(const fs_call& c) {
  auto file = handle_of<open_file>(c);
  if (!file) return tl::unexpected(file.error());
  auto offset = c.args.integer("offset");
  if (!offset) return tl::unexpected(offset.error());
  auto whence = c.args.unsigned_integer("whence");
  if (!whence) return tl::unexpected(whence.error());
  // whence indexes origins below, so it must be 0, 1 or 2.
  if (*whence > 2) return tl::unexpected(c.args.error("whence", "expected 0 (start), 1 (current) or 2 (end)"));
  const int origins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  std::scoped_lock lock((*file)->mutex);
  const off_t at = ::lseek((*file)->fd.get(), static_cast<off_t>(*offset), origins[*whence]);
  if (at < 0) return tl::unexpected(system_error_text("cannot seek in", (*file)->path, errno));
  return json(static_cast<std::int64_t>(at));
}

result<json> fstat(const fs_call& c) {
  auto file = handle_of<open_file>(c);
  if (!file) return tl::unexpected(file.error());
  struct stat st {};
  if (::fstat((*file)->fd.get(), &st) != 0)
    return tl::unexpected(system_error_text("cannot read the status of", (*file)->path, errno));
  return file_info(st);
}

result<json> ftruncate(const fs_call& c) {
  auto file = handle_of<open_file>(c);
  if (!file) return tl::unexpected(file.error());
  auto length = c.args.optional_unsigned("len");
  if (!length) return tl::unexpected(length.error());
  std::scoped_lock lock((*file)->mutex);
  if (::ftruncate((*file)->fd.get(), static_cast<off_t>(length->value_or(0))) != 0)
    return tl::unexpected(system_error_text("cannot truncate", (*file)->path, errno));
  return json(nullptr);
}

result<json> read_text_file_lines(const fs_call& c) {
  auto file = open_regular(c, "path", access::read, "cannot read", O_RDONLY);
  if (!file) return tl::unexpected(file.error());
  // The reader takes the descriptor, and the answer is its id for read_text_file_lines_next.
  return json(resources_table().add(std::make_shared<line_reader>(std::move(file->fd))));
}

// {"line": text, "done": false} per line; {"line": null, "done": true} at the
// end, which also releases the reader.
result<json> read_text_file_lines_next(const fs_call& c) {
  auto reader = handle_of<line_reader>(c);
  if (!reader) return tl::unexpected(reader.error());
  std::scoped_lock lock((*reader)->mutex);
  auto line = (*reader)->next();
  if (!line) return tl::unexpected(std::string("cannot read the next line: ") + std::strerror(line.error()));
  if (!*line) {
    // The end releases the reader from the table; later calls with the same id fail as an invalid
    // resource.
    resources_table().take(*c.args.unsigned_integer("rid"));
    return json{{"line", nullptr}, {"done", true}};
  }
  // A trailing carriage return is dropped, so CRLF lines come out like LF ones.
  if (!(*line)->empty() && (*line)->back() == '\r') (*line)->pop_back();
  return json{{"line", utf8_lossy(**line)}, {"done", false}};
}

using fs_operation = result<reply_value> (*)(const fs_call&);

// Adapts a JSON-answering operation to the reply type the table expects.
template <result<json> (*F)(const fs_call&)> result<reply_value> json_answer(const fs_call& c) {
  return F(c).map([](json v) { return reply_value{std::move(v)}; });
}

// Answers the raw bytes rather than JSON, with the same size limit as read_text_file.
result<reply_value> read_file(const fs_call& c) {
  return read_whole(c, "path").map([](bytes b) { return reply_value{std::move(b)}; });
}

// Runs the operation on the runtime with its own copy of the scope.
plugin_handler on_worker(std::string command, fs_operation operation) {
  return [command = std::move(command), operation](invocation call, const command_context& context) {
    // The context is only borrowed during this call, so the scope, folders and host are copied
    // into shared pointers that the worker task keeps alive.
    auto scope = std::make_shared<const webview::scope>(context.scope);
    auto dirs = std::make_shared<const app_directories>(context.dirs);
    auto host = std::make_shared<const plugin_host>(context.host);
    detail::run_async(std::move(call), [command, operation, scope, dirs, host](invocation& call) {
      const fs_call c{arguments(command, call.args), *scope, *dirs, call.body, *host};
      auto outcome = operation(c);
      if (!outcome) return call.reply.reject(json(std::move(outcome.error())));
      // A bytes outcome is sent as a binary reply, a JSON outcome as a JSON reply, and an error as
      // a rejection carrying its message.
      if (auto* b = std::get_if<bytes>(&outcome->value)) return call.reply.resolve_bytes(std::move(*b));
      call.reply.resolve(std::move(std::get<json>(outcome->value)));
    });
  };
}

result<std::uint64_t> channel_of(const arguments& args, std::string_view name) {
  const json* value = args.find(name);
  // A channel arrives as an object {"__channel": id} with a non-negative integer id; anything else
  // is refused.
  const json* id = value && value->is_object() && value->contains("__channel") ? &(*value)["__channel"] : nullptr;
  if (!id || !id->is_number_integer() || id->get<std::int64_t>() < 0)
    return tl::unexpected(args.error(name, "expected a channel"));
  return id->get<std::uint64_t>();
}

// {paths, options: {recursive, delayMs}, onEvent: channel} -> rid. Each batch
// of changes reaches the channel as {"type": kind, "paths": [path]} messages.
// The checks and the walk of the folders run off the main thread.
result<json> watch(const fs_call& c) {
  auto list = c.args.required("paths");
  if (!list) return tl::unexpected(list.error());
  if (!(*list)->is_array() || (*list)->empty())
    return tl::unexpected(c.args.error("paths", "expected a non-empty array of paths"));
  std::vector<stdfs::path> paths;
  for (const json& item : **list) {
    if (!item.is_string()) return tl::unexpected(c.args.error("paths", "expected an array of strings"));
    auto text = detail::checked_path_text(item.get<std::string>(), "watch", "paths");
    if (!text) return tl::unexpected(text.error());
    // Every path must pass the scope check before any is watched; one refused path fails the whole
    // call.
    auto checked = check_path(c.scope, c.dirs, *text);
    if (!checked) return tl::unexpected(checked.error());
    paths.push_back(*checked);
  }
  auto options = c.args.optional_object("options");
  if (!options) return tl::unexpected(options.error());
  auto recursive = options->optional_bool("recursive");
  if (!recursive) return tl::unexpected(recursive.error());
  auto delay = options->optional_unsigned("delayMs");
  if (!delay) return tl::unexpected(delay.error());
  auto channel = channel_of(c.args, "onEvent");
  if (!channel) return tl::unexpected(channel.error());
  // Without an emit function on the host there is no way to deliver changes, so no watcher is
  // started.
  if (!c.host.emit) return tl::unexpected(std::string("this host cannot send events to the page"));
  // Each change in a batch goes out as its own message, with a one-element paths array.
  auto sink = [emit = c.host.emit, id = *channel](std::vector<file_change> changes) {
    for (auto& change : changes)
      emit(id, json{{"type", change.kind}, {"paths", {utf8_lossy(change.path)}}});
  };
  // A missing delayMs means 0 ms; a missing recursive means false.
  auto watcher = file_watcher::start(paths, recursive->value_or(false), std::chrono::milliseconds(delay->value_or(0)),
                                     std::move(sink));
  if (!watcher) return tl::unexpected(watcher.error());
  return json(resources_table().add(std::move(*watcher)));
}

void unwatch(invocation call, const command_context&) {
  // unwatch runs on the calling thread, so only the id check and the table step happen here.
  auto rid = arguments("unwatch", call.args).unsigned_integer("rid");
  if (!rid) return call.reply.reject(json(rid.error()));
  // The type is checked before take, so an id of an open file or line reader is refused and stays
  // in the table.
  if (!resources_table().find<file_watcher>(*rid))
    return call.reply.reject(json("invalid resource id " + std::to_string(*rid)));
  // Taking the watcher out first means no other call can find it while it is being closed.
  auto watcher = resources_table().take(*rid);
  // Joining the watcher's thread is quick, but not for the main thread to wait on.
  detail::run_async(std::move(call), [watcher](invocation& c) {
    watcher->close();
    c.reply.resolve(nullptr);
  });
}

} // namespace

plugin fs() {
  // Commands are registered by name; every operation in the list below runs through on_worker, and
  // unwatch is added on its own.
  plugin p{.name = "fs", .commands = {}};
  const std::pair<const char*, fs_operation> operations[] = {
      {"mkdir", json_answer<mkdir>},
      {"read_dir", json_answer<read_dir>},
      {"read_file", read_file},
      {"read_text_file", json_answer<read_text_file>},
      {"write_text_file", json_answer<write_text_file>},
      {"write_file", json_answer<write_file>},
      {"exists", json_answer<exists>},
      {"remove", json_answer<remove>},
      {"rename", json_answer<rename>},
      {"stat",
       [](const fs_call& c) {
         // stat follows a final link to its target.
         return stat_of(c, last_link::follow).map([](json v) { return reply_value{std::move(v)}; });
       }},
      {"lstat",
       [](const fs_call& c) {
         // lstat keeps a final link and reports on the link itself.
         return stat_of(c, last_link::keep).map([](json v) { return reply_value{std::move(v)}; });
       }},
      {"copy_file", json_answer<copy_file>},
      {"truncate", json_answer<truncate>},
      {"open", json_answer<open>},
      {"create", json_answer<create>},
      {"read", read},
      {"write", json_answer<write>},
      {"seek", json_answer<seek>},
      {"fstat", json_answer<fstat>},
      {"ftruncate", json_answer<ftruncate>},
      {"read_text_file_lines", json_answer<read_text_file_lines>},
      {"read_text_file_lines_next", json_answer<read_text_file_lines_next>},
      {"watch", json_answer<watch>},
  };
  for (const auto& [name, operation] : operations)
    p.commands[name] = on_worker(name, operation);
  // unwatch is registered directly, not through on_worker, because it starts its own worker step
  // after the table update.
  p.commands["unwatch"] = unwatch;
  return p;
}

} // namespace webview::plugins
