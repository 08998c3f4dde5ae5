// The executable's entry point: hands the application's main to the
// web-view layer's start routine with the process arguments.
#include "lib.hpp"
#include "webview/app.hpp"

namespace kavlor_desktop {

int main() {
  kavlor_desktop_lib::run();
}

} // namespace kavlor_desktop

int main(int argc, char** argv) {
  return webview::start(argc, argv, kavlor_desktop::main);
}
