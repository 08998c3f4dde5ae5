#pragma once
// Decoding of a command's parameters from an invocation, in the order the caller asks for
// them. The first failure is kept; every later request answers an empty value, so a command
// decodes its parameters in sequence and checks failed() once before its body runs.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/backend.hpp"
#include "db.hpp"
#include "state.hpp"
#include "webview/invocation.hpp"

namespace kavlor_desktop_lib::commands {

class ArgumentDecoder {
public:
  explicit ArgumentDecoder(const webview::invocation& call) : call_(call) {}

  // Injected values ("state", "db", "backend", "appHandle"); never read from the arguments.
  std::shared_ptr<state::AppState> state();
  std::shared_ptr<db::CaseDatabase> db();
  // The backend the application was started with.
  std::shared_ptr<const BackendEndpoint> backend();
  const webview::app_handle* app_handle() { return call_.app.get(); }

  // A JSON string member under `key`, taken as is.
  std::string text(std::string_view key);
  // Any JSON member under `key`, null included; it must be present.
  nlohmann::json any(std::string_view key);

  [[nodiscard]] bool failed() const { return !error_.empty(); }
  [[nodiscard]] const std::string& error() const { return error_; }

private:
  template <class T> std::shared_ptr<T> managed(std::string_view name);
  const nlohmann::json* member(std::string_view key);
  void fail(std::string_view key, const std::string& inner);

  const webview::invocation& call_;
  std::string error_;
};

// The decoding texts.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view inner);
// What a JSON reader says of a value that is not the string it expected.
std::string not_a_string_text(const nlohmann::json& value);

} // namespace kavlor_desktop_lib::commands
