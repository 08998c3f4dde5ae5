// Stopping a task pool with a bounded wait: running tasks end, queued ones never start, and a
// task that does not end leaves the wait at its bound.
#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <atomic>
#include <future>

#include "webview/runtime.hpp"

namespace {

using namespace std::chrono_literals;

TEST(TaskPool, StopLetsRunningTasksEndAndStartsNoQueuedOne) {
  webview::task_pool pool(1);
  std::promise<void> running;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> finished{false};
  std::atomic<bool> queued_ran{false};
  asio::post(pool, [&, released] {
    running.set_value();
    released.wait();
    finished = true;
  });
  asio::post(pool, [&] { queued_ran = true; });
  running.get_future().wait();

  // The task is still running: the wait ends at its bound without it.
  EXPECT_FALSE(pool.stop_within(50ms));
  EXPECT_FALSE(finished);

  release.set_value();
  EXPECT_TRUE(pool.stop_within(60s));
  EXPECT_TRUE(finished);
  EXPECT_FALSE(queued_ran);
}

} // namespace
