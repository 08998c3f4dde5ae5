#pragma once
// Lexical POSIX path operations on text (no file system access), with the
// semantics of Node's path.posix: "." and ".." folded, repeated "/" merged.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webview::plugins::path_text {

bool is_absolute(std::string_view path);
// Folds "." and "..", merges "/"; keeps one trailing "/"; "" gives ".".
std::string normalize(std::string_view path);
// Joins the non-empty segments with "/" and normalises; no segment resets.
std::string join(const std::vector<std::string>& segments);
// Like joining from `cwd`, but an absolute segment starts over; no trailing "/".
std::string resolve(const std::vector<std::string>& segments, std::string_view cwd);
std::string dirname(std::string_view path);
// The last segment; none for "/" or an empty path. `suffix`, when it ends the
// name and is not all of it, is removed.
std::optional<std::string> basename(std::string_view path, std::string_view suffix = {});
// The extension without its dot; none when the name has no dot after its first character.
std::optional<std::string> extname(std::string_view path);

} // namespace webview::plugins::path_text
