# Lint and format checks: the front end (ESLint, Prettier) and the native sources (clang-format,
# clang-tidy). With --fix, the front-end and format checks apply their fixes first. Sourced after
# common.sh.

native_sources() {
  find "$root/desktop" "$root/webview" "$root/e2e/helper" "$root/bench" \
    -name node_modules -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print
}

# ESLint and Prettier over web/; with --fix, ESLint's auto-fixes and Prettier's formatting are applied and
# only what needs a hand fix fails.
lint_web() {
  local eslint=(--max-warnings 0) prettier=(--check)
  if [ "${1:-}" = --fix ]; then eslint=(--fix --max-warnings 0) prettier=(--write); fi
  (
    cd "$root/web" || exit 1
    npx eslint "${eslint[@]}" .
    status=$?
    npx prettier "${prettier[@]}" --log-level warn . && exit "$status"
  )
}

# clang-format over the native sources; with --fix, formats them in place.
format_native() {
  local mode=(--dry-run -Werror)
  [ "${1:-}" != --fix ] || mode=(-i)
  native_sources | xargs clang-format "${mode[@]}"
}

# clang-tidy with the committed .clang-tidy over the sources in the compile commands of build folder $1.
tidy_native() {
  run-clang-tidy -p "$1" -j "$(nproc)" -quiet "^$root/(desktop|webview|e2e/helper|bench)/" >"$1/clang-tidy.log" 2>&1
  local status=$?
  grep -E 'warning:|error:' "$1/clang-tidy.log" | sort -u >&2
  return "$status"
}
