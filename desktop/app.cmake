# The executable: start-up, compiled-in configuration and permission grants,
# and the embedded front end.

# The front end, built with the build settings; with KAVLOR_BUILD_FRONTEND off a
# placeholder page is embedded instead.
set(KAVLOR_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(KAVLOR_DIST_DIR ${CMAKE_BINARY_DIR}/dist)
if(KAVLOR_BUILD_FRONTEND AND NOT EXISTS ${KAVLOR_WEB_DIR}/node_modules/.bin/vite)
  message(FATAL_ERROR "kavlor-desktop: the front end is not installed (web/node_modules is missing). "
                      "Run `npm ci` in web/ (scripts/test and scripts/run do it), or configure with "
                      "-DKAVLOR_BUILD_FRONTEND=OFF to embed the placeholder page.")
endif()
if(KAVLOR_BUILD_FRONTEND)
  file(GLOB_RECURSE KAVLOR_WEB_SOURCES CONFIGURE_DEPENDS ${KAVLOR_WEB_DIR}/src/* ${KAVLOR_WEB_DIR}/public/*)
  add_custom_command(
    OUTPUT ${KAVLOR_DIST_DIR}/index.html
    COMMAND ${CMAKE_COMMAND} -E env VITE_SUPABASE_URL=${KAVLOR_BACKEND_URL}
            VITE_SUPABASE_ANON_KEY=${KAVLOR_BACKEND_ANON_KEY}
            npx vite build --logLevel warn --outDir ${KAVLOR_DIST_DIR} --emptyOutDir
    WORKING_DIRECTORY ${KAVLOR_WEB_DIR}
    DEPENDS ${KAVLOR_WEB_SOURCES} ${KAVLOR_WEB_DIR}/index.html ${KAVLOR_WEB_DIR}/vite.config.ts
            ${KAVLOR_WEB_DIR}/package.json ${KAVLOR_WEB_DIR}/package-lock.json ${KAVLOR_WEB_DIR}/tsconfig.json
    COMMENT "Building the front end"
    VERBATIM)
  set(KAVLOR_FRONTEND_DIR ${KAVLOR_DIST_DIR})
  set(KAVLOR_FRONTEND_STAMP ${KAVLOR_DIST_DIR}/index.html)
else()
  message(STATUS "kavlor-desktop: KAVLOR_BUILD_FRONTEND is off; embedding the placeholder page")
  set(KAVLOR_FRONTEND_DIR ${CMAKE_CURRENT_LIST_DIR}/placeholder)
  set(KAVLOR_FRONTEND_STAMP ${CMAKE_CURRENT_LIST_DIR}/placeholder/index.html)
endif()

# The configuration and grants, filled in from the build settings.
string(REGEX MATCH "^[a-zA-Z][a-zA-Z0-9+.-]*://[^/?#]+" KAVLOR_BACKEND_ORIGIN "${KAVLOR_BACKEND_URL}")
string(REGEX REPLACE "^http" "ws" KAVLOR_BACKEND_WS_ORIGIN "${KAVLOR_BACKEND_ORIGIN}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/config/app.json.in ${CMAKE_CURRENT_BINARY_DIR}/config/app.json @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/config/permissions.json.in ${CMAKE_CURRENT_BINARY_DIR}/config/permissions.json @ONLY)

set(KAVLOR_EMBEDDED ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded.cpp)
add_custom_command(
  OUTPUT ${KAVLOR_EMBEDDED}
  COMMAND node ${WEBVIEW_EMBED_TOOL} ${KAVLOR_FRONTEND_DIR} ${KAVLOR_EMBEDDED} kavlor_frontend_assets
          --blob kavlor_app_config=${CMAKE_CURRENT_BINARY_DIR}/config/app.json
          --blob kavlor_permissions=${CMAKE_CURRENT_BINARY_DIR}/config/permissions.json
          --blob kavlor_window_icon=${CMAKE_CURRENT_LIST_DIR}/icons/32x32.png
  DEPENDS ${WEBVIEW_EMBED_TOOL} ${KAVLOR_FRONTEND_STAMP} ${CMAKE_CURRENT_BINARY_DIR}/config/app.json
          ${CMAKE_CURRENT_BINARY_DIR}/config/permissions.json ${CMAKE_CURRENT_LIST_DIR}/icons/32x32.png
  COMMENT "Embedding the front end and configuration"
  VERBATIM)

# The executable needs the native core and the plug-ins; until they are in
# the tree it is left out rather than built with parts missing.
if(TARGET kavlor_desktop_lib AND TARGET webview_plugins AND TARGET webview_gtk_plugins AND TARGET webview_updater)
  add_library(kavlor_desktop_app STATIC ${CMAKE_CURRENT_LIST_DIR}/src/lib.cpp ${KAVLOR_EMBEDDED})
  target_include_directories(kavlor_desktop_app PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src)
  target_compile_definitions(kavlor_desktop_app PRIVATE KAVLOR_BACKEND_URL_SETTING="${KAVLOR_BACKEND_URL}"
                             KAVLOR_BACKEND_ANON_KEY_SETTING="${KAVLOR_BACKEND_ANON_KEY}")
  target_link_libraries(kavlor_desktop_app PUBLIC kavlor_desktop_lib webview_gtk webview_plugins webview_gtk_plugins
                        webview_updater)
  add_executable(kavlor-desktop ${CMAKE_CURRENT_LIST_DIR}/src/main.cpp)
  target_link_libraries(kavlor-desktop PRIVATE kavlor_desktop_app)
  webview_place_extensions(kavlor-desktop)
  if(KAVLOR_BUILD_TESTS)
    add_executable(kavlor_app_tests ${CMAKE_CURRENT_LIST_DIR}/tests/app/context_test.cpp)
    target_link_libraries(kavlor_app_tests PRIVATE kavlor_desktop_app GTest::gtest_main)
    target_compile_definitions(kavlor_app_tests PRIVATE KAVLOR_TEST_BACKEND_URL="${KAVLOR_BACKEND_URL}"
                               KAVLOR_TEST_BACKEND_ANON_KEY="${KAVLOR_BACKEND_ANON_KEY}"
                               KAVLOR_TEST_STORAGE_ORIGIN="${KAVLOR_STORAGE_ORIGIN}")
    gtest_discover_tests(kavlor_app_tests PROPERTIES TIMEOUT 60)
  endif()
else()
  message(STATUS "kavlor-desktop: the native core or the plug-ins are not in the tree yet; executable skipped")
endif()

# Benchmarks (never run as tests): cmake --build <dir> --target bench_startup bench_bare_window
pkg_check_modules(BENCH_GTK IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 x11)
if(BENCH_GTK_FOUND)
  webview_keep_symbols_private(PkgConfig::BENCH_GTK)
  add_executable(bench_bare_window EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/startup/bare_window.cpp)
  target_link_libraries(bench_bare_window PRIVATE PkgConfig::BENCH_GTK)
  add_executable(bench_startup EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/startup/bench_startup.cpp)
  target_link_libraries(bench_startup PRIVATE PkgConfig::BENCH_GTK)
endif()
