/*
 * Serves the loopback HTTP endpoint on libsoup. A connection_gate accepts each socket, has `judge`
 * rule on the request head before any body is read, and passes accepted connections to `admit`,
 * which hands the stream to the SoupServer and files its socket by the peer's port. When libsoup
 * starts the request, `bound_in_time` moves that socket into a per-message timer that shuts the
 * connection if the request is late or the answer stalls. `handle` routes by the window secret:
 * media reads go to `serve_file`, which streams in chunks, and command POSTs go to `invoke`, which
 * pauses the message until the reply arrives on the UI thread; `pending_` and `alive_` let a late
 * reply see that its message or the server is gone.
 */
#include "loopback.hpp"

#include <cstring>

#include "file_bytes.hpp"
#include "signal.hpp"
#include "url.hpp"
#include "webview/ui.hpp"

namespace webview::gtk {
namespace {

constexpr const char* args_header = "X-Invoke-Args";

// Every byte is compared even after a mismatch, so for equal lengths the time taken does not
// depend on where the secrets first differ; only a length mismatch returns early. Example: "abc"
// against "abd" ORs 0, 0 and 'c'^'d' (7) into diff, and the result is false.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The type is copied into a std::string so that libsoup gets a NUL-terminated string, while the
// text goes with its explicit size and is copied into the response.
void answer_text(SoupServerMessage* msg, guint status, std::string_view type, std::string_view text) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, std::string(type).c_str(), SOUP_MEMORY_COPY, text.data(), text.size());
}

// Each message carries its message_timer as GObject data under this key; the destroy function
// registered with it disarms and deletes the timer when the message is finalized.
constexpr const char* timer_key = "webview-message-timer";

// The one timer of a message, and the socket of its connection (libsoup tells no socket of a
// connection handed to it as a stream): first the request's deadline, then the answer's stall bound.
struct message_timer {
  // Empty when no admitted socket matched the message's peer port, in which case cut_off does
  // nothing and a deadline that fires has no effect.
  g_object_ptr<GSocket> socket;
  // The pending timeout, held through one reference owned here; null whenever no deadline is
  // armed.
  GSource* source = nullptr;
  unsigned answer_stall_seconds = 0;

  // Ends the connection: the client sees it closed, and libsoup ends the message.
  void cut_off() const {
    if (socket) g_socket_shutdown(socket.get(), TRUE, TRUE, nullptr);
  }

  // Destroys any earlier source first, so at most one deadline is live and each call restarts the
  // count from `seconds`.
  void arm(unsigned seconds) {
    disarm();
    source = g_timeout_source_new_seconds(seconds);
    g_source_set_callback(
        source,
        +[](gpointer data) -> gboolean {
          auto* timer = static_cast<message_timer*>(data);
          // The source is nulled before cut_off, so a later disarm (from the data's destroy
          // function, say) neither destroys nor unrefs it a second time; G_SOURCE_REMOVE lets GLib
          // drop the reference the attached context holds.
          g_source_unref(std::exchange(timer->source, nullptr));
          timer->cut_off();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    // Attached to the default main context, the loop the server's signals run on.
    g_source_attach(source, nullptr);
  }
  void disarm() {
    if (!source) return;
    // Destroying detaches the source so its callback cannot run; the unref drops the reference
    // from g_timeout_source_new_seconds.
    g_source_destroy(source);
    g_source_unref(std::exchange(source, nullptr));
  }
};

// Only a message carrying a timer can be cut off; one without data under timer_key is left alone.
void cut_off(SoupServerMessage* msg) {
  if (const auto* timer = static_cast<const message_timer*>(g_object_get_data(G_OBJECT(msg), timer_key)))
    timer->cut_off();
}

// The key of admitted_. A null or non-inet address yields 0, which matches a socket only if one
// was filed under port 0.
std::uint16_t remote_port(GSocketAddress* address) {
  return address && G_IS_INET_SOCKET_ADDRESS(address) ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address))
                                                      : 0;
}

