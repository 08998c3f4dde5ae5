# Sanitizer builds of the native test suites, with clang: every suite under AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/), and the threaded core and runtime suites (sync worker,
# command pool, file watcher) under ThreadSanitizer (build-tsan/). Sourced after common.sh.

asan_dir=$root/build-asan
tsan_dir=$root/build-tsan
tsan_suites=(desktop/kavlor_core_tests webview/webview_plugins_tests)

export ASAN_OPTIONS=detect_stack_use_after_return=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1
export LSAN_OPTIONS=suppressions=$root/scripts/lib/lsan.supp
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# build_sanitized DIR SANITIZERS TARGETS [CMAKE SETTINGS...]; TARGETS is "all" or a space-separated list.
build_sanitized() {
  local dir=$1 sanitizers=$2 targets=$3
  shift 3
  log "configure and build with -fsanitize=$sanitizers ($dir)"
  cmake -S "$root" -B "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKAVLOR_SANITIZE="$sanitizers" -DKAVLOR_BUILD_TESTS=ON "$@" >/dev/null || return 1
  # shellcheck disable=SC2086
  cmake --build "$dir" -j "$(build_jobs)" --target $targets -- --no-print-directory | build_progress
  return "${PIPESTATUS[0]}"
}

build_asan() { build_sanitized "$asan_dir" address,undefined all "$@"; }
build_tsan() { build_sanitized "$tsan_dir" thread "${tsan_suites[*]##*/}" "$@"; }

# Runs the ThreadSanitizer suite $1 (a path below build-tsan/) with a JUnit report in $2.
run_tsan_suite() {
  (cd "$(dirname "$tsan_dir/$1")" && "$tsan_dir/$1" --gtest_output="xml:$2")
}
