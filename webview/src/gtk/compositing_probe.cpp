/*
 * Works out off the UI thread whether the web view should use GL compositing, then applies the
 * result to a view. start_compositing_choice reads the GDK display's name on the UI thread and
 * hands it to a detached thread. That thread runs detail::choose_compositing with the environment
 * variable, the presence of a render node under /dev/dri, and a lazy call to query_device.
 * await_compositing_choice waits a bounded time for the resulting future and falls back to GL when
 * it is late. apply_compositing acts only on a non-GL choice.
 */
#include "compositing_probe.hpp"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gdk/gdkx.h>

namespace webview::gtk {
namespace {

using detail::compositing_choice;
using detail::gl_device;

// Long enough for a GPU driver to load on a busy machine; a probe that hangs never holds the window.
constexpr auto probe_bound = std::chrono::seconds(3);

struct x_display_closer {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

struct egl_terminator {
  void operator()(void* d) const { eglTerminate(d); }
};

// The device of an EGL display on `x11` (a connection of our own), or, for any
// other kind of display, on the surfaceless platform.
tl::expected<gl_device, std::string> query_device(const std::optional<std::string>& x11) {
  // Declared before `initialised`, so the EGL display is terminated before this X connection is
  // closed.
  std::unique_ptr<Display, x_display_closer> x;
  EGLDisplay display = EGL_NO_DISPLAY;
  if (x11) {
    x.reset(XOpenDisplay(x11->c_str()));
    if (!x) return tl::unexpected("cannot open display " + *x11);
    // An X11 GDK display gets a fresh connection of its own to the same display name, because this
    // runs on another thread.
    display = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, x.get(), nullptr);
  } else {
    display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  }
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr))
    return tl::unexpected(std::string("no EGL display"));
  // From here every return terminates the display; the early returns above never initialised it.
  const std::unique_ptr<void, egl_terminator> initialised(display);
  auto query_attribute =
      reinterpret_cast<PFNEGLQUERYDISPLAYATTRIBEXTPROC>(eglGetProcAddress("eglQueryDisplayAttribEXT"));
  auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  EGLAttrib device = 0;
  // Both entry points are extensions looked up at run time; a driver without them, or a display
  // that reports device 0, counts as no device.
  if (!query_attribute || !query_string || !query_attribute(display, EGL_DEVICE_EXT, &device) || device == 0)
    return tl::unexpected(std::string("the EGL display names no device"));
  auto* handle = reinterpret_cast<EGLDeviceEXT>(device);
  const char* extensions = query_string(handle, EGL_EXTENSIONS);
  gl_device out{.extensions = extensions ? extensions : "", .render_node = ""};
  if (const char* node = query_string(handle, EGL_DRM_RENDER_NODE_FILE_EXT)) out.render_node = node;
  return out;
}

} // namespace

std::future<compositing_choice> start_compositing_choice() {
  auto* display = gdk_display_get_default();
  std::optional<std::string> x11;
  if (display && GDK_IS_X11_DISPLAY(display)) x11 = gdk_display_get_name(display);
  std::promise<compositing_choice> promise;
  auto pending = promise.get_future();
  // The promise and the display name move into the closure, so the thread owns everything it
  // touches. Detaching lets the caller give up on the future without joining a thread that may be
  // stuck in a driver.
  std::thread([promise = std::move(promise), x11 = std::move(x11)]() mutable {
    promise.set_value(detail::choose_compositing(std::getenv(detail::compositing_variable),
                                                 detail::has_render_node("/dev/dri"),
                                                 [&x11] { return query_device(x11); }));
  }).detach();
  return pending;
}

compositing_choice await_compositing_choice(std::future<compositing_choice>& pending) {
  // Waits at most probe_bound (3 s); a late probe still sets its value later, into a future nobody
  // reads.
  if (pending.wait_for(probe_bound) != std::future_status::ready)
    return {.gl = true, .reason = "renderer unknown: the GL probe did not answer"};
  return pending.get();
}

void apply_compositing(WebKitWebView* view, const compositing_choice& choice) {
  // A GL choice leaves WebKit's settings as they are; only a non-GL choice forces acceleration
  // off.
  if (choice.gl) return;
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

} // namespace webview::gtk
