#pragma once
// The asynchronous runtime: a process-wide Asio thread pool on which command
// tasks and background workers run. Never runs GTK code.

#include <asio/thread_pool.hpp>

namespace webview {

// The shared pool (created on first use, lives until the process ends).
asio::thread_pool& runtime();

}  // namespace webview
