#pragma once
// The asynchronous runtime: two process-wide pools of threads. Never runs GTK code.
//
// runtime()          file, database and other local work; its threads never wait on the network.
// network_runtime()  work that waits on a remote peer (HTTP requests, downloads). It has a fixed
//                    number of threads, so requests that hang fill only this pool: further network
//                    work queues behind them while local work keeps its own threads.
//
// Post with asio::post(network_runtime(), task), or make a strand on a pool for ordered work.

#include <chrono>
#include <cstddef>
#include <future>
#include <mutex>
#include <thread>

#include <asio/thread_pool.hpp>

namespace webview {

// An Asio thread pool that can be stopped with a bounded wait.
class task_pool : public asio::thread_pool {
public:
  explicit task_pool(std::size_t threads) : asio::thread_pool(threads) {}
  task_pool(const task_pool&) = delete;
  task_pool& operator=(const task_pool&) = delete;
  // Waits for the running tasks without a bound.
  ~task_pool();

  // Queued tasks that have not started never run; running ones go on to their end. Waits at most
  // `bound` for them; true when every thread has ended. May be called again to wait longer.
  bool stop_within(std::chrono::milliseconds bound);

private:
  std::mutex mutex_;
  std::thread joiner_;
  std::shared_future<void> joined_;
};

// Threads of network_runtime().
inline constexpr std::size_t network_threads = 16;

// The local pool (created on first use, lives until the process ends).
task_pool& runtime();

// The network pool (created on first use, lives until the process ends).
task_pool& network_runtime();

// Stops both pools within one `bound`, for an orderly exit; true when nothing runs any more.
bool stop_runtime(std::chrono::milliseconds bound);

} // namespace webview
