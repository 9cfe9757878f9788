#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those missing; safe to run again.
# Usage: scripts/deps.sh [group...]   groups: build (default), demo, evaluate, windows, package
set -euo pipefail

groups=("${@:-build}")
pkgs=()
for g in "${groups[@]}"; do
  case "$g" in
    build)
      pkgs+=(build-essential cmake pkg-config git
             libopencv-dev libflatbuffers-dev flatbuffers-compiler
             libgtest-dev libgmock-dev googletest libbenchmark-dev
             clang libclang-rt-14-dev valgrind
             python3 python3-numpy python3-opencv
             opencv-doc) ;;
    demo)
      pkgs+=(opencv-doc python3-numpy python3-opencv) ;;
    evaluate)
      pkgs+=(opencv-doc python3-numpy python3-opencv python3-matplotlib) ;;
    windows)
      pkgs+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
             mingw-w64-x86-64-dev libz-mingw-w64-dev wine64
             dpkg-dev xz-utils debian-archive-keyring ninja-build llvm) ;;
    package)
      # Debian packages and their checks, the Windows bundle's import library and zip, and
      # the C# binding's tests under Mono.
      pkgs+=(dpkg-dev fakeroot lintian file binutils llvm zip mono-mcs mono-runtime) ;;
    *) echo "deps.sh: unknown group '$g'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

echo "deps.sh: installing ${missing[*]}" >&2
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
