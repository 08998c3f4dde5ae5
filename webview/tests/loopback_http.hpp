#pragma once
// A loopback HTTP server for the plug-in tests, and answers several of them serve.

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

namespace plugins_test {

// Routes and settings go on `server` before `start()`; it serves on a free
// loopback port until `stop()` or its end.
class loopback_http {
public:
  loopback_http() = default;
  loopback_http(const loopback_http&) = delete;
  loopback_http& operator=(const loopback_http&) = delete;
  ~loopback_http() { stop(); }

  // Returns once the server accepts connections.
  void start() {
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    if (!thread_.joinable()) return;
    server.stop();
    thread_.join();
  }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  httplib::Server server;

private:
  std::thread thread_;
  int port_ = 0;
};

// Sends the head and half the body, then closes the connection.
inline void answer_half_then_close(const httplib::Request&, httplib::Response& res) {
  res.set_content_provider(1000, "application/octet-stream",
                           [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             if (offset > 0) return false;
                             const std::string half(500, 'x');
                             sink.write(half.data(), half.size());
                             return true;
                           });
}

// Five bytes every 20 ms for as long as the client reads.
inline void answer_slow_chunks(const httplib::Request&, httplib::Response& res) {
  res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return sink.write("chunk", 5);
  });
}

} // namespace plugins_test
