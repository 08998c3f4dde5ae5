// The choice between GL compositing and painting without it: the variable
// decides first, then the render nodes, then the device EGL would render on.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "compositing.hpp"

namespace fs = std::filesystem;
using webview::detail::choose_compositing;
using webview::detail::gl_device;

namespace {

// One row: `forced` is the variable's value, or null when it is unset; `asks_device` says whether
// the device query must have run.
struct choice_case {
  const char* name;
  const char* forced;
  bool render_node;
  std::optional<gl_device> device; // nullopt: the query fails
  bool gl;
  const char* reason;
  bool asks_device;
};

// The software device carries the Mesa software extension and names no node; the GPU device names
// its render node.
const gl_device software{.extensions = "EGL_MESA_device_software EGL_EXT_device_drm_render_node", .render_node = ""};
const gl_device gpu{.extensions = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node",
                    .render_node = "/dev/dri/renderD128"};

// "on" or "off" decide alone and no render node turns it off, both without asking the device;
// otherwise the device decides: software turns it off, anything else turns it on, naming the node
// when there is one, and a failed query turns it on with its message. "yes" counts as unset, and
// an extension name only sharing a prefix is not the software one.
TEST(Compositing, ChoosesFromTheVariableTheRenderNodesAndTheDevice) {
  const choice_case cases[] = {
      {"forced off on a GPU", "off", true, gpu, false, "WEBVIEW_GL_COMPOSITING=off", false},
      {"forced on without a GPU", "on", false, software, true, "WEBVIEW_GL_COMPOSITING=on", false},
      {"no render node", nullptr, false, gpu, false, "no GPU render node", false},
      {"software device", nullptr, true, software, false, "software GL renderer", true},
      {"GPU device", nullptr, true, gpu, true, "GPU renderer on /dev/dri/renderD128", true},
      {"GPU device naming no node", nullptr, true, gl_device{.extensions = "EGL_EXT_device_drm", .render_node = ""},
       true, "GPU renderer", true},
      {"device that cannot be asked", nullptr, true, std::nullopt, true, "renderer unknown: no EGL display", true},
      {"a value other than on or off", "yes", true, software, false, "software GL renderer", true},
      {"an extension that only begins like the software one", nullptr, true,
       gl_device{.extensions = "EGL_MESA_device_software_x", .render_node = ""}, true, "GPU renderer", true},
  };
  for (const auto& c : cases) {
    bool asked = false;
    // The query is passed as a callable so that the test can see whether it ran at all.
    const auto choice = choose_compositing(c.forced, c.render_node, [&]() -> tl::expected<gl_device, std::string> {
      asked = true;
      // A failed query carries its message, which appears after "renderer unknown: " in the
      // reason.
      if (!c.device) return tl::unexpected(std::string("no EGL display"));
      return *c.device;
    });
    EXPECT_EQ(choice.gl, c.gl) << c.name;
    EXPECT_EQ(choice.reason, c.reason) << c.name;
    EXPECT_EQ(asked, c.asks_device) << c.name;
  }
}

// The line reads "on" or "off", followed by the reason in brackets.
TEST(Compositing, LineNamesTheChoiceAndItsReason) {
  EXPECT_EQ(webview::detail::compositing_line({.gl = false, .reason = "no GPU render node"}),
            "webview: GL compositing off (no GPU render node)");
  EXPECT_EQ(webview::detail::compositing_line({.gl = true, .reason = "GPU renderer"}),
            "webview: GL compositing on (GPU renderer)");
}

TEST(Compositing, FindsRenderNodesAmongTheDeviceFiles) {
  // A per-process folder keeps parallel runs apart; removing it first clears anything a crashed
  // run left.
  const auto dri = fs::temp_directory_path() / ("compositing-test-" + std::to_string(::getpid()));
  fs::remove_all(dri);
  // A folder that does not exist holds no render node, without an error.
  EXPECT_FALSE(webview::detail::has_render_node(dri)) << "missing folder";
  fs::create_directories(dri / "by-path");
  // Each temporary stream creates its file and closes it at the end of the statement.
  std::ofstream(dri / "card0").put('x');
  // A display node and a subfolder do not count; only an entry named like renderD128 does.
  EXPECT_FALSE(webview::detail::has_render_node(dri)) << "a display node only";
  std::ofstream(dri / "renderD128").put('x');
  EXPECT_TRUE(webview::detail::has_render_node(dri));
  fs::remove_all(dri);
}

} // namespace
