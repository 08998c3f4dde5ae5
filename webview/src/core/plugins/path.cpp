/*
 * Registers the "path" plug-in, whose commands all answer at once with a string or a flag computed
 * by path_text. Each handler reads its arguments through detail::arguments, and any argument error
 * short-circuits the tl::expected chain and becomes the rejection. Only resolve_directory uses the
 * command context, for its base directories; resolve also reads the process's working directory on
 * every call.
 */
#include "webview/plugins/path.hpp"

#include <filesystem>
#include <system_error>

#include "base_directory.hpp"
#include "command_support.hpp"
#include "path_text.hpp"

namespace webview::plugins {

namespace {

using detail::arguments;
using detail::result;

// Reads `name` as an array of strings. A missing value, a non-array, a non-string item or a string
// with an embedded NUL is refused, and the error names the kind found. An empty array gives an
// empty list.
result<std::vector<std::string>> path_list(const arguments& args, std::string_view name) {
  auto value = args.required(name);
  if (!value) return tl::unexpected(value.error());
  if (!(*value)->is_array())
    return tl::unexpected(args.error(name, "expected an array of strings, got " + detail::kind_of(**value)));
  std::vector<std::string> out;
  for (const json& item : **value) {
    if (!item.is_string())
      return tl::unexpected(args.error(name, "expected an array of strings, found " + detail::kind_of(item)));
    auto text = item.get<std::string>();
    // A path with an embedded NUL is refused here, so no such text reaches path_text.
    if (text.find('\0') != std::string::npos)
      return tl::unexpected(args.error(name, "a path contains a NUL character"));
    out.push_back(std::move(text));
  }
  return out;
}

// Falls back to "/" when current_path reports an error, so resolve always has an absolute base to
// start from.
std::string current_directory() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string("/") : cwd.string();
}

// A handler of a pure computation on the arguments, answered at once.
template <class Compute> plugin_handler sync(std::string command, Compute compute) {
  // Both the command name and compute are captured. compute's result, value or error, goes
  // straight to detail::answer.
  return [command = std::move(command), compute](invocation call, const command_context& context) {
    const arguments args(command, call.args);
    detail::answer(call.reply, compute(args, context));
  };
}

// Runs `f` on the "path" argument. When that argument is missing or invalid, `f` is never called
// and the argument's error is the result.
result<json> with_path(const arguments& args, auto f) {
  return args.path("path").and_then([&](const std::string& p) -> result<json> { return f(p); });
}

} // namespace

plugin path() {
  plugin p{.name = "path", .commands = {}};
  p.commands["resolve_directory"] =
      sync("resolve_directory", [](const arguments& args, const command_context& context) -> result<json> {
        auto name = args.string("directory");
        if (!name) return tl::unexpected(name.error());
        // Whatever makes resolve_base_directory fail, its error text becomes the rejection.
        auto dir = resolve_base_directory(*name, context.dirs);
        if (!dir) return tl::unexpected(dir.error());
        auto sub = args.optional_string("path");
        if (!sub) return tl::unexpected(sub.error());
        // When "path" is given, it is joined onto the directory and normalised, e.g. "/home/u" and
        // "a/../b" give "/home/u/b". Without it, the directory is answered as it is.
        return json(sub->has_value() ? path_text::join({*dir, **sub}) : *dir);
      });
  p.commands["join"] = sync("join", [](const arguments& args, const command_context&) -> result<json> {
    return path_list(args, "paths").map([](const auto& paths) { return json(path_text::join(paths)); });
  });
  p.commands["resolve"] = sync("resolve", [](const arguments& args, const command_context&) -> result<json> {
    return path_list(args, "paths").map([](const auto& paths) {
      // The working directory is read on each call, so a later change of directory changes what
      // relative segments resolve against.
      return json(path_text::resolve(paths, current_directory()));
    });
  });
  p.commands["normalize"] = sync("normalize", [](const arguments& args, const command_context&) {
    return with_path(args, [](const std::string& s) -> result<json> { return path_text::normalize(s); });
  });
  p.commands["dirname"] = sync("dirname", [](const arguments& args, const command_context&) {
    return with_path(args, [](const std::string& s) -> result<json> { return path_text::dirname(s); });
  });
  p.commands["basename"] = sync("basename", [](const arguments& args, const command_context&) {
    // Captures args by reference; this is sound because the lambda runs inside with_path while
    // args is still alive.
    return with_path(args, [&](const std::string& s) -> result<json> {
      auto ext = args.optional_string("ext");
      if (!ext) return tl::unexpected(ext.error());
      auto name = path_text::basename(s, ext->value_or(""));
      // basename answers none only for an empty path or "/" once trailing slashes are stripped,
      // and that case becomes this rejection.
      if (!name) return tl::unexpected("path has no file name: " + s);
      return *name;
    });
  });
  p.commands["extname"] = sync("extname", [](const arguments& args, const command_context&) {
    return with_path(args, [](const std::string& s) -> result<json> {
      auto ext = path_text::extname(s);
      // ".bashrc", "a." and ".." have no extension and are refused; "a.tar.gz" gives "gz".
      if (!ext) return tl::unexpected("path has no extension: " + s);
      return *ext;
    });
  });
  p.commands["is_absolute"] = sync("is_absolute", [](const arguments& args, const command_context&) {
    return with_path(args, [](const std::string& s) -> result<json> { return path_text::is_absolute(s); });
  });
  return p;
}

} // namespace webview::plugins
