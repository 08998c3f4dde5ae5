# Lint and format checks: the front end (ESLint, Prettier) and the native sources (clang-format,
# clang-tidy). Sourced after common.sh.

native_sources() {
  find "$root/desktop" "$root/webview" "$root/e2e/helper" "$root/bench" \
    -name node_modules -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print
}

lint_web() {
  (cd "$root/web" && npx eslint --max-warnings 0 . && npx prettier --check --log-level warn .)
}

# Applies the auto-fixes, formats, and fails on what is left to fix by hand.
fix_web() {
  (
    cd "$root/web" || exit 1
    npx eslint --fix .
    local status=$?
    npx prettier --write --log-level warn . && exit "$status"
  )
}

check_native_format() {
  native_sources | xargs clang-format --dry-run -Werror
}

fix_native_format() {
  native_sources | xargs clang-format -i
}

# clang-tidy with the committed .clang-tidy over the sources in the compile commands of build folder $1.
tidy_native() {
  run-clang-tidy -p "$1" -j "$(nproc)" -quiet "^$root/(desktop|webview|e2e/helper|bench)/" >"$1/clang-tidy.log" 2>&1
  local status=$?
  grep -E 'warning:|error:' "$1/clang-tidy.log" | sort -u >&2
  return "$status"
}
