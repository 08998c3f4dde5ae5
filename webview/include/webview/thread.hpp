#pragma once
// Runs one job on a thread of its own with a chosen stack size and waits for it.

#include <cstddef>
#include <functional>
#include <string>

#include <tl/expected.hpp>

namespace webview {

// Fails only when the thread cannot be created; the job's own result is its business.
tl::expected<void, std::string> run_on_thread(std::size_t stack_size, std::function<void()> job);

} // namespace webview
