#include "webview/runtime.hpp"

#include <algorithm>
#include <memory>

namespace webview {

task_pool::~task_pool() {
  if (joiner_.joinable()) joiner_.join();
}

bool task_pool::stop_within(std::chrono::milliseconds bound) {
  stop();
  std::shared_future<void> joined;
  {
    std::scoped_lock lock(mutex_);
    if (!joiner_.joinable()) {
      // join() itself has no bound, so it runs on a thread of its own.
      auto done = std::make_shared<std::promise<void>>();
      joined_ = done->get_future().share();
      joiner_ = std::thread([this, done] {
        join();
        done->set_value();
      });
    }
    joined = joined_;
  }
  return joined.wait_for(bound) == std::future_status::ready;
}

task_pool& runtime() {
  // Leaked on purpose: tasks may still run while static destructors do.
  static auto* pool = new task_pool(std::max(4U, std::thread::hardware_concurrency()));
  return *pool;
}

task_pool& network_runtime() {
  static auto* pool = new task_pool(network_threads);
  return *pool;
}

bool stop_runtime(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // Both stop first, so neither queue starts anything while the other is waited for.
  runtime().stop();
  network_runtime().stop();
  const bool network = network_runtime().stop_within(bound);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const bool local = runtime().stop_within(std::max(left, std::chrono::milliseconds(0)));
  return network && local;
}

} // namespace webview
