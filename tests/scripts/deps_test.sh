#!/usr/bin/env bash
# scripts/deps.sh with stand-ins for dpkg-query, apt-get and sudo on PATH: it names the packages
# it installs, lets apt-get's own progress through, installs nothing when nothing is missing,
# and says plainly when it cannot become root.
set -euo pipefail
deps="$(cd "$(dirname "$0")/../.." && pwd)/scripts/deps.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; echo "--- output:"; cat "$work/out"; exit 1; }

stubs() {  # stubs DIR INSTALLED...: a dpkg-query that knows only the given packages as installed
  mkdir -p "$1"
  local dir="$1"; shift
  printf '#!/bin/sh\ncase " %s " in *" $3 "*) printf "install ok installed";; *) exit 1;; esac\n' \
    "$*" > "$dir/dpkg-query"
  # apt-get prints what it does, as the real one shows its progress; the calls are recorded.
  printf '#!/bin/sh\necho "$*" >> "%s/apt-calls"\necho "Progress: apt-get $1 at 100%%"\n' \
    "$work" > "$dir/apt-get"
  printf '#!/bin/sh\necho sudo >> "%s/apt-calls"\nexec "$@"\n' "$work" > "$dir/sudo"
  chmod +x "$dir"/*
}

# Missing: cmake and git of the build group.
stubs "$work/bin" build-essential pkg-config libopencv-dev libflatbuffers-dev flatbuffers-compiler \
  libgtest-dev libgmock-dev googletest libbenchmark-dev clang libclang-rt-14-dev valgrind python3 \
  python3-numpy python3-opencv opencv-doc
PATH="$work/bin:$PATH" bash "$deps" build > "$work/out" 2>&1 || fail "deps.sh failed"
grep -q "installing 2 Debian packages for 'build'" "$work/out" || fail "no count of what it installs"
grep -qx "  cmake" "$work/out" && grep -qx "  git" "$work/out" || fail "the packages are not named"
grep -q "Progress: apt-get update" "$work/out" || fail "apt-get update's output is hidden"
grep -q "Progress: apt-get install" "$work/out" || fail "apt-get install's output is hidden"
grep -q -- "-qq" "$work/apt-calls" && fail "apt-get is told to be quiet: $(cat "$work/apt-calls")"
grep -q "install -y --no-install-recommends cmake git" "$work/apt-calls" || fail "apt-get install call"

# Nothing missing: no apt-get at all, no output.
rm -f "$work/apt-calls"
stubs "$work/all" opencv-doc python3-numpy python3-opencv
PATH="$work/all:$PATH" bash "$deps" demo > "$work/out" 2>&1 || fail "deps.sh failed"
[ ! -e "$work/apt-calls" ] || fail "apt-get ran though nothing was missing"
[ ! -s "$work/out" ] || fail "output though nothing was missing"

# Not root and no sudo: a plain message instead of "sudo: command not found".
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null 2>&1; then
  rm "$work/bin/sudo"
  mkdir "$work/nosudo"
  for tool in bash env sh cat grep id printf; do ln -s "$(command -v "$tool")" "$work/nosudo/$tool"; done
  cp "$deps" "$work/deps.sh"  # where the unprivileged user can read it
  chmod -R a+rX "$work"
  if setpriv --reuid=65534 --regid=65534 --clear-groups env PATH="$work/bin:$work/nosudo" \
       bash "$work/deps.sh" build > "$work/out" 2>&1; then
    fail "deps.sh succeeded without root or sudo"
  fi
  grep -q "run this as root, or install sudo" "$work/out" || fail "no plain message without sudo"
fi
echo "deps_test: ok"
