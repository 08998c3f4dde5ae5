# Framework plug-ins: path, fs, http, process, app (platform-neutral) and
# dialog, opener (GTK/GIO).
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
pkg_check_modules(PLUGINS_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 gio-2.0)
webview_keep_symbols_private(PkgConfig::PLUGINS_GTK)

add_library(webview_plugins STATIC
  src/core/plugins/command_support.cpp
  src/core/plugins/path_text.cpp
  src/core/plugins/base_directory.cpp
  src/core/plugins/path.cpp
  src/core/plugins/utf8.cpp
  src/core/plugins/file_watcher.cpp
  src/core/plugins/fs.cpp
  src/core/plugins/response_header.cpp
  src/core/plugins/http_request.cpp
  src/core/plugins/aes_gcm.cpp
  src/core/plugins/download_file.cpp
  src/core/plugins/http.cpp
  src/core/plugins/process.cpp
  src/core/plugins/work.cpp
  src/core/plugins/app.cpp
  src/core/plugins/resources.cpp
)
target_include_directories(webview_plugins PRIVATE src/core)
target_link_libraries(webview_plugins PUBLIC webview_core PRIVATE webview_transfer CURL::libcurl OpenSSL::Crypto)

add_library(webview_gtk_plugins STATIC
  src/gtk/plugins/dialog.cpp
  src/gtk/plugins/opener.cpp
)
target_include_directories(webview_gtk_plugins PRIVATE src/core/plugins)
target_link_libraries(webview_gtk_plugins PUBLIC webview_plugins PRIVATE PkgConfig::PLUGINS_GTK)

if(KAVLOR_BUILD_TESTS)
  pkg_check_modules(PLUGINS_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  add_executable(webview_plugins_tests
    tests/plugins_test_support.cpp
    tests/plugins_path_test.cpp
    tests/plugins_fs_test.cpp
    tests/plugins_http_test.cpp
    tests/plugins_download_test.cpp
    tests/plugins_download_memory_test.cpp
    tests/plugins_http_replies_test.cpp
    tests/plugins_app_process_test.cpp
  )
  target_include_directories(webview_plugins_tests PRIVATE src/core/plugins)
  target_link_libraries(webview_plugins_tests PRIVATE webview_plugins PkgConfig::PLUGINS_HTTPLIB OpenSSL::Crypto
                        GTest::gtest_main)
  add_executable(webview_download_memory_probe tests/download_memory_probe.cpp tests/plugins_test_support.cpp)
  target_include_directories(webview_download_memory_probe PRIVATE src/core/plugins)
  target_link_libraries(webview_download_memory_probe PRIVATE webview_plugins GTest::gtest)
  add_dependencies(webview_plugins_tests webview_download_memory_probe)
  target_compile_definitions(webview_plugins_tests
                             PRIVATE DOWNLOAD_MEMORY_PROBE="$<TARGET_FILE:webview_download_memory_probe>")
  gtest_discover_tests(webview_plugins_tests PROPERTIES TIMEOUT 120)

  # Needs a display and a session bus of its own: one CTest entry under Xvfb.
  add_executable(webview_gtk_plugins_tests tests/plugins_gtk_test.cpp tests/plugins_test_support.cpp)
  target_link_libraries(webview_gtk_plugins_tests PRIVATE webview_gtk_plugins PkgConfig::PLUGINS_GTK GTest::gtest)
  add_test(NAME webview_gtk_plugins_tests
           COMMAND xvfb-run -a dbus-run-session -- $<TARGET_FILE:webview_gtk_plugins_tests>)
  set_tests_properties(webview_gtk_plugins_tests PROPERTIES TIMEOUT 120 ENVIRONMENT "NO_AT_BRIDGE=1;GTK_USE_PORTAL=0")
endif()
