/*
 * Decides whether the web view composites with GL and words that decision for the start-up line.
 * choose_compositing looks first at the forcing variable, then at whether a render node exists,
 * then at the EGL device's extensions through the query. The query runs only when the first two
 * leave the choice open.
 */
#include "compositing.hpp"

#include <system_error>

namespace webview::detail {
namespace {

bool has_token(std::string_view list, std::string_view token) {
  // Splits on single spaces. With "A B" and token "B", the first pass sees "A" from 0 to 1, and
  // the next sees "B" from 2 to the end.
  for (std::size_t at = 0; at < list.size();) {
    const auto end = std::min(list.find(' ', at), list.size());
    if (list.substr(at, end - at) == token) return true;
    at = end + 1;
  }
  return false;
}

} // namespace

bool has_render_node(const std::filesystem::path& dri_folder) {
  std::error_code ec;
  // An error, such as a missing folder, ends the walk and answers false.
  for (std::filesystem::directory_iterator it(dri_folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
  return false;
}

compositing_choice choose_compositing(const char* forced, bool render_node, const gl_device_query& query) {
  const std::string_view value = forced ? forced : "";
  // Any other value, unset included, falls through to the detection steps.
  if (value == "on" || value == "off")
    return {.gl = value == "on", .reason = std::string(compositing_variable) + "=" + std::string(value)};
  if (!render_node) return {.gl = false, .reason = "no GPU render node"};
  auto device = query();
  if (!device) return {.gl = true, .reason = "renderer unknown: " + device.error()};
  // Mesa's software device (llvmpipe, softpipe) stands in when no GPU driver works.
  if (has_token(device->extensions, "EGL_MESA_device_software")) return {.gl = false, .reason = "software GL renderer"};
  return {.gl = true,
          .reason = device->render_node.empty() ? "GPU renderer" : "GPU renderer on " + device->render_node};
}

std::string compositing_line(const compositing_choice& choice) {
  return std::string("webview: GL compositing ") + (choice.gl ? "on" : "off") + " (" + choice.reason + ")";
}

} // namespace webview::detail
