#pragma once
// The door of a loopback HTTP server of this process. It listens on
// 127.0.0.1 and lets a connection through to the server only when the peer
// socket belongs to this process's user, fewer than `max_connections`
// connections are held, and a whole request head (at most `max_head_size`
// bytes) arrives within `head_time_limit_seconds` and is admitted by the
// judge, all before any byte of a body is read. The head is only peeked at:
// the server reads it again. A refused head gets an empty answer with the
// judge's status; every other refusal closes the connection unanswered.
// Runs on the main thread's event loop.

#include <gio/gio.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "glib_ptr.hpp"
#include "request_head.hpp"
#include "signal.hpp"

namespace webview::gtk {

class connection_gate {
public:
  static constexpr std::size_t max_connections = 32;
  static constexpr std::size_t max_head_size = std::size_t{32} << 10;
  static constexpr unsigned head_time_limit_seconds = 5;

  // 0 admits the head; anything else is the HTTP status of the refusal.
  using judge_fn = std::function<int(const detail::request_head&)>;
  // Takes an admitted connection, its head still unread.
  using admit_fn = std::function<void(GSocketConnection*)>;

  static tl::expected<std::unique_ptr<connection_gate>, std::string> start(judge_fn judge, admit_fn admit);
  ~connection_gate();
  connection_gate(const connection_gate&) = delete;
  connection_gate& operator=(const connection_gate&) = delete;

  [[nodiscard]] int port() const { return port_; }

private:
  struct waiting;
  connection_gate(judge_fn judge, admit_fn admit);
  void on_incoming(GSocketConnection* connection);
  bool read_head(waiting& entry); // false once the entry is gone
  void refuse(waiting& entry, int status);
  void drop(waiting& entry);   // closes the connection and forgets it
  void forget(waiting& entry); // ends the wait; the connection stays as it is

  judge_fn judge_;
  admit_fn admit_;
  g_object_ptr<GSocketService> service_;
  std::unique_ptr<connections> signals_;
  int port_ = 0;
  // Connections accepted and not yet gone (through the gate or not); shared with their
  // finalizers, which may run after the gate has gone.
  std::shared_ptr<std::size_t> held_ = std::make_shared<std::size_t>(0);
  std::vector<std::unique_ptr<waiting>> waiting_; // connections whose head has not all arrived
};

} // namespace webview::gtk
