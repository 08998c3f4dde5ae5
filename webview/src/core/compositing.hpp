#pragma once
// Whether the web view composites the window with GL. Where GL runs in
// software (llvmpipe, softpipe, or no GPU at all) compositing redraws the
// whole window on the CPU for every frame; painting without it redraws only
// what changed. With a GPU, WebKit's default stays.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace webview::detail {

// Forces either path for diagnosis: "on" (WebKit's default) or "off".
inline constexpr const char* compositing_variable = "WEBVIEW_GL_COMPOSITING";

struct compositing_choice {
  bool gl = true;     // false: paint without GL compositing
  std::string reason; // what decided, for the start-up line
};

// The device behind the EGL display the window would get.
struct gl_device {
  std::string extensions;  // the device's EGL extensions
  std::string render_node; // its render node file; empty when it names none
};
using gl_device_query = std::function<tl::expected<gl_device, std::string>()>;

// Whether `dri_folder` (normally /dev/dri) holds a render node ("renderD…").
bool has_render_node(const std::filesystem::path& dri_folder);

// `forced`: the variable's value, or null. The device is asked only when the
// variable and the render nodes leave the choice open; a device that cannot
// be asked keeps WebKit's default.
compositing_choice choose_compositing(const char* forced, bool render_node, const gl_device_query& query);

// "webview: GL compositing on|off (reason)"
std::string compositing_line(const compositing_choice& choice);

} // namespace webview::detail
