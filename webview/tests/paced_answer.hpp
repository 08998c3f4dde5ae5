#pragma once
// A chunked test answer that arrives at a set pace: `piece` bytes of `fill`
// every `interval`, `total` bytes in all (a drip, a slow link, a long download).

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

#include <httplib.h>

namespace webview::testing {

struct pace {
  std::size_t total;
  std::size_t piece;
  std::chrono::milliseconds interval;
  char fill;
};

inline httplib::Server::Handler paced_answer(pace p) {
  return [p](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [p](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= p.total) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(p.interval);
      const std::string piece(std::min(p.piece, p.total - offset), p.fill);
      return sink.write(piece.data(), piece.size());
    });
  };
}

} // namespace webview::testing
