#include "connection_gate.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <libsoup/soup.h>

#include "socket_owner.hpp"

namespace webview::gtk {
namespace {

void destroy_source(GSource* source) {
  g_source_destroy(source);
  g_source_unref(source);
}
using source_ptr = handle<GSource, destroy_source>;

int descriptor(GSocketConnection* connection) {
  return g_socket_get_fd(g_socket_connection_get_socket(connection));
}

// Poll reports the socket readable only once more than `seen` bytes wait (or the peer ends).
void wake_beyond(int fd, std::size_t seen) {
  const int low_water = static_cast<int>(seen + 1);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &low_water, sizeof low_water);
}

constexpr int header_fields_too_large = 431; // a status libsoup has no name for

const char* reason_phrase(int status) {
  return status == header_fields_too_large ? "Request Header Fields Too Large"
                                           : soup_status_get_phrase(static_cast<guint>(status));
}

} // namespace

struct connection_gate::waiting {
  connection_gate* gate;
  g_object_ptr<GSocketConnection> connection;
  source_ptr readable;
  source_ptr deadline;
  std::size_t seen = 0; // bytes of the head that had arrived at the last look
};

connection_gate::connection_gate(judge_fn judge, admit_fn admit) : judge_(std::move(judge)), admit_(std::move(admit)) {}

connection_gate::~connection_gate() {
  signals_.reset();
  g_socket_service_stop(service_.get());
  g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
  while (!waiting_.empty())
    drop(*waiting_.back());
}

tl::expected<std::unique_ptr<connection_gate>, std::string> connection_gate::start(judge_fn judge, admit_fn admit) {
  std::unique_ptr<connection_gate> self(new connection_gate(std::move(judge), std::move(admit)));
  self->service_ = g_object_ptr<GSocketService>::adopt(g_socket_service_new());
  auto address = g_object_ptr<GSocketAddress>::adopt(g_inet_socket_address_new_from_string("127.0.0.1", 0));
  GSocketAddress* bound = nullptr;
  g_error_ptr error;
  // Room for a burst of the connections held at once, so that none waits on the kernel.
  g_socket_listener_set_backlog(G_SOCKET_LISTENER(self->service_.get()), static_cast<int>(max_connections));
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(self->service_.get()), address.get(), G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_TCP, nullptr, &bound, error.out()))
    return tl::unexpected(std::string("loopback endpoint: ") + error.get()->message);
  auto effective = g_object_ptr<GSocketAddress>::adopt(bound);
  self->port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective.get()));
  self->signals_ = std::make_unique<connections>(self->service_.get());
  self->signals_->add<gboolean(GSocketService*, GSocketConnection*, GObject*)>(
      "incoming", [raw = self.get()](GSocketService*, GSocketConnection* connection, GObject*) {
        raw->on_incoming(connection);
        return TRUE;
      });
  g_socket_service_start(self->service_.get());
  return self;
}

void connection_gate::on_incoming(GSocketConnection* connection) {
  const auto owner = detail::tcp_peer_owner(descriptor(connection));
  if (!owner || *owner != ::geteuid() || *held_ >= max_connections) {
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return;
  }
  ++*held_;
  g_object_weak_ref(
      G_OBJECT(connection),
      [](gpointer data, GObject*) {
        auto* held = static_cast<std::shared_ptr<std::size_t>*>(data);
        --**held;
        delete held;
      },
      new std::shared_ptr<std::size_t>(held_));

  auto entry = std::make_unique<waiting>();
  entry->gate = this;
  entry->connection = g_object_ptr<GSocketConnection>::ref(connection);
  GSocket* socket = g_socket_connection_get_socket(connection);
  entry->readable = source_ptr(g_socket_create_source(socket, G_IO_IN, nullptr));
  g_source_set_callback(entry->readable.get(), G_SOURCE_FUNC(+[](GSocket*, GIOCondition, gpointer data) -> gboolean {
                          auto* w = static_cast<waiting*>(data);
                          return w->gate->read_head(*w) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
                        }),
                        entry.get(), nullptr);
  entry->deadline = source_ptr(g_timeout_source_new_seconds(head_time_limit_seconds));
  g_source_set_callback(
      entry->deadline.get(),
      +[](gpointer data) -> gboolean {
        auto* w = static_cast<waiting*>(data);
        w->gate->drop(*w);
        return G_SOURCE_REMOVE;
      },
      entry.get(), nullptr);
  g_source_attach(entry->readable.get(), nullptr);
  g_source_attach(entry->deadline.get(), nullptr);
  waiting_.push_back(std::move(entry));
}

bool connection_gate::read_head(waiting& entry) {
  const int fd = descriptor(entry.connection.get());
  std::string buffer(max_head_size, '\0');
  const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_PEEK | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  // Closed or failed, or ended before its head was whole.
  if (n <= 0 || static_cast<std::size_t>(n) == entry.seen) {
    drop(entry);
    return false;
  }
  const std::string_view received(buffer.data(), static_cast<std::size_t>(n));
  const auto end = detail::request_head_end(received);
  if (end == std::string_view::npos) {
    if (received.size() < max_head_size) {
      entry.seen = received.size();
      wake_beyond(fd, entry.seen);
      return true;
    }
    refuse(entry, header_fields_too_large);
    return false;
  }
  const auto head = detail::parse_request_head(received.substr(0, end));
  if (const int status = head ? judge_(*head) : head.error(); status != 0) {
    refuse(entry, status);
    return false;
  }
  wake_beyond(fd, 0);
  auto connection = entry.connection;
  forget(entry);
  admit_(connection.get());
  return false;
}

void connection_gate::refuse(waiting& entry, int status) {
  const int fd = descriptor(entry.connection.get());
  const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
                             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  ::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  // Unread bytes at the close would reset the connection and could take the answer with them:
  // what has arrived (the head, a little of a body) is taken off first.
  std::string discarded(max_head_size, '\0');
  for (std::size_t taken = 0; taken <= 2 * max_head_size;) {
    const auto n = ::recv(fd, discarded.data(), discarded.size(), MSG_DONTWAIT);
    if (n <= 0) break;
    taken += static_cast<std::size_t>(n);
  }
  drop(entry);
}

void connection_gate::drop(waiting& entry) {
  g_io_stream_close(G_IO_STREAM(entry.connection.get()), nullptr, nullptr);
  forget(entry);
}

void connection_gate::forget(waiting& entry) {
  std::erase_if(waiting_, [&](const auto& w) { return w.get() == &entry; });
}

} // namespace webview::gtk
