/*
 * Implements the typed getters: each looks its name up through find, checks the JSON kind, and on
 * a mismatch builds its text through invalid_arg, for example "invalid args `path` for command
 * `read`: expected a string, got a number". Required getters go through required, which turns a
 * missing or null value into "missing required argument", while optional getters answer an empty
 * optional instead. answer turns the final expected into a resolve or a reject of the reply.
 */
#include "command_support.hpp"

namespace webview::plugins::detail {

std::string invalid_arg(std::string_view command, std::string_view name, std::string_view problem) {
  std::string text = "invalid args `";
  text.append(name).append("` for command `").append(command).append("`: ").append(problem);
  return text;
}

std::string kind_of(const json& value) {
  switch (value.type()) {
  // All three number storages read "a number". Any other value type falls to the default.
  case json::value_t::null:
    return "null";
  case json::value_t::boolean:
    return "a boolean";
  case json::value_t::string:
    return "a string";
  case json::value_t::array:
    return "an array";
  case json::value_t::object:
    return "an object";
  case json::value_t::number_integer:
  case json::value_t::number_unsigned:
  case json::value_t::number_float:
    return "a number";
  default:
    return "an unsupported value";
  }
}

std::string arguments::error(std::string_view name, std::string_view problem) const {
  return invalid_arg(command_, name, problem);
}

const json* arguments::find(std::string_view name) const {
  // Arguments that are not an object (an array, say) have no members at all.
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(name);
  // Null counts as absent here, so every getter built on find treats {"x": null} as having no x.
  if (it == args_.end() || it->is_null()) return nullptr;
  return &*it;
}

result<const json*> arguments::required(std::string_view name) const {
  if (const json* v = find(name)) return v;
  return tl::unexpected(error(name, "missing required argument"));
}

result<std::string> arguments::string(std::string_view name) const {
  auto v = required(name);
  if (!v) return tl::unexpected(v.error());
  if (!(*v)->is_string()) return tl::unexpected(error(name, "expected a string, got " + kind_of(**v)));
  return (*v)->get<std::string>();
}

result<std::optional<std::string>> arguments::optional_string(std::string_view name) const {
  const json* v = find(name);
  if (!v) return std::optional<std::string>{};
  if (!v->is_string()) return tl::unexpected(error(name, "expected a string, got " + kind_of(*v)));
  return std::optional<std::string>(v->get<std::string>());
}

result<std::string> arguments::path(std::string_view name) const {
  // The string check runs first, so a number gets the kind error and only a string reaches the NUL
  // and empty checks.
  return string(name).and_then([&](std::string p) { return checked_path_text(std::move(p), command_, name); });
}

result<std::uint64_t> arguments::unsigned_integer(std::string_view name) const {
  auto v = required(name);
  if (!v) return tl::unexpected(v.error());
  // Both storages of a non-negative integer pass. A signed or an unsigned 5 gives 5, while a
  // signed -1 is refused, and so is a float such as 5.0.
  if (!(*v)->is_number_unsigned() && !((*v)->is_number_integer() && (*v)->get<std::int64_t>() >= 0))
    return tl::unexpected(error(name, "expected a non-negative integer, got " + kind_of(**v)));
  return (*v)->get<std::uint64_t>();
}

result<std::optional<std::uint64_t>> arguments::optional_unsigned(std::string_view name) const {
  // Only absence or null gives an empty optional. A present value must pass every check of
  // unsigned_integer, so {"n": "3"} is an error rather than absent.
  if (!find(name)) return std::optional<std::uint64_t>{};
  return unsigned_integer(name).map([](std::uint64_t n) { return std::optional<std::uint64_t>(n); });
}

result<std::int64_t> arguments::integer(std::string_view name) const {
  auto v = required(name);
  if (!v) return tl::unexpected(v.error());
  // is_number_integer is also true for the unsigned storage, so unsigned values pass here too.
  if (!(*v)->is_number_integer()) return tl::unexpected(error(name, "expected an integer, got " + kind_of(**v)));
  return (*v)->get<std::int64_t>();
}

result<std::optional<bool>> arguments::optional_bool(std::string_view name) const {
  const json* v = find(name);
  if (!v) return std::optional<bool>{};
  if (!v->is_boolean()) return tl::unexpected(error(name, "expected a boolean, got " + kind_of(*v)));
  return std::optional<bool>(v->get<bool>());
}

result<arguments> arguments::optional_object(std::string_view name) const {
  // The static empty object outlives every call, so the arguments returned for an absent member
  // can keep a reference to it. A found object is referenced as well, so the caller's JSON must
  // outlive the result.
  static const json empty = json::object();
  const json* v = find(name);
  if (!v) return arguments(command_, empty);
  if (!v->is_object()) return tl::unexpected(error(name, "expected an object, got " + kind_of(*v)));
  return arguments(command_, *v);
}

result<std::string> checked_path_text(std::string path, std::string_view command, std::string_view name) {
  // The NUL check runs before the empty check. Either failure names the command and the argument,
  // as the getters' texts do.
  if (path.find('\0') != std::string::npos)
    return tl::unexpected(invalid_arg(command, name, "the path contains a NUL character"));
  if (path.empty()) return tl::unexpected(invalid_arg(command, name, "the path is empty"));
  return path;
}

void answer(reply& out, result<json> value) {
  if (value)
    out.resolve(std::move(*value));
  else
    out.reject(json(std::move(value.error())));
}

} // namespace webview::plugins::detail
