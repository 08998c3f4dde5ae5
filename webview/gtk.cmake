# The GTK 3 + WebKitGTK 4.1 backend.
pkg_check_modules(WEBVIEW_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libsoup-3.0 ayatana-appindicator3-0.1 egl x11)
webview_keep_symbols_private(PkgConfig::WEBVIEW_GTK)

add_library(webview_gtk STATIC
  src/gtk/ui.cpp
  src/gtk/file_bytes.cpp
  src/gtk/connection_gate.cpp
  src/gtk/loopback.cpp
  src/gtk/schemes.cpp
  src/gtk/answer_batch.cpp
  src/gtk/window.cpp
  src/gtk/app.cpp
  src/gtk/compositing_probe.cpp
  src/gtk/thread.cpp
)
target_include_directories(webview_gtk PRIVATE src/core src/gtk)
target_link_libraries(webview_gtk PUBLIC webview_core PRIVATE PkgConfig::WEBVIEW_GTK)

# The web-process extension of the binary command path. The layer loads it
# from "webview-extensions" beside the executable: webview_place_extensions()
# puts it there.
pkg_check_modules(WEBVIEW_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
webview_keep_symbols_private(PkgConfig::WEBVIEW_EXTENSION)
add_library(webview_binary_extension MODULE src/gtk/extension/binary_extension.cpp)
target_link_libraries(webview_binary_extension PRIVATE PkgConfig::WEBVIEW_EXTENSION)
set_target_properties(webview_binary_extension PROPERTIES CXX_VISIBILITY_PRESET hidden)
# It runs inside WebKit's web process, which carries no sanitizer runtime.
if(KAVLOR_SANITIZE)
  target_compile_options(webview_binary_extension PRIVATE -fno-sanitize=all)
  target_link_options(webview_binary_extension PRIVATE -fno-sanitize=all)
endif()
function(webview_place_extensions executable)
  set_target_properties(webview_binary_extension PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:${executable}>/webview-extensions)
  add_dependencies(${executable} webview_binary_extension)
endfunction()

if(KAVLOR_BUILD_TESTS)
  find_package(CURL REQUIRED)
  add_executable(webview_gtk_tests tests/loopback_test.cpp)
  target_include_directories(webview_gtk_tests PRIVATE src/core src/gtk)
  target_link_libraries(webview_gtk_tests PRIVATE webview_gtk PkgConfig::WEBVIEW_GTK CURL::libcurl GTest::gtest_main)
  gtest_discover_tests(webview_gtk_tests PROPERTIES TIMEOUT 60)
endif()