// Sends the slice one chunk at a time, each read when the one before has been written, so a
// large video never sits in memory. A file that ends early ends the answer: the connection is
// shut, and the client sees a body shorter than its length.
void stream_body(SoupServerMessage* msg, file_slice slice) {
  // 256 << 10 = 262144 bytes, a quarter MiB per chunk.
  constexpr std::size_t chunk_size = std::size_t{256} << 10;
  auto* body = soup_server_message_get_response_body(msg);
  // With accumulation off, libsoup does not keep chunks it has written, so about one chunk is held
  // in memory at a time.
  soup_message_body_set_accumulate(body, FALSE);
  // An empty slice completes at once, and no "wrote-chunk" handler is connected.
  if (slice.remaining == 0) {
    soup_message_body_complete(body);
    return;
  }
  // The slice sits in a shared_ptr so the copy called now and the copy connected to the signal
  // read from the same position.
  auto next_chunk = [slice = std::make_shared<file_slice>(std::move(slice))](SoupServerMessage* message) {
    auto* out = soup_server_message_get_response_body(message);
    if (slice->remaining == 0) return;
    // g_malloc because soup_message_body_append_take takes ownership of the buffer and frees it
    // with g_free.
    auto* chunk = static_cast<std::byte*>(g_malloc(chunk_size));
    const auto n = slice->read(std::span(chunk, chunk_size));
    if (n > 0) {
      soup_message_body_append_take(out, reinterpret_cast<guchar*>(chunk), static_cast<gsize>(n));
      // The chunk that empties the slice also completes the body; later "wrote-chunk" calls see
      // remaining 0 and return.
      if (slice->remaining == 0) soup_message_body_complete(out);
      return;
    }
    // n <= 0 means a read error or a file that ended before `remaining` reached zero. The slice is
    // emptied so later calls do nothing, the connection is cut so the client sees a short body,
    // and the body is completed so libsoup finishes the message.
    g_free(chunk);
    slice->remaining = 0;
    cut_off(message);
    soup_message_body_complete(out);
  };
  // Appends the first chunk now; each later one is read only when libsoup reports the one before
  // it written.
  next_chunk(msg);
  connect<void(SoupServerMessage*)>(msg, "wrote-chunk", next_chunk);
}

} // namespace

loopback_server::loopback_server(options opts) : opts_(std::move(opts)) {}

// Marks the server dead before anything else, so replies still queued on the UI thread skip their
// message; then stops the gate so no connection reaches `admit`, then disconnects the SoupServer.
loopback_server::~loopback_server() {
  *alive_ = false;
  gate_.reset();
  if (server_) soup_server_disconnect(server_.get());
}

// The SoupServer exists before the gate starts, since the gate's callbacks reach server_ through
// `raw`; `raw` stays valid because the gate is owned by that same object and reset in its
// destructor.
tl::expected<std::unique_ptr<loopback_server>, std::string> loopback_server::start(options opts) {
  std::unique_ptr<loopback_server> self(new loopback_server(std::move(opts)));
  self->server_ = g_object_ptr<SoupServer>::adopt(soup_server_new("server-header", "", nullptr));
  auto* raw = self.get();
  auto gate = connection_gate::start([raw](const detail::request_head& head) { return raw->judge(head); },
                                     [raw](GSocketConnection* connection) { raw->admit(connection); });
  // A gate that fails to start gives back its error, and the half-built server is destroyed with
  // `self`.
  if (!gate) return tl::unexpected(gate.error());
  self->gate_ = std::move(*gate);
  // The origin takes the gate's port, because connections reach the SoupServer only through the
  // gate, never through a libsoup listener.
  self->origin_ = "http://127.0.0.1:" + std::to_string(self->gate_->port());
  // A null path registers the handler for every path.
  soup_server_add_handler(self->server_.get(), nullptr, &loopback_server::on_request, raw, nullptr);
  // A message that finishes or aborts leaves pending_, so a reply arriving later finds it missing
  // and does nothing.
  auto forget = [raw](SoupServer*, SoupServerMessage* msg) { raw->pending_.erase(msg); };
  connect<void(SoupServer*, SoupServerMessage*)>(
      self->server_.get(), "request-started", [raw](SoupServer*, SoupServerMessage* msg) { raw->bound_in_time(msg); });
  connect<void(SoupServer*, SoupServerMessage*)>(self->server_.get(), "request-finished", forget);
  connect<void(SoupServer*, SoupServerMessage*)>(self->server_.get(), "request-aborted", forget);
  return self;
}

