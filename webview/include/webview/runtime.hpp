#pragma once
// The asynchronous runtime: three process-wide pools of threads. Never runs GTK code.
//
// runtime()               file, database and other local work; its threads never wait on the network.
// network_runtime()       the host's own work that waits on a remote peer (the application's backend
//                         requests and background work).
// page_network_runtime()  transfers that a page started (its HTTP requests, downloads, updates).
//
// Each pool has a fixed number of threads, so work that hangs fills only its own pool: further work
// of that kind queues behind it while the other pools keep their threads. A page's transfers in
// particular never take the threads that the host's own requests need.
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

// Threads of page_network_runtime(): more than a backup keeps in flight at once (four media
// workers, each signing and then downloading).
inline constexpr std::size_t page_network_threads = 8;

// The local pool (created on first use, lives until the process ends).
task_pool& runtime();

// The network pool (created on first use, lives until the process ends).
task_pool& network_runtime();

// The pool of page transfers (created on first use, lives until the process ends).
task_pool& page_network_runtime();

// Stops every pool within one `bound`, for an orderly exit; true when nothing runs any more.
bool stop_runtime(std::chrono::milliseconds bound);

} // namespace webview
