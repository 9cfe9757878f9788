#!/usr/bin/env bash
# The Debian packages, unpacked into a scratch root (dpkg -x, as `apt install` would place
# them), used from the installed files alone: a C program built with pkg-config, a CMake project
# with find_package(siamtrack 0.2), `siamtrack track` on the demonstration video with the
# packaged models, and `import siamtrack` with Debian's /usr/bin/python3.
#
# Usage: tests/packaging/installed_debs_test.sh [DEB_DIR]    (default: build-packages)
# Exit status 77 (a skip) when DEB_DIR holds no packages (scripts/package.sh makes them).
# CI runs it right after scripts/package.sh (.ci/run).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
debs="${1:-$source_dir/build-packages}"
video="${SIAMTRACK_TEST_VIDEO:-/usr/share/doc/opencv-doc/examples/data/vtest.avi}"

shopt -s nullglob
packages=("$debs"/*.deb)
if [ "${#packages[@]}" -eq 0 ]; then
  echo "SKIP: no packages in $debs (bash scripts/package.sh builds them)"
  exit 77
fi
for name in libsiamtrack0 libsiamtrack-dev siamtrack-tools python3-siamtrack; do
  found=("$debs/${name}"_*.deb)
  if [ "${#found[@]}" -ne 1 ]; then
    echo "FAIL: expected one ${name}_*.deb in $debs, found ${#found[@]}"
    exit 1
  fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
root="$work/root"
for deb in "${packages[@]}"; do
  dpkg -x "$deb" "$root"
done
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)"
libdir="$root/usr/lib/$multiarch"
# The scratch root stands in for /: the loader finds its libraries through LD_LIBRARY_PATH, as
# it would find /usr/lib/<triplet> after a real installation.
export LD_LIBRARY_PATH="$libdir"
export PKG_CONFIG_PATH="$libdir/pkgconfig"

step() { echo "== $*"; }

step "library: SONAME and version"
soname="$(readelf -d "$libdir/libsiamtrack.so.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
[ "$soname" = "libsiamtrack.so.0" ] || { echo "FAIL: SONAME '$soname'"; exit 1; }
version="$(dpkg-deb -f "$debs"/libsiamtrack0_*.deb Version)"
[ "$(pkg-config --modversion siamtrack)" = "$version" ] ||
  { echo "FAIL: pkg-config version $(pkg-config --modversion siamtrack), package $version"; exit 1; }

step "C program through pkg-config"
cat > "$work/app.c" <<'C'
#include <stdio.h>
#include <string.h>
#include <siamtrack.h>
int main(void) {
    static unsigned char frame[720 * 1280 * 3];
    float box[4];
    char header[32];
    snprintf(header, sizeof header, "%d.%d.%d", SIAMTRACK_VERSION_MAJOR, SIAMTRACK_VERSION_MINOR,
             SIAMTRACK_VERSION_PATCH);
    if (strcmp(siamtrack_version(), header) != 0) return 1;
    if (track_run_checked(frame, box) != SIAMTRACK_ERROR_NOT_READY) return 2;
    printf("siamtrack %s: %s\n", siamtrack_version(), track_last_error());
    return 0;
}
C
# shellcheck disable=SC2046
cc -o "$work/app" "$work/app.c" $(pkg-config --cflags --libs siamtrack)
reported="$("$work/app")"
echo "$reported"
# The library, the header and the packages carry one version.
[ "${reported%%:*}" = "siamtrack $version" ] ||
  { echo "FAIL: the library reports '${reported%%:*}', the packages are $version"; exit 1; }
# The program took the packaged library, not some other copy.
# (ldd's output is read whole: grep -q would stop reading early, and under pipefail the write
# error of ldd would fail the step.)
loaded="$(ldd "$work/app")"
grep -q "$libdir/libsiamtrack.so.0" <<<"$loaded" || { echo "$loaded"; exit 1; }

step "CMake project through find_package(siamtrack 0.2)"
models=("$root/usr/share/siamtrack/models/demo_template.mnn"
        "$root/usr/share/siamtrack/models/demo_search.mnn")
cmake -S "$source_dir/tests/tools/install_host" -B "$work/host" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$work/host" >/dev/null
"$work/host/host_cmake" "${models[@]}"

step "siamtrack track on the demonstration video"
if [ -f "$video" ]; then
  (cd "$work" && "$root/usr/bin/siamtrack" track --video "$video" --box 282,378,52,132 \
                   --start 540 --frames 10 --out "$work/boxes.csv")
  rows="$(($(wc -l < "$work/boxes.csv") - 1))"
  [ "$rows" -eq 10 ] || { echo "FAIL: $rows rows in boxes.csv, 10 expected"; exit 1; }
else
  echo "(no $video: opencv-doc is not installed; the tracker's --help instead)"
  "$root/usr/bin/siamtrack" --help >/dev/null
fi

step "import siamtrack with /usr/bin/python3"
(cd "$work" && PYTHONPATH="$root/usr/lib/python3/dist-packages" /usr/bin/python3 -c "
import siamtrack
siamtrack.Library()
maps = open('/proc/self/maps').read()
assert '$libdir/libsiamtrack.so.0' in maps, 'not the packaged library'
print('import siamtrack: ok, library', '$libdir/libsiamtrack.so.0')
")
echo "installed_debs_test: ok"