std::string loopback_server::register_window(invoke_fn invoke) {
  windows_.push_back(window_entry{.secret = random_token(24), .invoke = std::move(invoke)});
  return origin_ + "/" + windows_.back().secret;
}

void loopback_server::on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
  try {
    static_cast<loopback_server*>(self)->handle(msg);
  } catch (...) {
    soup_server_message_set_status(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, nullptr);
  }
}

// The request must arrive whole within its deadline; once the answer is being written, each
// piece of it must be taken within the stall bound. A call that waits for its command has
// neither: the command's own bounds hold there.
void loopback_server::bound_in_time(SoupServerMessage* msg) {
  // A socket filed by `admit` for this peer port is moved out and erased, so it belongs to the
  // first message from that port and no other.
  g_object_ptr<GSocket> socket;
  if (auto found = admitted_.find(remote_port(soup_server_message_get_remote_address(msg))); found != admitted_.end()) {
    socket = std::move(found->second);
    admitted_.erase(found);
  }
  // The timer is owned by the message through its data; the destroy function disarms before
  // deleting, so no timeout fires into freed memory.
  auto* timer = new message_timer{
      .socket = std::move(socket), .source = nullptr, .answer_stall_seconds = opts_.answer_stall_seconds};
  g_object_set_data_full(G_OBJECT(msg), timer_key, timer, [](gpointer data) {
    auto* t = static_cast<message_timer*>(data);
    t->disarm();
    delete t;
  });
  // One deadline for the whole request, body included; "got-body" disarms it. A paused command
  // call then has no timer until its answer's headers are written.
  timer->arm(opts_.body_time_limit_seconds);
  connect<void(SoupServerMessage*)>(msg, "got-body", [timer](SoupServerMessage*) { timer->disarm(); });
  // Headers written and each body chunk written restart the stall bound: a client that keeps
  // reading is never cut, one that takes nothing for answer_stall_seconds is.
  auto progress = [timer](SoupServerMessage*) { timer->arm(timer->answer_stall_seconds); };
  connect<void(SoupServerMessage*)>(msg, "wrote-headers", progress);
  connect<void(SoupServerMessage*, guint)>(msg, "wrote-body-data",
                                           [progress](SoupServerMessage* m, guint) { progress(m); });
  connect<void(SoupServerMessage*)>(msg, "wrote-body", [timer](SoupServerMessage*) { timer->disarm(); });
}

// CORS headers go out only when Origin equals app_origin exactly; a missing or different origin
// gets none, so a browser withholds the answer from that page.
void loopback_server::allow_cors(SoupServerMessage* msg) const {
  auto* request = soup_server_message_get_request_headers(msg);
  const char* origin = soup_message_headers_get_one(request, "Origin");
  if (!origin || opts_.app_origin != origin) return;
  auto* response = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(response, "Access-Control-Allow-Origin", origin);
  soup_message_headers_replace(response, "Vary", "Origin");
}

// Example: "/abc/media/x.mp4" gives the window with secret "abc" and the rest "media/x.mp4";
// "/abc" has no second slash and gives no window. Every entry is compared, even after a match, so
// timing does not show which matched; with duplicate secrets the last entry wins.
std::pair<const loopback_server::window_entry*, std::string_view>
loopback_server::window_of(std::string_view path) const {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return {nullptr, {}};
  const auto secret = path.substr(0, slash);
  const window_entry* caller = nullptr;
  for (const auto& w : windows_)
    if (same_secret(w.secret, secret)) caller = &w;
  return {caller, path.substr(slash + 1)};
}

// Runs in the gate on the parsed head, before any body. 0 admits; any other value is the status to
// refuse with. Unknown secret gives 404; POST may declare up to max_body_size (16 MiB), so
// 16777217 bytes gives 413; GET, HEAD and OPTIONS must declare length 0, else 400; any other
// method gives 405.
int loopback_server::judge(const detail::request_head& head) const {
  if (!window_of(head.target).first) return SOUP_STATUS_NOT_FOUND;
  const auto& method = head.method;
  if (method == "POST") return head.body_length <= max_body_size ? 0 : SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE;
  if (method != "GET" && method != "HEAD" && method != "OPTIONS") return SOUP_STATUS_METHOD_NOT_ALLOWED;
  return head.body_length == 0 ? 0 : SOUP_STATUS_BAD_REQUEST;
}

