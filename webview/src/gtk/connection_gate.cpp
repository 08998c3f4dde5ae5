/*
 * A loopback listener whose connections cross two threads before the server sees them. The
 * acceptor thread polls the listening socket and a stop eventfd, accepts until the queue is empty,
 * and keeps only peers owned by the effective user. It moves them into the shared handover under
 * its mutex and schedules at most one idle callback on the main context. On the main context each
 * descriptor becomes a GSocketConnection with a readable source and a deadline. read_head peeks at
 * the request head and either refuses, keeps waiting, or passes the connection to admit_ while
 * counting it in held_.
 */
#include "connection_gate.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <libsoup/soup.h>

#include "socket_owner.hpp"

namespace webview::gtk {
namespace {

// Destroying first detaches the source from its context, so its callback, which holds a raw
// waiting*, cannot run once the entry is gone.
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
  // MSG_PEEK leaves the bytes queued, so without this the readable source would fire again at
  // once. With seen = 100 the next wake comes at 101 bytes or at end of stream.
  const int low_water = static_cast<int>(seen + 1);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &low_water, sizeof low_water);
}

constexpr int header_fields_too_large = 431; // a status libsoup has no name for

const char* reason_phrase(int status) {
  return status == header_fields_too_large ? "Request Header Fields Too Large"
                                           : soup_status_get_phrase(static_cast<guint>(status));
}

} // namespace

// `gate` lets the static source callbacks reach the gate. Destroying an entry destroys both of its
// sources.
struct connection_gate::waiting {
  connection_gate* gate;
  g_object_ptr<GSocketConnection> connection;
  source_ptr readable;
  source_ptr deadline;
  std::size_t seen = 0; // bytes of the head that had arrived at the last look
};

connection_gate::connection_gate(judge_fn judge, admit_fn admit) : judge_(std::move(judge)), admit_(std::move(admit)) {}

// Order matters: the acceptor is stopped first so nothing else is queued. The gate is then nulled
// under the mutex, so an idle callback that is already scheduled finds nothing to do, and clearing
// `accepted` closes the descriptors nobody took.
connection_gate::~connection_gate() {
  if (acceptor_.joinable()) {
    const std::uint64_t one = 1;
    // Adding 1 makes the eventfd readable, which ends accept_loop at its next poll.
    if (::write(stop_.get(), &one, sizeof one) < 0) std::perror("loopback endpoint: stopping its acceptor");
    acceptor_.join();
  }
  {
    std::scoped_lock lock(handover_->mutex);
    handover_->gate = nullptr;
    handover_->accepted.clear();
  }
  // drop erases the entry from waiting_, so this loop shrinks the vector until it is empty.
  while (!waiting_.empty())
    drop(*waiting_.back());
  if (context_) g_main_context_unref(context_);
}

