/*
 * Routes each invocation to its handler. route first takes out and enforces an "__owner" argument.
 * Commands without the "plugin:" prefix go to the application's dispatcher, and only from local
 * callers. For a plug-in command, route checks the caller's scope, cached by window, locality and
 * command, then finds the plug-in by component and the command by the text after "|". Each plug-in
 * is handed its own copy of the host, carrying its config.
 */
#include "router.hpp"

#include <exception>
#include <memory>

namespace webview::detail {

tl::expected<std::unique_ptr<router>, std::string> router::create(router_options options) {
  // Compares every pair of names; the first repeat found makes creation fail.
  for (std::size_t i = 0; i < options.plugins.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (options.plugins[i].name == options.plugins[j].name)
        return tl::unexpected("plug-in registered twice: " + options.plugins[i].name);
  return std::unique_ptr<router>(new router(std::move(options)));
}

router::router(router_options options) : options_(std::move(options)) {
  for (const auto& p : options_.plugins) {
    // Each plug-in gets a copy of the shared host with its own config, or a null json when none is
    // configured. hosts_ stays index-aligned with plugins.
    auto host = options_.host;
    auto config = options_.plugin_config.find(p.name);
    host.config = config == options_.plugin_config.end() ? json() : config->second;
    hosts_.push_back(std::move(host));
  }
}

const tl::expected<scope, std::string>& router::effective_scope(const std::string& command, const caller& who) {
  // The key joins the window label, the locality and the command with newlines, e.g.
  // "main\n1\nplugin:resources|close". A failed authorisation is cached too, so it is not computed
  // again.
  std::string key = std::string(who.window) + (who.local ? "\n1\n" : "\n0\n") + command;
  std::scoped_lock lock(scopes_mutex_);
  auto it = scopes_.find(key);
  if (it == scopes_.end()) it = scopes_.emplace(std::move(key), authorize(options_.permissions, command, who)).first;
  return it->second;
}

namespace {

constexpr const char* owner_argument = "__owner";

// A call that names its owner: refused unless the calling page has that
// owner working, else counted as the owner's until it is answered and gone.
// The owner leaves the arguments.
bool enter_owner(invocation& call) {
  if (!call.args.is_object()) return true;
  auto it = call.args.find(owner_argument);
  if (it == call.args.end()) return true;
  // A value such as -1 or 1.5 is refused. The call is answered here, and route then returns at
  // once.
  if (!it->is_number_unsigned()) {
    call.reply.reject(json("invalid args `__owner`: expected an unsigned integer"));
    return false;
  }
  const auto owner = it->get<std::uint64_t>();
  call.args.erase(it);
  // A call with no page has nothing to enter, and it is refused the same way as an ended owner.
  call.owner = call.page ? call.page->enter(owner) : nullptr;
  if (!call.owner) {
    call.reply.reject(json(std::string(owner_ended)));
    return false;
  }
  // The reply is wrapped so that the owner hold is released right after the answer, whether the
  // call resolved or was rejected.
  call.reply = webview::reply([answer = std::make_shared<webview::reply>(std::move(call.reply)),
                               held = call.owner](bool ok, reply_value value) mutable {
    if (!ok)
      answer->reject(std::move(std::get<json>(value.value)));
    else if (auto* b = std::get_if<bytes>(&value.value))
      answer->resolve_bytes(std::move(*b));
    else
      answer->resolve(std::move(std::get<json>(value.value)));
    held.reset();
  });
  return true;
}

} // namespace

void router::route(invocation call, bool local) noexcept {
  try {
    if (!enter_owner(call)) return;
    const std::string command = call.command;
    const auto component = command_component(command);
    // A dispatcher that is missing or answers false, without having used the reply, leads to "not
    // found".
    if (command.rfind("plugin:", 0) != 0) {
      if (!local) {
        call.reply.reject(json("Command " + command + " not allowed from this page"));
        return;
      }
      if (!options_.dispatcher || !options_.dispatcher(call))
        if (!call.reply.used()) call.reply.reject(json("Command " + command + " not found"));
      return;
    }
    const auto& granted = effective_scope(command, caller{.window = call.window_label, .local = local});
    if (!granted) {
      call.reply.reject(json(granted.error()));
      return;
    }
    // The command name is everything after the first "|"; the plug-in is matched by the component.
    const auto name = std::string_view(command).substr(command.find('|') + 1);
    const auto dirs = with_granted(options_.app->directories, options_.grants.get());
    for (std::size_t i = 0; i < options_.plugins.size(); ++i) {
      if (options_.plugins[i].name != component) continue;
      auto handler = options_.plugins[i].commands.find(name);
      // A plug-in that matches but lacks the command ends the search, which falls through to "not
      // found".
      if (handler == options_.plugins[i].commands.end()) break;
      // The call is moved into the handler, and the duty to answer moves with its reply.
      handler->second(std::move(call), command_context{.scope = *granted, .dirs = dirs, .host = hosts_[i]});
      return;
    }
    call.reply.reject(json("Command " + command + " not found"));
  } catch (const std::exception& e) {
    // A reply already moved into a handler answers on its own when dropped.
    if (!call.reply.used()) call.reply.reject(json(std::string(e.what())));
  } catch (...) {
    if (!call.reply.used()) call.reply.reject(json("command failed"));
  }
}

} // namespace webview::detail
