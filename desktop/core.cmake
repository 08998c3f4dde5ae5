# The native core: state, case store, device identity, commands, sync worker.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(tl-expected REQUIRED)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)

set(KAVLOR_CORE_SOURCES
  src/clock.cpp
  src/db.cpp
  src/device.cpp
  src/http.cpp
  src/paths.cpp
  src/sync.cpp
  src/text.cpp
  src/commands/arguments.cpp
  src/commands/backend.cpp
  src/commands/cases.cpp
  src/commands/devices.cpp
  src/commands/dispatch.cpp
  src/commands/session.cpp
)
list(TRANSFORM KAVLOR_CORE_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)

add_library(kavlor_desktop_lib STATIC ${KAVLOR_CORE_SOURCES})
target_include_directories(kavlor_desktop_lib PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src)
target_link_libraries(kavlor_desktop_lib PUBLIC
  webview_core SQLite::SQLite3 CURL::libcurl nlohmann_json::nlohmann_json tl::expected PkgConfig::UUID)

# A loopback HTTP server that records raw requests, for the tests and the benchmark.
add_library(kavlor_loopback_server STATIC EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/tests/support/loopback_server.cpp)
target_include_directories(kavlor_loopback_server PUBLIC ${CMAKE_CURRENT_LIST_DIR}/tests/support)
target_link_libraries(kavlor_loopback_server PUBLIC Threads::Threads)

# Benchmark (never run as a test): cmake --build <dir> --target bench_sync
add_executable(bench_sync EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/../bench/sync/bench_sync.cpp)
target_link_libraries(bench_sync PRIVATE kavlor_desktop_lib kavlor_loopback_server)

if(KAVLOR_BUILD_TESTS)
  add_executable(kavlor_core_tests
    ${CMAKE_CURRENT_LIST_DIR}/tests/test_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/support/fixtures.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/text_clock_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/case_store_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/device_files_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/dispatch_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/backend_requests_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/sync_worker_test.cpp
  )
  target_link_libraries(kavlor_core_tests PRIVATE kavlor_desktop_lib kavlor_loopback_server GTest::gtest)
  gtest_discover_tests(kavlor_core_tests
    TEST_PREFIX "core."
    PROPERTIES TIMEOUT 120
    DISCOVERY_TIMEOUT 60)

  # libFuzzer over the argument decoding of dispatch_command.
  webview_fuzz_target(dispatch_arguments_fuzz TEST core.fuzz_dispatch_arguments SECONDS 20
    SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/dispatch_arguments_fuzz
    SOURCES ${KAVLOR_CORE_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/../webview/src/core/runtime.cpp
            ${CMAKE_CURRENT_LIST_DIR}/../webview/src/core/directories.cpp
            ${CMAKE_CURRENT_LIST_DIR}/../webview/src/core/posix_io.cpp
            ${CMAKE_CURRENT_LIST_DIR}/fuzz/dispatch_arguments_fuzz.cpp
    INCLUDES ${CMAKE_CURRENT_LIST_DIR}/src ${CMAKE_CURRENT_LIST_DIR}/../webview/include
    LIBRARIES -lsqlite3 -lcurl -luuid)
endif()
