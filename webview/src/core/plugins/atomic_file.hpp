#pragma once
// Replacing a file so that no crash or power loss leaves it torn: the bytes
// go to a temporary file in the same folder, are flushed to the disk, and the
// temporary file is renamed over the target; the folder is flushed last.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

#include <tl/expected.hpp>

namespace webview::plugins {

// Writes `data` as the whole content of `target`. The folder must exist. An
// existing file keeps its permission bits. On failure the previous file is
// untouched and no temporary file is left.
tl::expected<void, std::string> write_atomically(const std::filesystem::path& target, std::span<const std::byte> data);

// Appends `data` to `target` (created when missing) and flushes it.
tl::expected<void, std::string> append_flushed(const std::filesystem::path& target, std::span<const std::byte> data);

// "<what> <path>: <the system's message for error>".
std::string system_error_text(std::string_view what, const std::string& path, int error);

} // namespace webview::plugins
