# The build settings from the environment, for scripts/run, scripts/package and scripts/install.
# With KAVLOR_BACKEND_URL set (and KAVLOR_BACKEND_ANON_KEY, KAVLOR_STORAGE_ORIGIN,
# KAVLOR_PROVIDER_ORIGIN as needed), the build is for that backend; otherwise for the local
# stand-in. KAVLOR_UPDATE_ENDPOINT, KAVLOR_UPDATE_PUBKEY, KAVLOR_PROJECT_URL and
# KAVLOR_PACKAGE_MAINTAINER are passed on when set. Sets backend_url, anon_key, use_standin and
# the CMake arguments in `settings`. Sourced after common.sh.

standin_url="http://127.0.0.1:54321"
standin_storage="http://127.0.0.1:54322"
standin_key="standin-anon-key"

if [ -n "${KAVLOR_BACKEND_URL:-}" ]; then
  backend_url=$KAVLOR_BACKEND_URL
  anon_key=${KAVLOR_BACKEND_ANON_KEY:?KAVLOR_BACKEND_ANON_KEY is needed with KAVLOR_BACKEND_URL}
  storage_origin=${KAVLOR_STORAGE_ORIGIN:?KAVLOR_STORAGE_ORIGIN is needed with KAVLOR_BACKEND_URL}
  provider_origin=${KAVLOR_PROVIDER_ORIGIN:-$KAVLOR_BACKEND_URL}
  use_standin=0
else
  backend_url=$standin_url
  anon_key=$standin_key
  storage_origin=$standin_storage
  provider_origin=$standin_url
  use_standin=1
fi

settings=(-DKAVLOR_BUILD_TESTS=OFF -DKAVLOR_BACKEND_URL="$backend_url" -DKAVLOR_BACKEND_ANON_KEY="$anon_key"
  -DKAVLOR_STORAGE_ORIGIN="$storage_origin" -DKAVLOR_PROVIDER_ORIGIN="$provider_origin")
[ -z "${KAVLOR_UPDATE_ENDPOINT:-}" ] || settings+=(-DKAVLOR_UPDATE_ENDPOINT="$KAVLOR_UPDATE_ENDPOINT")
[ -z "${KAVLOR_UPDATE_PUBKEY:-}" ] || settings+=(-DKAVLOR_UPDATE_PUBKEY="$KAVLOR_UPDATE_PUBKEY")
[ -z "${KAVLOR_PROJECT_URL:-}" ] || settings+=(-DKAVLOR_PROJECT_URL="$KAVLOR_PROJECT_URL")
[ -z "${KAVLOR_PACKAGE_MAINTAINER:-}" ] || settings+=(-DKAVLOR_PACKAGE_MAINTAINER="$KAVLOR_PACKAGE_MAINTAINER")

# A release build with these settings into its own folder (scripts/package and scripts/install
# share it), hardened with Debian's build flags (less their debugging information: the package is
# stripped).
release_build() {
  build_dir=${KAVLOR_RELEASE_BUILD_DIR:-$root/build-release}
  local flags=(env DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get) compile link
  compile=$(cd "$root" && echo " $("${flags[@]}" CPPFLAGS) $("${flags[@]}" CXXFLAGS) " | sed 's/ -g / /')
  link=$(cd "$root" && "${flags[@]}" LDFLAGS)
  build_all "${settings[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_C_FLAGS="$compile" -DCMAKE_CXX_FLAGS="$compile" -DCMAKE_EXE_LINKER_FLAGS="$link" \
    -DCMAKE_SHARED_LINKER_FLAGS="$link" -DCMAKE_MODULE_LINKER_FLAGS="$link"
}
