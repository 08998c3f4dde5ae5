/*
 * Builds the "updater" plugin with four commands. "check" fetches the manifest from the configured
 * endpoints and, when it offers a newer release for this platform, stores that release under a
 * fresh resource id. "download", "install" and "download_and_install" look the id up and, holding
 * that update's busy lock, download into a staged file and verify its signature and release tie,
 * install the verified file over the executable, or both. Every command runs on the page network
 * runtime through on_network, so the end of the asking page sets the cancel flag handed to the
 * transfers.
 */
#include "webview/plugins/updater.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/post.hpp>

#include "download.hpp"
#include "install.hpp"
#include "manifest.hpp"
#include "minisign.hpp"
#include "package_owner.hpp"
#include "staged_file.hpp"
#include "webview/runtime.hpp"

namespace webview::plugins {
namespace {

using update::release;

// The max_bytes given to fetch for a manifest: 1 MiB (2 to the 20th bytes).
constexpr std::size_t manifest_limit = std::size_t{1} << 20;

// Shared through shared_ptr by the state map and every command running on it; offered and plain
// are fixed at check time, and verified is only touched while busy is held.
struct pending_update {
  pending_update(release offered, update::plain_http plain) : offered(std::move(offered)), plain(plain) {}

  const release offered;
  const update::plain_http plain; // as the endpoint that offered it allows
  // Held by each command on the update for its whole run: one at a time.
  std::mutex busy;
  // Once set it stays set, so a later install reuses it; a repeated download replaces it only
  // after the new file verifies.
  std::optional<update::staged_file> verified; // set once downloaded and verified
};

// What a release was offered with.
struct offer {
  release offered;
  update::plain_http plain;
};

// One instance is shared by all commands; mutex guards only updates and next_rid, not the pending
// updates themselves.
struct updater_state {
  updater_options options;
  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<pending_update>> updates;
  // Only increases, so a resource id is never handed out twice.
  std::uint64_t next_rid = 1;

