# The GTK 3 + WebKitGTK 4.1 backend.
pkg_check_modules(WEBVIEW_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libsoup-3.0 ayatana-appindicator3-0.1)

add_library(webview_gtk STATIC
  src/gtk/ui.cpp
  src/gtk/file_bytes.cpp
  src/gtk/loopback.cpp
  src/gtk/schemes.cpp
  src/gtk/window.cpp
  src/gtk/app.cpp
  src/gtk/thread.cpp
)
target_include_directories(webview_gtk PRIVATE src/core src/gtk)
target_link_libraries(webview_gtk PUBLIC webview_core PRIVATE PkgConfig::WEBVIEW_GTK)

if(KAVLOR_BUILD_TESTS)
  find_package(CURL REQUIRED)
  add_executable(webview_gtk_tests tests/loopback_test.cpp)
  target_include_directories(webview_gtk_tests PRIVATE src/core src/gtk)
  target_link_libraries(webview_gtk_tests PRIVATE webview_gtk PkgConfig::WEBVIEW_GTK CURL::libcurl GTest::gtest_main)
  gtest_discover_tests(webview_gtk_tests PROPERTIES TIMEOUT 60)
endif()
