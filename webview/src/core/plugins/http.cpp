#include "webview/plugins/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>

#include "aes_gcm.hpp"
#include "atomic_file.hpp"
#include "command_support.hpp"
#include "download_file.hpp"
#include "http_request.hpp"
#include "resource_table.hpp"

namespace webview::plugins {

namespace {

using detail::arguments;
using detail::result;

// One request from "fetch" until its body is read or dropped. The worker
// and the command handlers meet here under the mutex.
struct fetch_entry : resource {
  fetch_entry() = default;
  fetch_entry(const fetch_entry&) = delete;
  fetch_entry& operator=(const fetch_entry&) = delete;
  ~fetch_entry() override {
    if (const auto id = holding.load(); page && id) page->forget(id);
  }
  void close() override { cancelled = true; }

  http_request request;
  webview::scope scope;
  std::atomic<bool> cancelled{false};
  // The page that made the request holds the entry until its body is read or dropped.
  std::shared_ptr<page_work> page;
  std::atomic<std::uint64_t> holding{0};

  std::mutex mutex;
  bool sent = false;
  bool started = false; // a worker thread took the transfer up (not only queued)
  bool finished = false;
  std::optional<http_response_head> head;
  std::optional<std::string> failure;
  bytes body;
  std::optional<reply> head_reply;
  std::optional<reply> body_reply;
};

bool is_token(std::string_view s) {
  constexpr std::string_view separators = R"(()<>@,;:\"/[]?={})";
  return !s.empty() && std::all_of(s.begin(), s.end(), [&](unsigned char c) {
    return c > 32 && c < 127 && separators.find(static_cast<char>(c)) == std::string_view::npos;
  });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Methods the web's fetch() refuses: they tunnel or echo the request.
bool is_forbidden_method(std::string_view method) {
  const auto m = lower(method);
  return m == "connect" || m == "trace" || m == "track";
}

// The web's fetch() keeps these from pages: they frame the request on the
// wire, or speak for the client (the Fetch standard's forbidden request-headers).
bool is_forbidden_header(const std::string& name, std::string_view value) {
  static constexpr std::array<std::string_view, 21> names = {"accept-charset",
                                                             "accept-encoding",
                                                             "access-control-request-headers",
                                                             "access-control-request-method",
                                                             "connection",
                                                             "content-length",
                                                             "cookie",
                                                             "cookie2",
                                                             "date",
                                                             "dnt",
                                                             "expect",
                                                             "host",
                                                             "keep-alive",
                                                             "origin",
                                                             "referer",
                                                             "set-cookie",
                                                             "te",
                                                             "trailer",
                                                             "transfer-encoding",
                                                             "upgrade",
                                                             "via"};
  const auto n = lower(name);
  if (std::find(names.begin(), names.end(), n) != names.end()) return true;
  if (n.starts_with("proxy-") || n.starts_with("sec-")) return true;
  if (n != "x-http-method" && n != "x-http-method-override" && n != "x-method-override") return false;
  // A method override naming a method that fetch() refuses.
  for (std::size_t start = 0; start <= value.size();) {
    auto end = std::min(value.find(',', start), value.size());
    auto method = std::string(value.substr(start, end - start));
    std::erase_if(method, [](char c) { return c == ' ' || c == '\t'; });
    if (is_forbidden_method(method)) return true;
    start = end + 1;
  }
  return false;
}

bool is_header_value(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

result<header_list> read_headers(const arguments& config) {
  const json* value = config.find("headers");
  header_list out;
  if (!value) return out;
  auto bad = [&](std::string_view why) { return tl::unexpected(config.error("clientConfig.headers", why)); };
  if (!value->is_array()) return bad("expected an array of [name, value] pairs, got " + detail::kind_of(*value));
  for (const json& pair : *value) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      return bad("expected an array of [name, value] pairs of strings");
    auto name = pair[0].get<std::string>();
    auto text = pair[1].get<std::string>();
    if (!is_token(name)) return bad("invalid header name \"" + name + "\"");
    if (!is_header_value(text)) return bad("the value of header \"" + name + "\" contains a line break or NUL");
    if (is_forbidden_header(name, text)) return bad("header \"" + name + "\" may not be set by the page");
    out.emplace_back(std::move(name), std::move(text));
  }
  return out;
}

result<http_request> read_request(const arguments& args, const std::optional<body_bytes>& raw_body,
                                  const http_options& options) {
  auto config = args.optional_object("clientConfig");
  if (!config) return tl::unexpected(config.error());
  if (!args.find("clientConfig")) return tl::unexpected(args.error("clientConfig", "missing required argument"));
  http_request request;
  auto method = config->optional_string("method");
  if (!method) return tl::unexpected(method.error());
  request.method = method->value_or("GET");
  for (auto& c : request.method)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!is_token(request.method)) return tl::unexpected(config->error("clientConfig.method", "not a valid HTTP method"));
  if (is_forbidden_method(request.method))
    return tl::unexpected(config->error("clientConfig.method", request.method + " may not be sent by the page"));
  auto url = config->string("url");
  if (!url) return tl::unexpected(url.error());
  request.url = *url;
  auto headers = read_headers(*config);
  if (!headers) return tl::unexpected(headers.error());
  request.headers = std::move(*headers);
  if (raw_body) {
    request.body = bytes(raw_body->span().begin(), raw_body->span().end());
  } else if (const json* data = config->find("data")) {
    if (!data->is_string())
      return tl::unexpected(
          config->error("clientConfig.data", "expected a string or null, got " + detail::kind_of(*data)));
    const auto& text = data->get_ref<const std::string&>();
    const auto* first = reinterpret_cast<const std::byte*>(text.data());
    request.body = bytes(first, first + text.size());
  }
  auto redirects = config->optional_unsigned("maxRedirections");
  if (!redirects) return tl::unexpected(redirects.error());
  if (*redirects) request.max_redirects = static_cast<std::size_t>(**redirects);
  auto timeout = config->optional_unsigned("connectTimeout");
  if (!timeout) return tl::unexpected(timeout.error());
  if (*timeout) request.connect_timeout_ms = static_cast<long>(**timeout);
  request.pace = options.pace;
  return request;
}

json head_json(const http_response_head& head, std::uint64_t rid) {
  json headers = json::array();
  for (const auto& [name, value] : head.headers)
    headers.push_back({name, value});
  return {
      {"status", head.status}, {"statusText", head.status_text}, {"url", head.url}, {"headers", headers}, {"rid", rid}};
}

// The request's life on a worker thread: headers answer fetch_send, the
// finished body answers fetch_read_body (now, or when it is asked for).
void run_fetch(const std::shared_ptr<fetch_entry>& entry, std::uint64_t rid) {
  {
    std::scoped_lock lock(entry->mutex);
    entry->started = true;
  }
  http_observer observer;
  observer.cancelled = &entry->cancelled;
  observer.on_head = [&](http_response_head head) {
    std::optional<reply> waiting;
    {
      std::scoped_lock lock(entry->mutex);
      entry->head = head;
      waiting = std::exchange(entry->head_reply, std::nullopt);
    }
    if (waiting) waiting->resolve(head_json(head, rid));
  };
  observer.on_body = [&](std::span<const std::byte> chunk) -> tl::expected<void, std::string> {
    if (entry->body.empty()) {
      std::scoped_lock lock(entry->mutex);
      for (const auto& [name, value] : entry->head->headers)
        if (name == "content-length")
          entry->body.reserve(std::min<std::size_t>(std::strtoull(value.c_str(), nullptr, 10), fetch_body_limit));
    }
    if (chunk.size() > fetch_body_limit - entry->body.size())
      return tl::unexpected("error reading the response body: it is larger than " + std::to_string(fetch_body_limit) +
                            " bytes (" + std::to_string(fetch_body_limit >> 20) + " MiB), the most fetch holds");
    entry->body.insert(entry->body.end(), chunk.begin(), chunk.end());
    return {};
  };
  auto performed = perform_http(entry->request, entry->scope, observer);
  const tl::expected<void, std::string> outcome =
      performed ? tl::expected<void, std::string>() : tl::unexpected(std::move(performed.error().message));

  std::optional<reply> head_waiting;
  std::optional<reply> body_waiting;
  bytes body;
  bool answered_head = false;
  {
    std::scoped_lock lock(entry->mutex);
    entry->finished = true;
    if (!outcome) entry->failure = outcome.error();
    head_waiting = std::exchange(entry->head_reply, std::nullopt);
    body_waiting = std::exchange(entry->body_reply, std::nullopt);
    if (body_waiting && outcome) body = std::move(entry->body);
    answered_head = entry->head.has_value();
  }
  // A body answered now is gone. A request that failed before its head has
  // nothing more to read; one that failed after it keeps its failure for the
  // body read that follows the head.
  if (body_waiting || (!outcome && !answered_head)) resources_table().take(rid);
  if (head_waiting) head_waiting->reject(json(outcome ? std::string("no response") : outcome.error()));
  if (body_waiting) {
    if (outcome)
      body_waiting->resolve_bytes(std::move(body));
    else
      body_waiting->reject(json(outcome.error()));
  }
}

result<std::uint64_t> rid_of(invocation& call, std::string_view command) {
  return arguments(command, call.args).unsigned_integer("rid");
}

template <class Body> plugin_handler with_entry(std::string command, Body body) {
  return [command = std::move(command), body](invocation call, const command_context& context) {
    auto rid = rid_of(call, command);
    if (!rid) return call.reply.reject(json(rid.error()));
    auto entry = resources_table().find<fetch_entry>(*rid);
    if (!entry) return call.reply.reject(json("invalid request id " + std::to_string(*rid)));
    if constexpr (std::is_invocable_v<Body, invocation&, std::uint64_t, const std::shared_ptr<fetch_entry>&>)
      body(call, *rid, entry);
    else
      body(call, *rid, entry, context);
  };
}

// The transfer is work of its page: the page's end cancels it.
void fetch_send(invocation& call, std::uint64_t rid, const std::shared_ptr<fetch_entry>& entry) {
  auto task = begin_page_task(call.page, [entry] { entry->cancelled = true; });
  if (!task) {
    resources_table().take(rid);
    return call.reply.reject(json(std::string(request_cancelled)));
  }
  {
    std::scoped_lock lock(entry->mutex);
    if (entry->sent) return call.reply.reject(json("request " + std::to_string(rid) + " was already sent"));
    entry->sent = true;
    entry->head_reply = std::move(call.reply);
  }
  detail::run_async(
      std::move(call),
      [entry, rid, task = std::make_shared<page_task>(std::move(*task))](invocation&) mutable {
        run_fetch(entry, rid);
        task.reset();
      },
      page_network_runtime());
}

void fetch_read_body(invocation& call, std::uint64_t rid, const std::shared_ptr<fetch_entry>& entry) {
  std::unique_lock lock(entry->mutex);
  if (!entry->head) {
    return call.reply.reject(json(entry->failure ? *entry->failure
                                                 : "the response of request " + std::to_string(rid) +
                                                       " has not arrived; call fetch_send first"));
  }
  if (entry->body_reply)
    return call.reply.reject(json("the body of request " + std::to_string(rid) + " is being read"));
  if (!entry->finished) {
    entry->body_reply = std::move(call.reply);
    return;
  }
  auto failure = entry->failure;
  bytes body = std::move(entry->body);
  lock.unlock();
  resources_table().take(rid);
  if (failure)
    call.reply.reject(json(*failure));
  else
    call.reply.resolve_bytes(std::move(body));
}

// The call's body, when not empty, is AES-256-GCM key material: the key (32
// bytes), the IV (12) and the tag (16), in that order. It lives for this call only.
result<std::unique_ptr<gcm_key_material>> read_key_material(const arguments& args,
                                                            const std::optional<body_bytes>& body) {
  if (!body || body->size() == 0) return std::unique_ptr<gcm_key_material>();
  auto material = std::make_unique<gcm_key_material>();
  const auto length = material->key.size() + material->iv.size() + material->tag.size();
  if (body->size() != length)
    return tl::unexpected(
        args.error("body", "expected the " + std::to_string(length) + " bytes of an AES-256-GCM key, IV and tag"));
  auto from = body->span();
  for (std::span<std::byte> into :
       {std::span<std::byte>(material->key), std::span<std::byte>(material->iv), std::span<std::byte>(material->tag)}) {
    std::copy_n(from.begin(), into.size(), into.begin());
    from = from.subspan(into.size());
  }
  return material;
}

json saved_json(const saved_download& saved) {
  json out = {{"status", saved.status}, {"statusText", saved.status_text}};
  if (saved.written) {
    out["size"] = saved.size;
    out["sha256"] = saved.sha256;
  }
  return out;
}

// {rid (from fetch), path} and optional key material as the raw body ->
// {status, statusText, size, sha256}: the answer's body goes into the file at
// `path` (atomically, decrypted with the key material when given), never to
// the page. A status outside 2xx writes nothing and answers only the status.
// Failures reject with {stage, message}.
void fetch_to_file(invocation& call, std::uint64_t rid, const std::shared_ptr<fetch_entry>& entry,
                   const command_context& context) {
  arguments args("fetch_to_file", call.args);
  auto key = read_key_material(args, call.body);
  if (!key) return call.reply.reject(json(key.error()));
  auto path = args.path("path");
  if (!path) return call.reply.reject(json(path.error()));
  // Checked and reached now: the download writes into the folder that was checked.
  auto target = webview::detail::reach_checked(context.scope, context.dirs, *path, last_link::follow, access::write);
  if (!target && !target.error().refusal.empty()) return call.reply.reject(json(target.error().refusal));
  if (!target)
    return call.reply.reject(json{{"stage", stage_name(download_stage::write)},
                                  {"message", system_error_text("cannot write", *path, target.error().error)}});
  if (auto allowed = check_url(context.scope, entry->request.url); !allowed)
    return call.reply.reject(json(allowed.error()));
  {
    std::scoped_lock lock(entry->mutex);
    if (entry->sent) return call.reply.reject(json("request " + std::to_string(rid) + " was already sent"));
    entry->sent = true;
  }
  // The transfer belongs to its page: the page's end cancels it, and the next page waits for it.
  auto task = begin_page_task(call.page, [entry] { entry->cancelled = true; });
  if (!task) {
    resources_table().take(rid);
    return call.reply.reject(json{{"stage", "cancelled"}, {"message", "the page that asked for the download is gone"}});
  }
  call.body.reset(); // the key material is copied: its shared memory goes now
  // The file lands only while the work the call belongs to still works.
  auto may_commit = [owner = call.owner] { return !owner || owner->working(); };
  // On the pool of page transfers: a slow server never holds the threads that file commands or
  // the host's own requests need.
  detail::run_async(
      std::move(call),
      [entry, rid, url_scope = context.scope,
       target = std::make_shared<webview::detail::checked_entry>(std::move(*target)), shown = std::move(*path),
       key = std::move(*key), task = std::make_shared<page_task>(std::move(*task)),
       may_commit = std::move(may_commit)](invocation& c) mutable {
        // The entry and the page's hold go before the answer, also when the download throws.
        struct finished_entry {
          const std::shared_ptr<fetch_entry>& entry;
          std::uint64_t rid;
          std::shared_ptr<page_task>& task;
          ~finished_entry() {
            {
              std::scoped_lock lock(entry->mutex);
              entry->finished = true;
            }
            resources_table().take(rid);
            task.reset();
          }
        };
        {
          std::scoped_lock lock(entry->mutex);
          entry->started = true;
        }
        auto saved = [&] {
          const finished_entry done{entry, rid, task};
          // Every hop is checked against this command's own URL scope, not fetch's.
          return download_to_file(entry->request, url_scope, *target, shown, key.get(), entry->cancelled, may_commit);
        }();
        key.reset();
        if (saved)
          c.reply.resolve(saved_json(*saved));
        else
          c.reply.reject(json{{"stage", stage_name(saved.error().stage)}, {"message", saved.error().message}});
      },
      page_network_runtime());
}

// {rid} -> whether the request's bytes are moving: its transfer runs on a
// worker thread and has not ended (a running transfer keeps the minimum pace
// or fails). A transfer still queued behind others, an unknown id, or one
// whose transfer has ended, answers false.
void fetch_running(invocation& call) {
  auto rid = rid_of(call, "fetch_running");
  if (!rid) return call.reply.reject(json(rid.error()));
  auto entry = resources_table().find<fetch_entry>(*rid);
  bool running = false;
  if (entry) {
    std::scoped_lock lock(entry->mutex);
    running = entry->started && !entry->finished;
  }
  call.reply.resolve(running);
}

// Cancels the transfer; a waiting fetch_send or fetch_read_body rejects with
// "Request cancelled". The entry is dropped at once when nothing runs.
void cancel(invocation& call, std::uint64_t rid, const std::shared_ptr<fetch_entry>& entry) {
  entry->cancelled = true;
  bool running = false;
  {
    std::scoped_lock lock(entry->mutex);
    running = entry->sent && !entry->finished;
  }
  if (!running) resources_table().take(rid);
  call.reply.resolve(nullptr);
}

} // namespace

plugin http(http_options options) {
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  plugin p{.name = "http", .commands = {}};
  p.commands["fetch"] = [options](invocation call, const command_context& context) {
    auto request = read_request(arguments("fetch", call.args), call.body, options);
    if (!request) return call.reply.reject(json(request.error()));
    auto allowed = check_url(context.scope, request->url);
    if (!allowed) return call.reply.reject(json(allowed.error()));
    auto entry = std::make_shared<fetch_entry>();
    entry->request = std::move(*request);
    entry->scope = context.scope;
    entry->page = call.page;
    const auto rid = resources_table().add(entry);
    if (call.page) {
      // The page's end drops the request with its body, read or not.
      auto holding = call.page->hold([rid] {
        if (auto gone = resources_table().take(rid)) gone->close();
      });
      if (!holding) {
        resources_table().take(rid);
        return call.reply.reject(json("the page that made the request is gone"));
      }
      entry->holding = *holding;
    }
    call.reply.resolve(rid);
  };
  p.commands["fetch_send"] = with_entry("fetch_send", fetch_send);
  p.commands["fetch_read_body"] = with_entry("fetch_read_body", fetch_read_body);
  p.commands["fetch_to_file"] = with_entry("fetch_to_file", fetch_to_file);
  p.commands["fetch_cancel"] = with_entry("fetch_cancel", cancel);
  p.commands["fetch_cancel_body"] = with_entry("fetch_cancel_body", cancel);
  p.commands["fetch_running"] = [](invocation call, const command_context&) { fetch_running(call); };
  return p;
}

} // namespace webview::plugins
