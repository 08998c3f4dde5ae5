# The updater plug-in: release manifest, minisign verification, download, atomic install.
find_package(CURL REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

add_library(webview_updater STATIC
  src/core/updater/semver.cpp
  src/core/updater/minisign.cpp
  src/core/updater/manifest.cpp
  src/core/updater/download.cpp
  src/core/updater/staged_file.cpp
  src/core/updater/install.cpp
  src/core/updater/package_owner.cpp
  src/core/updater/updater_plugin.cpp
)
target_include_directories(webview_updater PRIVATE src/core/updater src/core)
target_link_libraries(webview_updater PUBLIC webview_core PRIVATE webview_transfer CURL::libcurl PkgConfig::SODIUM)

if(KAVLOR_BUILD_TESTS)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  add_executable(webview_updater_tests tests/updater_test.cpp)
  target_include_directories(webview_updater_tests PRIVATE src/core/updater)
  target_link_libraries(webview_updater_tests PRIVATE webview_updater PkgConfig::HTTPLIB PkgConfig::SODIUM
                        CURL::libcurl GTest::gtest_main)
  gtest_discover_tests(webview_updater_tests PROPERTIES TIMEOUT 120)
endif()
