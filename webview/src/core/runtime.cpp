#include "webview/runtime.hpp"

#include <algorithm>
#include <thread>

namespace webview {

asio::thread_pool& runtime() {
  // Leaked on purpose: tasks may still run while static destructors do.
  static auto* pool = new asio::thread_pool(std::max(4U, std::thread::hardware_concurrency()));
  return *pool;
}

}  // namespace webview
