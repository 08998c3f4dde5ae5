# Shared by scripts/run and scripts/test: packages, front-end installs, build.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=${KAVLOR_BUILD_DIR:-$root/build}

apt_packages=(
  g++ cmake make pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libexpected-dev libasio-dev
  libbrotli-dev libsodium-dev libsqlite3-dev uuid-dev libcpp-httplib-dev googletest
  clang libclang-rt-14-dev clang-format clang-tidy
  webkit2gtk-driver xvfb xauth dbus dbus-x11 at-spi2-core libglib2.0-bin x11-utils
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  ffmpeg minisign openssl curl fonts-noto-color-emoji
  libx11-dev libxtst-dev libegl-dev iproute2 util-linux bubblewrap xdg-dbus-proxy
  exfatprogs exfat-fuse
  librsvg2-bin icnsutils icoutils desktop-file-utils appstream dpkg-dev lintian
)

log() { printf '\n== %s\n' "$*" >&2; }

install_packages() {
  local missing=()
  for p in "${apt_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    log "installing ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  if ! command -v node >/dev/null || [ "$(node -p 'process.versions.node.split(".")[0]')" -lt 20 ]; then
    echo "Node.js 20 or newer is required" >&2
    exit 1
  fi
}

# npm ci in every Node project of the repository that has a lock.
install_node_projects() {
  local dir
  for dir in web standin e2e bench; do
    if [ -f "$root/$dir/package-lock.json" ]; then
      local stamp="$root/$dir/node_modules/.kavlor-lock"
      if ! cmp -s "$root/$dir/package-lock.json" "$stamp" 2>/dev/null; then
        log "npm ci in $dir"
        (cd "$root/$dir" && npm ci --no-audit --no-fund --loglevel=error) || return 1
        cp "$root/$dir/package-lock.json" "$stamp"
      fi
    fi
  done
}

# Parallel build jobs: CMAKE_BUILD_PARALLEL_LEVEL when set, else one per core.
build_jobs() { echo "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"; }

# Shows a build's progress as one line per whole percent reached (the first step of each), and
# every other line (warnings, errors) as it comes.
build_progress() {
  awk '
    /^\[ *[0-9]+%\] / {
      percent = substr($0, 2, index($0, "%") - 2) + 0
      if (percent != shown) { shown = percent; print; fflush() }
      next
    }
    { print; fflush() }'
}

build_all() {
  log "configure and build ($build_dir, $(build_jobs) jobs)"
  cmake -S "$root" -B "$build_dir" "$@" >/dev/null || return 1
  # The build's own status is what counts (also under pipefail).
  cmake --build "$build_dir" -j "$(build_jobs)" -- --no-print-directory | build_progress
  return "${PIPESTATUS[0]}"
}
