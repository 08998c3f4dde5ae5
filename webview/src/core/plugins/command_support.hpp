#pragma once
// Shared by the plug-ins: typed access to a call's JSON arguments with error
// texts that name the argument, and running a handler body off the main
// thread with every outcome turned into an answer.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <asio/post.hpp>
#include <tl/expected.hpp>

#include "webview/invocation.hpp"
#include "webview/result.hpp"
#include "webview/runtime.hpp"

namespace webview::plugins::detail {

using webview::result;

// "invalid args `name` for command `command`: problem"
std::string invalid_arg(std::string_view command, std::string_view name, std::string_view problem);

// A JSON value's kind as the error texts name it ("a string", "null", ...).
std::string kind_of(const json& value);

// Arguments of one call, read by name. Required getters fail on a missing
// key or a value of another kind; optional getters treat null as absent.
class arguments {
public:
  arguments(std::string_view command, const json& args) : command_(command), args_(args) {}

  [[nodiscard]] result<std::string> string(std::string_view name) const;
  [[nodiscard]] result<std::optional<std::string>> optional_string(std::string_view name) const;
  // A path: a string without NUL characters.
  [[nodiscard]] result<std::string> path(std::string_view name) const;
  [[nodiscard]] result<std::uint64_t> unsigned_integer(std::string_view name) const;
  [[nodiscard]] result<std::optional<std::uint64_t>> optional_unsigned(std::string_view name) const;
  [[nodiscard]] result<std::int64_t> integer(std::string_view name) const;
  [[nodiscard]] result<std::optional<bool>> optional_bool(std::string_view name) const;
  // An object member (e.g. "options"); absent or null answers an empty object.
  [[nodiscard]] result<arguments> optional_object(std::string_view name) const;
  [[nodiscard]] result<const json*> required(std::string_view name) const;
  [[nodiscard]] const json* find(std::string_view name) const;

  [[nodiscard]] std::string error(std::string_view name, std::string_view problem) const;
  [[nodiscard]] std::string_view command() const { return command_; }

private:
  std::string command_;
  const json& args_;
};

// A path argument must not carry a NUL character: the OS would cut it there.
result<std::string> checked_path_text(std::string path, std::string_view command, std::string_view name);

// Answers the call with the value or the error text.
void answer(reply& out, result<json> value);

// Runs `body(call)` on `pool` (the local runtime unless the body waits on the
// network). An exception thrown inside becomes the call's error answer; it
// never leaves the worker thread.
template <class Body> void run_async(invocation call, Body body, task_pool& pool = runtime()) {
  asio::post(pool, [call = std::move(call), body = std::move(body)]() mutable {
    try {
      body(call);
    } catch (const std::exception& e) {
      call.reply.reject(json(std::string(e.what())));
    } catch (...) {
      call.reply.reject(json("unexpected failure"));
    }
  });
}

} // namespace webview::plugins::detail
