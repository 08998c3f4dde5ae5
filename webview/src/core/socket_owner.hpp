#pragma once
// Who holds the other end of a TCP connection on this machine. Linux gives no
// peer credentials for TCP (SO_PEERCRED is for Unix sockets), so the peer's
// socket is looked up in the kernel's socket table by the connection's
// address pair (NETLINK_SOCK_DIAG, as `ss` does) and its owner read there.

#include <sys/types.h>

#include <string>

#include <tl/expected.hpp>

namespace webview::detail {

// The user that owns the peer socket of `fd`, a connected IPv4 TCP socket whose peer is on this
// machine. The address pair names exactly one connection while `fd` is open, and the owner is
// the user that made the peer socket. A peer socket that no process holds any more (closed,
// lingering or waiting out its close) answers an error, as does a peer on another machine.
tl::expected<uid_t, std::string> tcp_peer_owner(int fd);

} // namespace webview::detail
