# libFuzzer targets, each built with clang on its own by tools/run-fuzz (AddressSanitizer and
# UndefinedBehaviorSanitizer) and run for a few seconds as a test. A sanitizer build runs the other
# suites under sanitizers instead.
find_program(WEBVIEW_CLANGXX NAMES clang++-14 clang++)
set(WEBVIEW_FUZZ_TOOL ${CMAKE_CURRENT_LIST_DIR}/tools/run-fuzz CACHE INTERNAL "")

# webview_fuzz_target(<name> TEST <test name> SECONDS <n> SEEDS <folder> SOURCES <file>...
#                     INCLUDES <folder>... [LIBRARIES <link option>...])
function(webview_fuzz_target name)
  cmake_parse_arguments(PARSE_ARGV 1 FUZZ "" "TEST;SECONDS;SEEDS" "SOURCES;INCLUDES;LIBRARIES")
  if(NOT WEBVIEW_CLANGXX OR KAVLOR_SANITIZE)
    return()
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/fuzz/${name})
  foreach(list SOURCES INCLUDES LIBRARIES)
    list(JOIN FUZZ_${list} "\n" lines)
    string(TOLOWER ${list} file)
    file(GENERATE OUTPUT ${dir}/${file}.txt CONTENT "${lines}\n")
  endforeach()
  add_test(NAME ${FUZZ_TEST} COMMAND ${WEBVIEW_FUZZ_TOOL} ${WEBVIEW_CLANGXX} ${dir} ${FUZZ_SEEDS} ${FUZZ_SECONDS})
  set_tests_properties(${FUZZ_TEST} PROPERTIES TIMEOUT 600)
endfunction()

if(KAVLOR_BUILD_TESTS)
  set(fuzz_core ${CMAKE_CURRENT_LIST_DIR}/src/core)
  set(fuzz_dir ${CMAKE_CURRENT_LIST_DIR}/fuzz)
  set(fuzz_includes ${CMAKE_CURRENT_LIST_DIR}/include ${fuzz_core})
  webview_fuzz_target(url_fuzz TEST fuzz.url SECONDS 15 SEEDS ${fuzz_dir}/seeds/url_fuzz INCLUDES ${fuzz_includes}
    SOURCES ${fuzz_core}/url.cpp ${fuzz_core}/glob.cpp ${fuzz_core}/scope.cpp ${fuzz_core}/temporary_name.cpp ${fuzz_dir}/url_fuzz.cpp)
  webview_fuzz_target(scope_fuzz TEST fuzz.scope SECONDS 15 SEEDS ${fuzz_dir}/seeds/scope_fuzz INCLUDES ${fuzz_includes}
    SOURCES ${fuzz_core}/url.cpp ${fuzz_core}/glob.cpp ${fuzz_core}/scope.cpp ${fuzz_core}/temporary_name.cpp ${fuzz_dir}/scope_fuzz.cpp)
  webview_fuzz_target(http_range_fuzz TEST fuzz.http_range SECONDS 15 SEEDS ${fuzz_dir}/seeds/http_range_fuzz
    INCLUDES ${fuzz_includes} SOURCES ${fuzz_core}/http_range.cpp ${fuzz_dir}/http_range_fuzz.cpp)
  webview_fuzz_target(request_head_fuzz TEST fuzz.request_head SECONDS 15 SEEDS ${fuzz_dir}/seeds/request_head_fuzz
    INCLUDES ${fuzz_includes} SOURCES ${fuzz_core}/request_head.cpp ${fuzz_dir}/request_head_fuzz.cpp)
  webview_fuzz_target(path_text_fuzz TEST fuzz.path_text SECONDS 15 SEEDS ${fuzz_dir}/seeds/path_text_fuzz
    INCLUDES ${fuzz_includes} SOURCES ${fuzz_core}/plugins/path_text.cpp ${fuzz_dir}/path_text_fuzz.cpp)
  webview_fuzz_target(utf8_fuzz TEST fuzz.utf8 SECONDS 15 SEEDS ${fuzz_dir}/seeds/utf8_fuzz INCLUDES ${fuzz_includes}
    SOURCES ${fuzz_core}/plugins/utf8.cpp ${fuzz_dir}/utf8_fuzz.cpp)
  webview_fuzz_target(http_header_fuzz TEST fuzz.http_header SECONDS 15 SEEDS ${fuzz_dir}/seeds/http_header_fuzz
    INCLUDES ${fuzz_includes} ${fuzz_core}/plugins
    SOURCES ${fuzz_core}/plugins/response_header.cpp ${fuzz_dir}/http_header_fuzz.cpp)
  webview_fuzz_target(manifest_fuzz TEST fuzz.manifest SECONDS 15 SEEDS ${fuzz_dir}/seeds/manifest_fuzz
    INCLUDES ${fuzz_includes} SOURCES ${fuzz_core}/updater/manifest.cpp ${fuzz_core}/updater/semver.cpp ${fuzz_dir}/manifest_fuzz.cpp)
  webview_fuzz_target(minisign_fuzz TEST fuzz.minisign SECONDS 15 SEEDS ${fuzz_dir}/seeds/minisign_fuzz
    INCLUDES ${fuzz_includes} LIBRARIES -lsodium
    SOURCES ${fuzz_core}/updater/minisign.cpp ${fuzz_core}/updater/manifest.cpp ${fuzz_core}/updater/semver.cpp
            ${fuzz_dir}/minisign_fuzz.cpp)
endif()
