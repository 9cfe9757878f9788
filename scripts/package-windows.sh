#!/usr/bin/env bash
# Builds the Windows bundle build-packages/siamtrack-<version>-win64.zip: the DLL (with its
# version resource), its import libraries for Microsoft's linker (siamtrack.lib) and MinGW
# (libsiamtrack.dll.a), the header, the C# binding, the C++ and C# hosts, the demonstration
# models, a README and the licence notices of what the DLL contains (OpenCV, zlib, FlatBuffers).
#
# Usage: scripts/package-windows.sh [windows-build-dir] [out-dir]
#        (defaults: build-windows, build-packages)
# Environment: SIAMTRACK_LINUX_BUILD, a Linux build folder whose demonstration models to take
# (default: one made in <windows-build-dir>/linux-tools for the model generator only);
# SIAMTRACK_WERROR=1 treats warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

bash scripts/deps.sh build windows package

build="${1:-build-windows}"
out="${2:-build-packages}"
bash scripts/build-windows.sh "$build"
build="$(cd "$build" && pwd)"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"

version="$(sed -n 's/^#define SIAMTRACK_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' \
           include/siamtrack.h | paste -sd.)"
name="siamtrack-$version-win64"

# The demonstration models, made by the model generator of a Linux build.
linux="${SIAMTRACK_LINUX_BUILD:-$build/linux-tools}"
if [ ! -f "$linux/models/demo/demo_search.mnn" ]; then
  cmake -S . -B "$linux" -DCMAKE_BUILD_TYPE=Release -DSIAMTRACK_BUILD_TESTS=OFF \
        -DSIAMTRACK_BUILD_BENCH=OFF -DSIAMTRACK_TOOLS=make_demo_models >/dev/null
  cmake --build "$linux" --target demo_models -j "$jobs"
fi

# The C# host, compiled for x64 (.NET Framework 4 or Mono); one assembly with the binding.
mcs_flags=(-nologo -optimize+ -platform:x64)
if [ "${SIAMTRACK_WERROR:-0}" = "1" ]; then mcs_flags+=(-warnaserror); fi
mcs "${mcs_flags[@]}" -out:"$build/bin/SiamtrackHost.exe" bindings/csharp/Siamtrack.cs \
    bindings/csharp/host/SiamtrackHost.cs

stage="$out/$name"
rm -rf "$stage" "$out/$name.zip"
mkdir -p "$stage"/{bin,lib,include,bindings/csharp/host,models,licenses}
cp "$build/bin/siamtrack.dll" "$build/bin/siamtrack_win_host.exe" "$build/bin/SiamtrackHost.exe" \
   "$stage/bin/"
cp "$build/lib/siamtrack.lib" "$build/lib/libsiamtrack.dll.a" "$stage/lib/"
cp -r include/. "$stage/include/"
cp bindings/csharp/Siamtrack.cs "$stage/bindings/csharp/"
cp bindings/csharp/host/SiamtrackHost.cs "$stage/bindings/csharp/host/"
cp "$linux/models/demo/demo_template.mnn" "$linux/models/demo/demo_search.mnn" "$stage/models/"
sed "s/@VERSION@/$version/" packaging/windows/README.txt.in > "$stage/README.txt"

# Licence notices of what is linked into the DLL.
deps="${SIAMTRACK_WINDOWS_DEPS:-$build/deps}"
cp "$deps/opencv/LICENSE" "$stage/licenses/OpenCV.txt"
# and those of the third-party code OpenCV's modules carry (e.g. SoftFloat in core)
for f in "$deps"/opencv/share/licenses/opencv4/*; do
  [ -f "$f" ] && cp "$f" "$stage/licenses/OpenCV-$(basename "$f" .txt).txt"
done
cp /usr/share/doc/libz-mingw-w64-dev/copyright "$stage/licenses/zlib.txt"
{
  cat /usr/share/doc/libflatbuffers-dev/copyright
  echo
  echo "-- The Apache License 2.0 in full:"
  echo
  cat /usr/share/common-licenses/Apache-2.0
} > "$stage/licenses/FlatBuffers.txt"
# Windows users read text with CR LF line ends.
find "$stage" \( -name '*.txt' -o -name '*.cs' -o -name '*.h' -o -name '*.hpp' \) \
     -exec sed -i 's/\r\?$/\r/' {} +

(cd "$out" && zip -q -r -X "$name.zip" "$name")
rm -rf "$stage"
echo "package-windows.sh: $out/$name.zip ($(stat -c %s "$out/$name.zip") bytes)"