tl::expected<std::unique_ptr<connection_gate>, std::string> connection_gate::start(judge_fn judge, admit_fn admit) {
  // Plain new because the constructor is private to make_unique.
  std::unique_ptr<connection_gate> self(new connection_gate(std::move(judge), std::move(admit)));
  auto failure = [](const char* what) {
    return tl::unexpected(std::string("loopback endpoint: ") + what + ": " + std::strerror(errno));
  };
  self->listener_ = detail::unique_fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!self->listener_.valid()) return failure("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // sin_port is still 0 from the value-initialisation, so bind takes a free port chosen by the
  // kernel; getsockname then reads which port that is.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(self->listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return failure("bind");
  // Room for a flood of connections that the acceptor closes, so that the app's own are never
  // dropped by the kernel.
  if (::listen(self->listener_.get(), listen_backlog) != 0) return failure("listen");
  if (::getsockname(self->listener_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return failure("getsockname");
  self->port_ = ntohs(address.sin_port);
  self->stop_ = detail::unique_fd(::eventfd(0, EFD_CLOEXEC));
  if (!self->stop_.valid()) return failure("eventfd");
  // Every source of the gate is attached here, so the callbacks run on the thread that called
  // start.
  self->context_ = g_main_context_ref_thread_default();
  self->handover_->gate = self.get();
  // The raw pointer stays valid because the destructor joins this thread before any member goes
  // away.
  self->acceptor_ = std::thread([raw = self.get()] { raw->accept_loop(); });
  return self;
}

void connection_gate::accept_loop() {
  const uid_t user = ::geteuid();
  pollfd watched[] = {{.fd = listener_.get(), .events = POLLIN, .revents = 0},
                      {.fd = stop_.get(), .events = POLLIN, .revents = 0}};
  for (;;) {
    // With a timeout of -1 the poll blocks until a connection arrives or the stop is signalled. A
    // failure other than EINTR ends the thread.
    if (::poll(watched, 2, -1) < 0 && errno != EINTR) return;
    if (watched[1].revents != 0) return;
    std::vector<detail::unique_fd> own;
    // The listener is non-blocking, so this drains every queued connection and stops at EAGAIN.
    for (;;) {
      detail::unique_fd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (fd.valid()) {
        const auto owner = detail::tcp_peer_owner(fd.get());
        // A peer whose owner cannot be found is closed as well, since `fd` goes out of scope.
        if (owner && *owner == user) own.push_back(std::move(fd));
        continue; // another user's is closed here and now
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors: the queue waits a moment rather than spinning the thread.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      break;
    }
    if (own.empty()) continue;
    std::scoped_lock lock(handover_->mutex);
    for (auto& fd : own)
      handover_->accepted.push_back(std::move(fd));
    // A pending idle callback will swap out the whole vector, so these join it without a second
    // callback.
    if (handover_->due) continue;
    handover_->due = true;
    auto* idle = g_idle_source_new();
    g_source_set_priority(idle, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        idle,
        +[](gpointer data) -> gboolean {
          // The heap copy of the shared_ptr keeps handover alive even if the gate is destroyed
          // first; the destroy notify below frees the copy.
          auto& shared = **static_cast<std::shared_ptr<handover>*>(data);
          connection_gate* gate = nullptr;
          {
            std::scoped_lock taking(shared.mutex);
            shared.due = false;
            gate = shared.gate;
          }
          if (gate) gate->take_accepted();
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<handover>(handover_),
        [](gpointer data) { delete static_cast<std::shared_ptr<handover>*>(data); });
    // Attaching from this thread wakes the main context.
    g_source_attach(idle, context_);
    g_source_unref(idle);
  }
}

void connection_gate::take_accepted() {
  std::vector<detail::unique_fd> taken;
  {
    std::scoped_lock lock(handover_->mutex);
    // Swapped out so on_incoming runs without holding the mutex that the acceptor needs.
    taken.swap(handover_->accepted);
  }
  for (auto& fd : taken)
    on_incoming(std::move(fd));
}

void connection_gate::on_incoming(detail::unique_fd fd) {
  g_error_ptr error;
  auto socket = g_object_ptr<GSocket>::adopt(g_socket_new_from_fd(fd.get(), error.out()));
  // On failure the unique_fd still owns the descriptor and closes it.
  if (!socket) return;
  fd.release(); // the socket owns it now
  auto connection = g_object_ptr<GSocketConnection>::adopt(g_socket_connection_factory_create_connection(socket.get()));
  // The budget of connections without a head: the oldest makes room for the newcomer.
  if (waiting_.size() >= max_waiting) drop(*waiting_.front());

  auto entry = std::make_unique<waiting>();
  entry->gate = this;
  entry->connection = connection;
  entry->readable = source_ptr(g_socket_create_source(socket.get(), G_IO_IN, nullptr));
  g_source_set_callback(entry->readable.get(), G_SOURCE_FUNC(+[](GSocket*, GIOCondition, gpointer data) -> gboolean {
                          auto* w = static_cast<waiting*>(data);
                          return w->gate->read_head(*w) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
                        }),
                        entry.get(), nullptr);
  // The deadline counts from arrival and does not restart as bytes come in.
  entry->deadline = source_ptr(g_timeout_source_new_seconds(head_time_limit_seconds));
  g_source_set_callback(
      entry->deadline.get(),
      +[](gpointer data) -> gboolean {
        auto* w = static_cast<waiting*>(data);
        w->gate->drop(*w);
        return G_SOURCE_REMOVE;
      },
      entry.get(), nullptr);
  g_source_attach(entry->readable.get(), context_);
  g_source_attach(entry->deadline.get(), context_);
  waiting_.push_back(std::move(entry));
}

bool connection_gate::read_head(waiting& entry) {
  const int fd = descriptor(entry.connection.get());
  std::string buffer(max_head_size, '\0');
  const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_PEEK | MSG_DONTWAIT);
  // A wake with nothing readable; the source stays.
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  // Closed or failed, or ended before its head was whole.
  if (n <= 0 || static_cast<std::size_t>(n) == entry.seen) {
    drop(entry);
    return false;
  }
  const std::string_view received(buffer.data(), static_cast<std::size_t>(n));
  const auto end = detail::request_head_end(received);
  if (end == std::string_view::npos) {
    // Example: 700 bytes without an end are noted, and the next wake comes at 701.
    if (received.size() < max_head_size) {
      entry.seen = received.size();
      wake_beyond(fd, entry.seen);
      return true;
    }
    refuse(entry, header_fields_too_large);
    return false;
  }
  const auto head = detail::parse_request_head(received.substr(0, end));
  // A head that does not parse is refused with the status carried by its error; a judge result of
  // 0 lets it through.
  if (const int status = head ? judge_(*head) : head.error(); status != 0) {
    refuse(entry, status);
    return false;
  }
  // held_ counts admitted connections still alive; at 32 the head is refused with 503.
  if (*held_ >= max_connections) {
    refuse(entry, SOUP_STATUS_SERVICE_UNAVAILABLE);
    return false;
  }
  // A low-water mark of 1 restores the usual wake on any byte for the server's own reads.
  wake_beyond(fd, 0);
  // Copied before forget, which destroys the entry together with its reference.
  auto connection = entry.connection;
  forget(entry);
  ++*held_;
  // The weak reference fires when the connection is finalised; its own shared_ptr keeps the
  // counter alive after the gate is gone.
  g_object_weak_ref(
      G_OBJECT(connection.get()),
      [](gpointer data, GObject*) {
        auto* held = static_cast<std::shared_ptr<std::size_t>*>(data);
        --**held;
        delete held;
      },
      new std::shared_ptr<std::size_t>(held_));
  admit_(connection.get());
  // false tells the readable source it is finished; forget has already destroyed it.
  return false;
}

void connection_gate::refuse(waiting& entry, int status) {
  const int fd = descriptor(entry.connection.get());
  // Example: 503 gives "HTTP/1.1 503 Service Unavailable" with an empty body.
  const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
                             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  ::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  // Unread bytes at the close would reset the connection and could take the answer with them:
  // what has arrived (the head, a little of a body) is taken off first.
  std::string discarded(max_head_size, '\0');
  // Stops once no bytes are waiting, or after more than 64 KiB has been read.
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
  // Erasing the unique_ptr destroys the entry and its sources; `entry` must not be used
  // afterwards.
  std::erase_if(waiting_, [&](const auto& w) { return w.get() == &entry; });
}

} // namespace webview::gtk
