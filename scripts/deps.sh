#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those missing; safe to run again. Says
# which it installs and shows apt-get's own progress. Needs root, or sudo, when a package is
# missing.
# Usage: scripts/deps.sh [group...]   groups: build (default), demo, windows, package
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

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "deps.sh: ${#missing[@]} Debian packages are missing: ${missing[*]}" >&2
    echo "deps.sh: installing them needs root: run this as root, or install sudo" >&2
    exit 1
  fi
  sudo_cmd=(sudo)
fi
echo "deps.sh: installing ${#missing[@]} Debian packages for '${groups[*]}' with apt-get" \
     "(on a fresh machine this takes minutes):"
printf '  %s\n' "${missing[@]}"
export DEBIAN_FRONTEND=noninteractive
echo "deps.sh: apt-get update"
"${sudo_cmd[@]}" apt-get update
echo "deps.sh: apt-get install"
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
echo "deps.sh: installed ${missing[*]}"