void loopback_server::admit(GSocketConnection* connection) {
  auto* stream = G_IO_STREAM(connection);
  // These addresses come with a full reference, hence adopt; the socket below is borrowed from the
  // connection, hence ref.
  auto local = g_object_ptr<GSocketAddress>::adopt(g_socket_connection_get_local_address(connection, nullptr));
  auto remote = g_object_ptr<GSocketAddress>::adopt(g_socket_connection_get_remote_address(connection, nullptr));
  // Its socket, for the deadlines of the request it carries (by the peer's port, all on 127.0.0.1).
  admitted_[remote_port(remote.get())] = g_object_ptr<GSocket>::ref(g_socket_connection_get_socket(connection));
  if (!soup_server_accept_iostream(server_.get(), stream, local.get(), remote.get(), nullptr)) {
    admitted_.erase(remote_port(remote.get()));
    g_io_stream_close(stream, nullptr, nullptr);
  }
}

void loopback_server::handle(SoupServerMessage* msg) {
  auto* response = soup_server_message_get_response_headers(msg);
  // One request per connection: every request passes the gate.
  soup_message_headers_replace(response, "Connection", "close");
  // Everything under "/<secret>/": anything else gets an empty 404.
  const auto [caller, rest] = window_of(g_uri_get_path(soup_server_message_get_uri(msg)));
  // An unknown secret gets a 404 with no body, CORS or cache headers.
  if (!caller) {
    soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
    return;
  }
  const std::string_view method = soup_server_message_get_method(msg);
  allow_cors(msg);
  soup_message_headers_replace(response, "Cache-Control", "no-store");
  constexpr std::string_view media = "media/";
  constexpr std::string_view ipc = "ipc/";
  // "media/<path>" with GET or HEAD reads a file; under "ipc/", OPTIONS answers the CORS preflight
  // and POST runs the command. Any other pairing, a GET under "ipc/" for one, gets 405.
  if (rest.substr(0, media.size()) == media && (method == "GET" || method == "HEAD")) {
    serve_file(msg, rest.substr(media.size()), method == "HEAD");
  } else if (rest.substr(0, ipc.size()) == ipc && method == "OPTIONS") {
    soup_message_headers_replace(response, "Access-Control-Allow-Methods", "POST");
    soup_message_headers_replace(response, "Access-Control-Allow-Headers", "Content-Type, X-Invoke-Args");
    // Browsers may reuse this preflight answer for 600 seconds.
    soup_message_headers_replace(response, "Access-Control-Max-Age", "600");
    soup_server_message_set_status(msg, SOUP_STATUS_NO_CONTENT, nullptr);
  } else if (rest.substr(0, ipc.size()) == ipc && method == "POST") {
    invoke(msg, caller->invoke, rest.substr(ipc.size()));
  } else {
    soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
  }
}

// A path that does not percent-decode gets 400 before the file system is touched.
void loopback_server::serve_file(SoupServerMessage* msg, std::string_view encoded_path, bool head) const {
  auto path = detail::percent_decode(encoded_path);
  if (!path) {
    answer_text(msg, SOUP_STATUS_BAD_REQUEST, "text/plain", "malformed path");
    return;
  }
  auto* request = soup_server_message_get_request_headers(msg);
  const char* range = soup_message_headers_get_one(request, "Range");
  auto file =
      read_local_file(opts_.media_scope, with_granted(opts_.dirs, opts_.grants.get()), *path, range ? range : "");
  auto* response = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(response, "Accept-Ranges", "bytes");
  if (file.status == 403 || file.status == 404) {
    answer_text(msg, file.status, "text/plain", file.error);
    return;
  }
  if (file.status == 416) {
    soup_message_headers_replace(response, "Content-Range", ("bytes */" + std::to_string(file.total_size)).c_str());
    soup_server_message_set_status(msg, 416, nullptr);
    return;
  }
  const auto length = file.body.remaining;
  soup_message_headers_replace(response, "Content-Type", file.content_type.c_str());
  // Example: offset 1000, 500 bytes remaining, total 10000 gives "bytes 1000-1499/10000".
  if (file.status == 206)
    soup_message_headers_set_content_range(response, static_cast<goffset>(file.body.offset),
                                           static_cast<goffset>(file.body.offset + length - 1),
                                           static_cast<goffset>(file.total_size));
  soup_server_message_set_status(msg, file.status, nullptr);
  soup_message_headers_set_content_length(response, static_cast<goffset>(length));
  // HEAD answers with the same status, type and Content-Length as GET, but with no body.
  if (head) return;
  stream_body(msg, std::move(file.body));
}

