#include "loopback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>

namespace kavlor_test {
namespace {

// Characters are compared through unsigned char because std::tolower is undefined for negative
// char values.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// This is only the reason phrase. Any unlisted status still goes out with its own number, followed
// by the generic "Status".
const char* reason(int status) {
  switch (status) {
  case 200:
    return "OK";
  case 201:
    return "Created";
  case 204:
    return "No Content";
  case 400:
    return "Bad Request";
  case 401:
    return "Unauthorized";
  case 404:
    return "Not Found";
  case 409:
    return "Conflict";
  case 500:
    return "Internal Server Error";
  default:
    return "Status";
  }
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE. A partial send
    // loops on the remaining bytes.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

} // namespace

std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_case(key, name)) return value;
  }
  return {};
}

std::vector<std::pair<std::string, std::string>> RecordedRequest::own_headers() const {
  std::vector<std::pair<std::string, std::string>> own;
  for (const auto& header : headers) {
    if (!equals_ignoring_case(header.first, "Host") && !equals_ignoring_case(header.first, "Accept") &&
        !equals_ignoring_case(header.first, "Content-Length")) {
      own.push_back(header);
    }
  }
  return own;
}

LoopbackServer::LoopbackServer() : LoopbackServer([](const RecordedRequest&) { return Reply{}; }) {}

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, and getsockname below reads the chosen one into
  // `address`.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
    // The acceptor thread has not started at this point, so throwing leaves no thread to join.
    throw std::runtime_error("loopback server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  {
    std::scoped_lock lock(mutex_);
    stopping_ = true;
    // Shutting down each socket makes a serving thread blocked in recv return, so it can finish.
    for (int fd : open_fds_)
      ::shutdown(fd, SHUT_RDWR);
  }
  // This wakes serving threads waiting on a hang, which see `stopping_`. The pipe write that
  // follows wakes the acceptor's poll.
  changed_.notify_all();
  (void)!::write(wake_pipe_[1], "x", 1);
  // The acceptor is joined first because it appends to `threads_`. Once it has stopped, the vector
  // no longer grows while being iterated.
  acceptor_.join();
  for (auto& thread : threads_)
    thread.join();
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

std::string LoopbackServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void LoopbackServer::set_handler(Handler handler) {
  std::scoped_lock lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::scoped_lock lock(mutex_);
  return requests_;
}

std::size_t LoopbackServer::connections() const {
  std::scoped_lock lock(mutex_);
  return connections_;
}

bool LoopbackServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate is re-checked after every notify from handle, and also guards against spurious
  // wake-ups.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void LoopbackServer::release_hanging() {
  {
    std::scoped_lock lock(mutex_);
    // A generation counter rather than a flag: each hanging reply remembers the value it saw and
    // leaves once it changes. This call therefore releases only the hangs present now, and a later
    // hang waits again.
    ++release_generation_;
  }
  changed_.notify_all();
}

void LoopbackServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    // A failed poll, such as one interrupted by a signal, is simply retried.
    if (::poll(fds, 2, -1) < 0) continue;
    // Any event on the wake pipe ends the loop, even if a connection is also pending.
    if (fds[1].revents) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // TCP_NODELAY makes small replies go out at once instead of waiting to be coalesced.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::scoped_lock lock(mutex_);
    // This is checked under the lock. A connection accepted after shutdown began would miss the
    // destructor's shutdown pass, so it is closed instead of served.
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++connections_;
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

Reply LoopbackServer::handle(const RecordedRequest& request) {
  Handler handler;
  {
    std::scoped_lock lock(mutex_);
    // The request is recorded before the handler runs, so a handler that hangs or blocks still
    // shows up in requests() and wakes wait_for_requests.
    requests_.push_back(request);
    // The handler is copied under the lock and called outside it. A handler can therefore call
    // set_handler or requests() without deadlocking, and set_handler never swaps a handler while
    // it runs.
    handler = handler_;
  }
  changed_.notify_all();
  return handler(request);
}

namespace {

// Reads one request from `fd`, keeping what follows it in `buffer`; none when the peer closed.
std::optional<RecordedRequest> read_request(int fd, std::string& buffer) {
  char chunk[16384];
  const auto read_more = [&] {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  };
  std::size_t head_end;
  // This reads until the blank line ending the head. Bytes past it stay in `buffer` for the body
  // or the next request.
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more()) return std::nullopt;
  }
  RecordedRequest request;
  const std::string head = buffer.substr(0, head_end);
  // The +4 skips the CR LF CR LF that ends the head.
  buffer.erase(0, head_end + 4);
  const std::size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  const auto space1 = first.find(' ');
  // rfind finds the space before the version. For example, "PATCH /rest/v1/cases?id=eq.A HTTP/1.1"
  // gives method "PATCH" and target "/rest/v1/cases?id=eq.A".
  const auto space2 = first.rfind(' ');
  request.method = first.substr(0, space1);
  request.target = first.substr(space1 + 1, space2 - space1 - 1);
  // Parsing starts after the request line. A head made of that line alone yields no headers.
  for (std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2; pos < head.size();) {
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(pos, end - pos);
    const auto colon = line.find(':');
    // A line without a colon keeps the whole line as the name and gets an empty value.
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    // Only leading spaces are stripped, so trailing spaces remain part of the recorded value.
    value.erase(0, value.find_first_not_of(' '));
    request.headers.emplace_back(line.substr(0, colon), value);
    pos = end + 2;
  }
  const std::string length_text = request.header("Content-Length");
  // Without Content-Length the body is taken as empty, and any following bytes are treated as the
  // next request.
  const std::size_t length = length_text.empty() ? 0 : std::stoul(length_text);
  while (buffer.size() < length) {
    if (!read_more()) return std::nullopt;
  }
  request.body = buffer.substr(0, length);
  // Leftover bytes stay in `buffer`, so a second request already received on the same connection
  // is parsed next.
  buffer.erase(0, length);
  return request;
}

} // namespace

void LoopbackServer::serve(int fd) {
  std::string buffer;
  while (auto request = read_request(fd, buffer)) {
    const Reply reply = handle(*request);
    if (reply.action == Reply::Action::hang) {
      std::unique_lock lock(mutex_);
      // The generation is read under the same lock as the wait, so only a release_hanging after
      // this point ends it.
      const std::size_t generation = release_generation_;
      changed_.wait(lock, [&] { return stopping_ || release_generation_ != generation; });
      // After a hang the connection closes without any answer.
      break;
    }
    if (reply.action == Reply::Action::close) break;
    std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers)
      response += name + ": " + value + "\r\n";
    // Content-Length is always computed from the body, so handlers never set it. Reply headers are
    // written in their given order before it.
    response += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
    if (!send_all(fd, response)) break;
  }
  std::scoped_lock lock(mutex_);
  // The descriptor is removed under the lock before closing, so the destructor never shuts down a
  // descriptor number the system may have reused.
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
}

} // namespace kavlor_test
