/*
 * Finds the local user that owns the other end of a connected IPv4 TCP socket. address_pair reads
 * both endpoints of `fd`. tcp_peer_owner then sends one NETLINK_SOCK_DIAG request that names the
 * peer socket by those endpoints swapped, reads the single reply already queued, and returns the
 * uid from the matching record. Every failure becomes an error string built by failure, which
 * names the step that failed and gives the errno text.
 */
#include "socket_owner.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "folder_fd.hpp"

namespace webview::detail {
namespace {

tl::unexpected<std::string> failure(const char* what, int error) {
  return tl::unexpected(std::string("the peer's owner: ") + what + ": " + std::strerror(error));
}

// Both endpoints must be AF_INET; an IPv6 or Unix socket is refused with EAFNOSUPPORT, as the
// request below is an AF_INET lookup filling only the first word of each address.
tl::expected<std::pair<sockaddr_in, sockaddr_in>, std::string> address_pair(int fd) {
  sockaddr_in local{};
  sockaddr_in peer{};
  socklen_t size = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return failure("getsockname", errno);
  size = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return failure("getpeername", errno);
  if (local.sin_family != AF_INET || peer.sin_family != AF_INET) return failure("address", EAFNOSUPPORT);
  return std::pair{local, peer};
}

} // namespace

tl::expected<uid_t, std::string> tcp_peer_owner(int fd) {
  const auto pair = address_pair(fd);
  if (!pair) return tl::unexpected(pair.error());
  const auto& [local, peer] = *pair;

  // One exact lookup (no dump) of the socket whose own address is the peer's.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST;
  query.request.sdiag_family = AF_INET;
  query.request.sdiag_protocol = IPPROTO_TCP;
  // Every TCP state is asked for; the inode check below turns away sockets that no file refers to.
  query.request.idiag_states = ~0U;
  query.request.id.idiag_sport = peer.sin_port;
  query.request.id.idiag_dport = local.sin_port;
  query.request.id.idiag_src[0] = peer.sin_addr.s_addr;
  query.request.id.idiag_dst[0] = local.sin_addr.s_addr;
  query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  unique_fd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diag.valid()) return failure("netlink socket", errno);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.get(), &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return failure("netlink query", errno);
  // The kernel answers within the send; the reply is waiting already.
  alignas(nlmsghdr) char reply[8192];
  ssize_t size = ::recv(diag.get(), reply, sizeof reply, MSG_DONTWAIT);
  if (size < 0) return failure("netlink reply", errno);
  for (auto* message = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(message, size);
       message = NLMSG_NEXT(message, size)) {
    if (message->nlmsg_type == NLMSG_ERROR) {
      // An error message whose code is 0 is a plain acknowledgement; it is read here as no such
      // socket.
      const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(message))->error;
      return failure("lookup", error == 0 ? ENOENT : error);
    }
    if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
    const bool same_socket = found->id.idiag_sport == peer.sin_port && found->id.idiag_dport == local.sin_port &&
                             found->id.idiag_src[0] == peer.sin_addr.s_addr &&
                             found->id.idiag_dst[0] == local.sin_addr.s_addr;
    // A socket no file refers to (closed or waiting out its close) has no inode; its owner is
    // not reported (it reads as 0, root).
    if (!same_socket || found->idiag_inode == 0) return failure("lookup", ENOTCONN);
    return static_cast<uid_t>(found->idiag_uid);
  }
  return failure("lookup", ENOENT);
}

} // namespace webview::detail
