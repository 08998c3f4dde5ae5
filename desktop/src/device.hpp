#pragma once
// This computer's device identity: "device_id.txt" (a random UUID made once) and
// "device_name.txt" (the name the user registered it under), in a directory the caller gives.

#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace kavlor_desktop_lib::device {

// The saved device id, made and saved first when the file is missing or holds only white space.
// The file is replaced atomically, and concurrent callers in this process all get the id that
// ends up in the file. Errors are the file system's texts ("<message> (os error <n>)").
tl::expected<std::string, std::string> get_or_create_device_id(const std::string& directory);

// Writes `name` exactly as given (no trimming, no line end) as "device_name.txt".
tl::expected<void, std::string> save_device_name(const std::string& directory, const std::string& name);

// The saved name trimmed of white space; none when missing, unreadable, not UTF-8 or blank.
std::optional<std::string> load_device_name(const std::string& directory);

// "<host name> (macOS)" from the output of the "hostname" command; "Unknown" stands for the
// host name when the command cannot run or prints something that is not UTF-8.
std::string get_device_name_suggestion();

} // namespace kavlor_desktop_lib::device
