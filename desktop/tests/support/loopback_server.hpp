#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests and benchmarks. It records every request as
// it arrived (method, target, headers in order with their original case, body) and answers
// what the handler says: any status and body, a hang until released, or a close without answer.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kavlor_test {

struct RecordedRequest {
  std::string method;
  std::string target; // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (case-insensitive), or empty.
  [[nodiscard]] std::string header(std::string_view name) const;
  // The headers in order without those the HTTP client adds of its own (Host, Accept, Content-Length).
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> own_headers() const;
};

struct Reply {
  enum class Action { answer, hang, close };
  int status = 204;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  Action action = Action::answer;

  static Reply json(int status, std::string body) {
    return {status, std::move(body), {{"Content-Type", "application/json"}}, Action::answer};
  }
  static Reply hang() { return {0, {}, {}, Action::hang}; }
  static Reply close() { return {0, {}, {}, Action::close}; }
};

class LoopbackServer {
public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  // Answers 204 with no body until a handler is set.
  LoopbackServer();
  explicit LoopbackServer(Handler handler);
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer();

  // "http://127.0.0.1:<port>"
  [[nodiscard]] std::string url() const;
  void set_handler(Handler handler);

  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  [[nodiscard]] std::size_t connections() const;
  // Waits until at least `count` requests have arrived; false when `timeout` passed first.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Ends every hanging reply (their connections close without an answer).
  void release_hanging();

private:
  void accept_loop();
  void serve(int fd);
  Reply handle(const RecordedRequest& request);

  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
  std::size_t connections_ = 0;
  std::size_t release_generation_ = 0;
  bool stopping_ = false;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

} // namespace kavlor_test
