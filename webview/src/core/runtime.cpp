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

task_pool& page_network_runtime() {
  static auto* pool = new task_pool(page_network_threads);
  return *pool;
}

bool stop_runtime(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  const auto left = [&] {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                    std::chrono::milliseconds(0));
  };
  // All stop first, so no queue starts anything while another is waited for.
  task_pool* pools[] = {&page_network_runtime(), &network_runtime(), &runtime()};
  for (auto* pool : pools)
    pool->stop();
  bool stopped = true;
  for (auto* pool : pools)
    stopped = pool->stop_within(left()) && stopped;
  return stopped;
}

} // namespace webview
