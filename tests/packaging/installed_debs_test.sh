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

step "the README's commands for the installed packages, as written"
# Its first complete program (app.c), then the commands of the Debian section, with the scratch
# root standing in for /.
awk '/^```c$/ {f = 1; next} f && /^```$/ {exit} f {print}' "$source_dir/README.md" > "$work/app.c"
awk '/^### From the Debian packages/ {d = 1} d && /^Then, with nothing else set/ {t = 1}
     t && /^```sh$/ {f = 1; next} f && /^```$/ {exit} f {print}' "$source_dir/README.md" \
  > "$work/readme_commands.sh"
grep -q "siamtrack_tracker_update" "$work/app.c" ||
  { echo "FAIL: the README's first program does not use the handle interface"; exit 1; }
[ -s "$work/readme_commands.sh" ] || { echo "FAIL: no commands in the README's Debian section"; exit 1; }
while IFS= read -r line; do
  case "$line" in
    *opencv-doc/examples/data/vtest.avi*)
      [ -f /usr/share/doc/opencv-doc/examples/data/vtest.avi ] ||
        { echo "(skipped, no opencv-doc: $line)"; continue; } ;;
  esac
  run="$(printf '%s\n' "$line" | sed -e "s|/usr/share/siamtrack/|$root/usr/share/siamtrack/|g" \
                                      -e "s|^siamtrack|$root/usr/bin/siamtrack|")"
  echo "\$ $line"
  (cd "$work" && PYTHONPATH="$root/usr/lib/python3/dist-packages" bash -euo pipefail -c "$run") ||
    { echo "FAIL: the README's command failed: $line"; exit 1; }
done < "$work/readme_commands.sh"
[ ! -f /usr/share/doc/opencv-doc/examples/data/vtest.avi ] || [ -s "$work/sheet.png" ] ||
  { echo "FAIL: the README's contact sheet command wrote no sheet.png"; exit 1; }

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
  step "siamtrack-contact-sheet on those boxes"
  "$root/usr/bin/siamtrack-contact-sheet" "$video" "$work/boxes.csv" "$work/sheet.png" --every 5
  [ -s "$work/sheet.png" ] || { echo "FAIL: siamtrack-contact-sheet wrote no sheet"; exit 1; }
else
  echo "(no $video: opencv-doc is not installed; the tracker's and the contact sheet's --help instead)"
  "$root/usr/bin/siamtrack" --help >/dev/null
  "$root/usr/bin/siamtrack-contact-sheet" --help >/dev/null
fi

step "dpkg install and remove leave no package behind"
# Each package's maintainer scripts and conffiles: a package with a postrm or a conffile stays
# in the "config-files" state ("rc") after `apt-get remove`.
for deb in "${packages[@]}"; do
  members="$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ')"
  case " $members" in
    *" postrm "*|*" conffiles "*)
      echo "FAIL: $(basename "$deb") carries $members(a postrm or conffiles keep it after a remove)"
      exit 1 ;;
  esac
done
# Then dpkg itself, in a scratch database and root of its own: install all four, remove them,
# and none may be left in any state. Maintainer scripts would run outside the scratch root, so
# ldconfig is a stand-in that does nothing.
admin="$work/dpkg"
mkdir -p "$admin/updates" "$admin/info" "$admin/triggers" "$work/instroot" "$work/stub"
: > "$admin/status"
: > "$admin/available"
printf '#!/bin/sh\nexit 0\n' > "$work/stub/ldconfig"
chmod +x "$work/stub/ldconfig"
scratch_dpkg() {
  PATH="$work/stub:$PATH" dpkg --admindir="$admin" --instdir="$work/instroot" --log=/dev/null \
    --force-depends --force-not-root --force-script-chrootless "$@"
}
if scratch_dpkg --install "${packages[@]}" > "$work/dpkg.log" 2>&1; then
  scratch_dpkg --remove libsiamtrack0 libsiamtrack-dev siamtrack-tools python3-siamtrack \
    >> "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; echo "FAIL: dpkg --remove"; exit 1; }
  left="$(dpkg-query --admindir="$admin" -W -f='${db:Status-Abbrev} ${Package}\n' 2>/dev/null |
          grep -v '^un ' || true)"
  if [ -n "$left" ]; then
    echo "FAIL: after dpkg --remove these remain (rc: config-files):"
    echo "$left"
    exit 1
  fi
  echo "installed and removed in a scratch database: nothing left"
elif [ "$(id -u)" -ne 0 ]; then
  echo "(dpkg cannot install into a scratch root without root here; the control files above are checked)"
else
  cat "$work/dpkg.log"
  echo "FAIL: dpkg --install into a scratch root"
  exit 1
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
