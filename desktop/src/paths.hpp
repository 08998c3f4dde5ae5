#pragma once
// Where the application keeps its local files ("kavlor.db", "device_id.txt", "device_name.txt").

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace webview {
struct app_handle;
}

namespace kavlor_desktop_lib::paths {

inline constexpr std::string_view app_identifier = "com.veltrin.kavlor-desktop";

// The per-user local data directory of the application, from the environment:
// $XDG_DATA_HOME/<identifier> when XDG_DATA_HOME is absolute, else ~/.local/share/<identifier>.
// "unknown path" when no home directory can be determined.
tl::expected<std::string, std::string> local_data_dir(std::string_view identifier = app_identifier);

// The directory as the web-view layer resolved it for `app`; "unknown path" when it has none.
tl::expected<std::string, std::string> local_data_dir(const webview::app_handle* app);

} // namespace kavlor_desktop_lib::paths
