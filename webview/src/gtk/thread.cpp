/*
 * Runs a job on a new thread with a chosen stack size and blocks until it returns; failures to set
 * up or start the thread come back as strerror text.
 */
#include "webview/thread.hpp"

#include <cstring>

#include <pthread.h>

namespace webview {

tl::expected<void, std::string> run_on_thread(std::size_t stack_size, std::function<void()> job) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return tl::unexpected(std::string(std::strerror(rc)));
  pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread;
  // The thread deletes the job after running it; if creation fails it is deleted here instead.
  auto* heap = new std::function<void()>(std::move(job));
  const int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* fn = static_cast<std::function<void()>*>(data);
        (*fn)();
        delete fn;
        return nullptr;
      },
      heap);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete heap;
    return tl::unexpected(std::string(std::strerror(rc)));
  }
  pthread_join(thread, nullptr);
  return {};
}

} // namespace webview
