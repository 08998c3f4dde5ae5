/*
 * Builds the error texts for command arguments and implements ArgumentDecoder, which reads managed
 * state and JSON argument members for one invocation. Each reader returns null or an empty value
 * as soon as failed() holds, so a handler can read all of its arguments in a row and check once at
 * the end. Only the first error is then recorded.
 */
#include "commands/arguments.hpp"

#include "text.hpp"

namespace kavlor_desktop_lib::commands {
namespace {

std::string not_managed_text(std::string_view name, std::string_view command) {
  return "state not managed for field `" + std::string(name) + "` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command";
}

} // namespace

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view inner) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(inner);
}

// Names the JSON type in the message, e.g. 5 gives "invalid type: integer `5`, expected a string".
// Signed and unsigned numbers both read as integer, and every type not listed falls to "value".
std::string not_a_string_text(const nlohmann::json& value) {
  std::string found;
  switch (value.type()) {
  case nlohmann::json::value_t::null:
    found = "null";
    break;
  case nlohmann::json::value_t::boolean:
    found = "boolean `" + value.dump() + "`";
    break;
  case nlohmann::json::value_t::number_integer:
  case nlohmann::json::value_t::number_unsigned:
    found = "integer `" + value.dump() + "`";
    break;
  case nlohmann::json::value_t::number_float:
    found = "floating point `" + value.dump() + "`";
    break;
  case nlohmann::json::value_t::array:
    found = "sequence";
    break;
  case nlohmann::json::value_t::object:
    found = "map";
    break;
  default:
    found = "value";
    break;
  }
  return "invalid type: " + found + ", expected a string";
}

// Returns null without recording anything when a failure is already stored. A call with no state
// container counts as not managed, just like a missing name.
template <class T> std::shared_ptr<T> ArgumentDecoder::managed(std::string_view name) {
  if (failed()) return nullptr;
  auto value = call_.state ? call_.state->get<T>(name) : nullptr;
  if (!value) error_ = not_managed_text(name, call_.command);
  return value;
}

std::shared_ptr<state::AppState> ArgumentDecoder::state() {
  return managed<state::AppState>("state");
}

std::shared_ptr<db::CaseDatabase> ArgumentDecoder::db() {
  return managed<db::CaseDatabase>("db");
}

std::shared_ptr<const BackendEndpoint> ArgumentDecoder::backend() {
  return managed<const BackendEndpoint>("backend");
}

// A call with a byte body fails for every key, even if args holds it. Arguments that are not an
// object fail as a missing key.
const nlohmann::json* ArgumentDecoder::member(std::string_view key) {
  if (failed()) return nullptr;
  if (call_.body) {
    fail(key, "command " + call_.command + " expected a value for key " + std::string(key) +
                  " but the IPC call used a bytes payload");
    return nullptr;
  }
  if (call_.args.is_object()) {
    if (auto it = call_.args.find(key); it != call_.args.end()) return &*it;
  }
  fail(key, "command " + call_.command + " missing required key " + std::string(key));
  return nullptr;
}

std::string ArgumentDecoder::text(std::string_view key) {
  const auto* value = member(key);
  if (!value) return {};
  if (!value->is_string()) {
    fail(key, not_a_string_text(*value));
    return {};
  }
  return value->get<std::string>();
}

// A failure gives a JSON null, which looks the same as a member that is null, so callers must
// check failed().
nlohmann::json ArgumentDecoder::any(std::string_view key) {
  const auto* value = member(key);
  return value ? *value : nlohmann::json();
}

void ArgumentDecoder::fail(std::string_view key, const std::string& inner) {
  // The whole message, including the caller-supplied command name, passes through to_valid_utf8
  // before it is stored.
  error_ = text::to_valid_utf8(invalid_args_text(key, call_.command, inner));
}

} // namespace kavlor_desktop_lib::commands