void loopback_server::invoke(SoupServerMessage* msg, const invoke_fn& target, std::string_view encoded_command) {
  // Only the application's own page may call: the secret alone is not enough.
  const char* origin = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Origin");
  if (!origin || opts_.app_origin != origin) {
    soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
    return;
  }
  auto command = detail::percent_decode(encoded_command);
  const char* encoded_args = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), args_header);
  // A call without the args header gets "%7B%7D", the percent-encoded empty object "{}".
  auto args_text = detail::percent_decode(encoded_args ? encoded_args : "%7B%7D");
  // Parsing without exceptions yields a discarded value for bad JSON, which then fails is_object.
  auto args = args_text ? json::parse(*args_text, nullptr, false) : json(json::value_t::discarded);
  // 400 when the command does not decode or is empty, or the args are not a JSON object.
  if (!command || command->empty() || !args.is_object()) {
    answer_text(msg, SOUP_STATUS_BAD_REQUEST, "application/json", json("malformed command call").dump());
    return;
  }
  invocation call;
  call.command = std::move(*command);
  call.args = std::move(args);
  // The flattened body is kept by a shared_ptr that calls g_bytes_unref when its last owner goes;
  // body_bytes gets that pointer with a span over its data.
  std::shared_ptr<GBytes> body(soup_message_body_flatten(soup_server_message_get_request_body(msg)), g_bytes_unref);
  const auto* data = static_cast<const std::byte*>(g_bytes_get_data(body.get(), nullptr));
  call.body = body_bytes(body, std::span(data, g_bytes_get_size(body.get())));

  // Pausing stops libsoup from answering until the reply unpauses; pending_ records that the
  // message still wants its answer.
  soup_server_message_pause(msg);
  pending_.insert(msg);
  // The reply holds its own reference to the message, so the pointer stays valid even after
  // libsoup finishes or aborts it; the weak alive_ says whether `this` still exists before
  // pending_ is touched. The answer is written on the UI thread through ui::invoke.
  call.reply = reply([this, alive = std::weak_ptr<bool>(alive_),
                      held = g_object_ptr<SoupServerMessage>::ref(msg)](bool ok, reply_value value) mutable {
    ui::invoke([this, alive, held = std::move(held), ok, value = std::move(value)]() mutable {
      auto* msg = held.get();
      // request-finished or request-aborted removes the message if its connection ended during the
      // wait, and a destroyed server expires `alive`.
      if (alive.expired() || !pending_.contains(msg)) return; // the page or the server is gone
      pending_.erase(msg);
      // Raw bytes always answer 200 as octet-stream; JSON answers 200, or 400 when `ok` is false.
      // The replace handler swaps invalid UTF-8 instead of throwing.
      if (const auto* raw = std::get_if<bytes>(&value.value)) {
        soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
        soup_server_message_set_response(msg, "application/octet-stream", SOUP_MEMORY_COPY,
                                         reinterpret_cast<const char*>(raw->data()), raw->size());
      } else {
        const auto text = std::get<json>(value.value).dump(-1, ' ', false, json::error_handler_t::replace);
        answer_text(msg, ok ? SOUP_STATUS_OK : SOUP_STATUS_BAD_REQUEST, "application/json", text);
      }
      // Once unpaused, libsoup writes the answer, and "wrote-headers" starts the stall bound.
      soup_server_message_unpause(msg);
    });
  });
  // The command may reply at once, from inside this call, or later from any thread; both paths go
  // through ui::invoke.
  target(std::move(call));
}

} // namespace webview::gtk