  std::uint64_t add(std::shared_ptr<pending_update> u) {
    std::scoped_lock lock(mutex);
    auto rid = next_rid++;
    updates.emplace(rid, std::move(u));
    return rid;
  }
  std::shared_ptr<pending_update> find(std::uint64_t rid) {
    std::scoped_lock lock(mutex);
    auto it = updates.find(rid);
    // Returns a shared owner, so the update stays alive for the whole command after the lock is
    // released.
    return it == updates.end() ? nullptr : it->second;
  }
};

std::vector<std::string> endpoints_of(const json& config) {
  std::vector<std::string> out;
  if (config.is_object() && config.contains("endpoints") && config["endpoints"].is_array())
    for (const auto& e : config["endpoints"])
      if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// A missing, non-string or empty "pubkey" is refused before parsing; otherwise the error from
// parse_public_key is passed on.
tl::expected<update::public_key, std::string> key_of(const json& config) {
  if (!config.is_object() || !config.contains("pubkey") || !config["pubkey"].is_string() ||
      config["pubkey"].get<std::string>().empty())
    return tl::unexpected(std::string("no update public key is configured"));
  return update::parse_public_key(config["pubkey"].get<std::string>());
}

std::string text_of(const std::vector<std::byte>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

update::download_limits limits_of(const updater_options& options, std::size_t max_bytes, update::plain_http plain,
                                  const std::atomic<bool>& cancelled) {
  return {.max_bytes = max_bytes,
          .plain = plain,
          .pace = options.pace,
          .overall = options.download_bound,
          .cancelled = &cancelled};
}

// Endpoints are tried in order: a failed fetch or an unparsable manifest moves on to the next and
// keeps its error, while the first manifest that parses decides, even when it offers nothing
// newer. The last error is returned only when every endpoint fails.
tl::expected<std::optional<offer>, std::string> check_endpoints(const plugin_host& host, const updater_options& options,
                                                                const std::atomic<bool>& cancelled) {
  // Without a key nothing could ever be installed: offer nothing.
  if (auto key = key_of(host.config); !key) return tl::unexpected(key.error());
  auto endpoints = endpoints_of(host.config);
  if (endpoints.empty()) return tl::unexpected(std::string("no update endpoint is configured"));
  std::string last_error;
  for (const auto& endpoint : endpoints) {
    const auto plain = update::plain_http_for(endpoint);
    auto body = update::fetch(endpoint, limits_of(options, manifest_limit, plain, cancelled), {});
    if (!body) {
      last_error = body.error();
      continue;
    }
    auto offered = update::parse_manifest(text_of(*body), update::current_platform());
    if (!offered) {
      last_error = offered.error();
      continue;
    }
    auto newer = update::newer_release(*offered, host.package.version);
    // An unparsable running or offered version ends the search instead of trying another endpoint.
    if (!newer) return tl::unexpected(newer.error());
    if (!*newer) return std::nullopt;
    return offer{std::move(**newer), plain};
  }
  return tl::unexpected(last_error);
}

bool is_id(const json& v) {
  // Only non-negative integers pass, so reading them as uint64_t afterwards cannot turn a negative
  // value into a large one.
  return v.is_number_integer() && v.get<std::int64_t>() >= 0;
}

tl::expected<std::uint64_t, std::string> rid_of(const json& args) {
  auto it = args.find("rid");
  if (it == args.end() || !is_id(*it)) return tl::unexpected(std::string("invalid args `rid`: expected a resource id"));
  return it->get<std::uint64_t>();
}

// The channel is optional; without one, the emitter built from it drops every event.
std::optional<std::uint64_t> channel_of(const json& args) {
  auto it = args.find("onEvent");
  if (it != args.end() && it->is_object() && it->contains("__channel") && is_id((*it)["__channel"]))
    return (*it)["__channel"].get<std::uint64_t>();
  return std::nullopt;
}

using emitter = std::function<void(json message)>;

// Downloads and verifies: the artefact is kept only when its signature verifies and names the
// release it was offered as.
tl::expected<void, std::string> download_verified(pending_update& u, const plugin_host& host, const emitter& emit,
                                                  const update::download_limits& limits) {
  // The key is read again from the configuration for each download and is not carried over from
  // check.
  auto key = key_of(host.config);
  if (!key) return tl::unexpected(key.error());
  update::download_events events{
      [&](std::optional<std::uint64_t> length) {
        json data = json::object();
        if (length) data["contentLength"] = *length;
        emit({{"event", "Started"}, {"data", data}});
      },
      [&](std::size_t chunk) {
        emit({{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
      },
  };
  // Into a file as it arrives, then checked from that file.
  auto staged = update::staged_file::create();
  if (!staged) return tl::unexpected(staged.error());
  // Each piece is written straight to the staged file, and the result of append is handed back to
  // fetch_into.
  auto fetched = update::fetch_into(u.offered.url, limits, events,
                                    [&](std::span<const std::byte> piece) { return staged->append(piece); });
  if (!fetched) return tl::unexpected(fetched.error());
  auto bytes = staged->view();
  if (!bytes) return tl::unexpected(bytes.error());
  // Verification reads the bytes through the mapping; unless both the signature and
  // check_signed_release pass, the staged file is dropped on return and its unnamed file goes with
  // it.
  auto trusted_comment = update::verify(*key, u.offered.signature, bytes->bytes());
  if (!trusted_comment) return tl::unexpected(trusted_comment.error());
  if (auto tied = update::check_signed_release(*trusted_comment, u.offered, update::current_platform()); !tied)
    return tl::unexpected(tied.error());
  u.verified.emplace(std::move(*staged));
  return {};
}

std::string executable_path(const updater_options& options) {
  if (!options.executable_path.empty()) return options.executable_path;
  std::error_code ec;
  // /proc/self/exe links to the running executable; when it cannot be read the path stays empty,
  // and install refuses later.
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

// Every updater command waits on the release server: on the pool of page
// transfers, as work of the page that asked (its end cancels the transfer).
template <class Work> void on_network(invocation call, Work work) {
  // Shared by the page-task callback and the posted work: the end of the page sets it, and
  // transfers read it through download_limits.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  auto task = begin_page_task(call.page, [cancelled] { *cancelled = true; });
  // No page task means the page has already ended, so nothing is posted.
  if (!task) return call.reply.reject(std::string("the page that asked for the update is gone"));
  asio::post(webview::page_network_runtime(),
             [call = std::make_shared<invocation>(std::move(call)), work = std::move(work), cancelled,
              task = std::make_shared<page_task>(std::move(*task))]() mutable {
               // Runs on the page network runtime; the task is released only after work has
               // replied.
               work(*call, *cancelled);
               task.reset();
             });
}

// Picks which of the two steps run_update_command performs; what is used as the prefix of the
// unknown-update error.
struct update_command {
  const char* what;
  bool download;
  bool install;
};

// {rid, onEvent} -> downloads and verifies the update, installs it, or both.
void run_update_command(updater_state& state, const update_command& command, const plugin_host& host, invocation& c,
                        const std::atomic<bool>& cancelled) {
  auto rid = rid_of(c.args);
  if (!rid) return c.reply.reject(rid.error());
  auto u = state.find(*rid);
  if (!u) return c.reply.reject(std::string(command.what) + ": unknown update");
  // A download and an install of one update never touch its verified file at once.
  const std::scoped_lock busy(u->busy);
  const emitter emit = [&host, channel = channel_of(c.args)](json message) {
    if (channel && host.emit) host.emit(*channel, std::move(message));
  };
  if (command.install) {
    // Checked before any download, so an executable owned by a package is refused without fetching
    // anything.
    if (auto owner = state.options.package_owner(state.options.executable_path))
      return c.reply.reject(host.package.name + " was installed by the system's package manager (package " + *owner +
                            "): update it through the package manager instead");
  }
  if (command.download) {
    // Uses max_download and the plain-HTTP allowance recorded from the endpoint that offered this
    // update.
    const auto limits = limits_of(state.options, state.options.max_download, u->plain, cancelled);
    if (auto ok = download_verified(*u, host, emit, limits); !ok) return c.reply.reject(ok.error());
  }
  if (command.install) {
    // A plain install needs an earlier download command on the same rid; for download_and_install,
    // the step above has just set it.
    if (!u->verified) return c.reply.reject(std::string("install: the update has not been downloaded"));
    if (state.options.executable_path.empty())
      return c.reply.reject(std::string("install: the running executable cannot be located"));
    auto bytes = u->verified->view();
    if (!bytes) return c.reply.reject(bytes.error());
    // Reads the verified bytes through a fresh mapping, which is released when bytes goes out of
    // scope.
    if (auto ok = update::install_executable(state.options.executable_path, bytes->bytes()); !ok)
      return c.reply.reject(ok.error());
  }
  // Finished ends the whole command: once installed when it installs.
  if (command.download) emit({{"event", "Finished"}});
  // Resolves with null on success; each failure above rejects with its message instead and skips
  // Finished.
  c.reply.resolve(nullptr);
}

} // namespace

webview::plugin updater(updater_options options) {
  // Resolved once, at construction, so every command uses the same path; an empty result makes
  // install refuse.
  if (options.executable_path.empty()) options.executable_path = executable_path(options);
  // Defaults to the dpkg query; a caller may supply its own function instead.
  if (!options.package_owner) options.package_owner = update::owning_package;
  auto state = std::make_shared<updater_state>();
  state->options = std::move(options);

  webview::plugin p{"updater", {}};
  p.commands["check"] = [state](invocation call, const command_context& ctx) {
    on_network(std::move(call), [state, host = ctx.host](invocation& c, const std::atomic<bool>& cancelled) {
      auto found = check_endpoints(host, state->options, cancelled);
      if (!found) return c.reply.reject(found.error());
      if (!*found) return c.reply.resolve(nullptr);
      // Copied out of the offer; one copy goes into the pending update, and the reply reads this
      // one.
      const release offered = (*found)->offered;
      auto rid = state->add(std::make_shared<pending_update>(offered, (*found)->plain));
      c.reply.resolve({{"rid", rid},
                       {"currentVersion", host.package.version},
                       {"version", offered.version},
                       {"date", offered.pub_date},
                       {"body", offered.notes}});
    });
  };
  // Turns an update_command into a command handler; each call posts run_update_command to the
  // network runtime with the caller's host.
  auto with_update = [state](update_command command) {
    return [state, command](invocation call, const command_context& ctx) {
      on_network(std::move(call), [state, command, host = ctx.host](invocation& c, const std::atomic<bool>& cancelled) {
        run_update_command(*state, command, host, c, cancelled);
      });
    };
  };
  p.commands["download"] = with_update({.what = "download", .download = true, .install = false});
  p.commands["install"] = with_update({.what = "install", .download = false, .install = true});
  p.commands["download_and_install"] = with_update({.what = "download_and_install", .download = true, .install = true});
  return p;
}

} // namespace webview::plugins
