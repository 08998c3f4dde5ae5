#pragma once
// The door of a loopback HTTP server of this process. It listens on
// 127.0.0.1 with a large backlog; a thread of its own accepts, drains the
// queue at each wake and looks up the owner of each peer socket, closing at
// once any connection that is not this process's user's. Only the user's
// own connections reach the main thread. There a connection waits for its
// whole request head (at most `max_head_size` bytes, within
// `head_time_limit_seconds`), in a small budget of its own: when
// `max_waiting` connections wait, the oldest is closed for the newcomer. A
// head the judge admits passes to the server, before any byte of a body is
// read, while fewer than `max_connections` connections are there. The head
// is only peeked at: the server reads it again. A refused head gets an empty
// answer with the judge's status; a connection without a head is closed
// unanswered.

#include <gio/gio.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

#include "folder_fd.hpp"
#include "glib_ptr.hpp"
#include "request_head.hpp"

namespace webview::gtk {

class connection_gate {
public:
  static constexpr std::size_t max_connections = 32;
  static constexpr std::size_t max_waiting = 16;
  static constexpr int listen_backlog = 4096;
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
  // What the accepting thread hands to the main thread; outlives the gate while a hand-over is due.
  struct handover {
    std::mutex mutex;
    std::vector<detail::unique_fd> accepted; // the user's own, not yet taken
    bool due = false;                        // a hand-over is scheduled on the main context
    connection_gate* gate = nullptr;         // null once the gate is gone (main thread only)
  };
  connection_gate(judge_fn judge, admit_fn admit);
  void accept_loop();
  void take_accepted();
  void on_incoming(detail::unique_fd fd);
  bool read_head(waiting& entry); // false once the entry is gone
  void refuse(waiting& entry, int status);
  void drop(waiting& entry);   // closes the connection and forgets it
  void forget(waiting& entry); // ends the wait; the connection stays as it is

  judge_fn judge_;
  admit_fn admit_;
  detail::unique_fd listener_;
  detail::unique_fd stop_; // an eventfd: readable once the gate stops
  GMainContext* context_ = nullptr;
  std::shared_ptr<handover> handover_ = std::make_shared<handover>();
  std::thread acceptor_;
  int port_ = 0;
  // Connections passed to the server and not yet gone; shared with their finalizers, which may
  // run after the gate has gone.
  std::shared_ptr<std::size_t> held_ = std::make_shared<std::size_t>(0);
  std::vector<std::unique_ptr<waiting>> waiting_; // oldest first: connections whose head has not all arrived
};

} // namespace webview::gtk
