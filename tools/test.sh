#!/usr/bin/env bash
# Runs every test: installs what the tests need (only what is missing), then
#   1. the native build of the portable code under AddressSanitizer and
#      UndefinedBehaviorSanitizer, with its CTest suite;
#   2. the Windows build, with its CTest suite under Wine (unit tests, the
#      Windows-only tests and the end-to-end runs of the real installer), on a
#      private Xvfb display and a private Wine prefix under build/, and two
#      release builds by tools/build.sh beside it (compared, signed, installed,
#      built again with new archives).
# Exits non-zero when anything fails.
#
#   tools/test.sh --only NAME [--wine]
# runs one test, or one table's row, in the one build it needs: NAME is a
# test file's name without "_test.cpp" (disk_space, installation_e2e), a
# CTest test (zip_recipes, path_names, e2e_signed) or a GoogleTest filter
# (DiskSpace*, 'Layouts/ProductVersionFoundTest.ReadsTheText/LengthInBytes').
# A portable unit test runs natively (under the sanitizers), or under Wine
# with --wine; a Windows-only or end-to-end test, and a filter with --wine,
# under Wine with the display, prefix and mount namespace of the full run.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/packages.sh
source "$root/tools/packages.sh"
# shellcheck source=tools/test_selection.sh
source "$root/tools/test_selection.sh"

only=""
wine_wanted=no
while [[ $# -gt 0 ]]; do
  case "$1" in
    --only) [[ $# -ge 2 && -n "$2" ]] || { echo "test.sh: --only needs a test's name" >&2; exit 2; }; only=$2; shift 2 ;;
    --wine) wine_wanted=yes; shift ;;
    *) echo "usage: tools/test.sh [--only NAME [--wine]]" >&2; exit 2 ;;
  esac
done
[[ $wine_wanted == no || -n "$only" ]] || { echo "test.sh: --wine goes with --only NAME" >&2; exit 2; }

set -e
ensure_packages g++-mingw-w64-x86-64 mingw-w64-tools libz-mingw-w64-dev cmake ninja-build python3 \
  wine wine64 xvfb xauth zip unzip libarchive-tools p7zip-full zlib1g-dev clang libclang-rt-14-dev googletest \
  osslsigncode openssl ca-certificates ccache unicode-data
set +e

# The release-build tests build the installer twice more: a compiler cache
# serves them from the Windows build's objects.
export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}

# Warnings are errors in every build made here, the release builds of
# tools/build.sh included (which leaves them warnings otherwise).
export MOLVERA_WERROR=ON

jobs=$(jobs_for_build)

# --only: which build runs NAME, and how (tools/test_selection.sh).
run_native=yes
run_windows=yes
only_regex=""
if [[ -n "$only" ]]; then
  select_only "$only" "$wine_wanted" || exit 2
  echo "test.sh: --only $only: CTest ${only_regex}${GTEST_FILTER:+, GoogleTest filter $GTEST_FILTER}," \
       "$([[ $run_native == yes ]] && echo natively)$([[ $run_windows == yes ]] && echo under Wine)"
fi
# The CTest run of a build folder: every test, or those of --only (shown in
# full, and counted: a filter that matches nothing fails).
run_ctest() {
  if [[ -z "$only_regex" ]]; then
    ctest --output-on-failure -j1
    return
  fi
  local log status ran
  log=$(mktemp)
  ctest --output-on-failure -j1 -V -R "$only_regex" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  if grep -q "^No tests were found" "$log"; then
    echo "test.sh: no CTest test $only_regex in $PWD" >&2
    status=1
  fi
  if [[ -n "${GTEST_FILTER:-}" ]]; then
    ran=0
    while read -r count; do ran=$((ran + count)); done < <(sed -n -E 's/.*\[==========\] ([0-9]+) tests? from .* ran.*/\1/p' "$log")
    if [[ $ran -eq 0 ]]; then
      echo "test.sh: no test matched $GTEST_FILTER" >&2
      status=1
    fi
  fi
  rm -f "$log"
  return "$status"
}
export -f run_ctest
export only_regex
# MOLVERA_BUILD_NAME=x uses build/x-native, build/x-win and build/x-wineprefix.
prefix="$root/build/${MOLVERA_BUILD_NAME:+$MOLVERA_BUILD_NAME-}"
status=0
step() { echo; echo "==== $*"; }

# ---- native
native="${prefix}native"
if [[ $run_native == yes ]]; then
step "native build (ASan + UBSan) in $native"
if cmake -S "$root" -B "$native" -G Ninja -DMOLVERA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DMOLVERA_TESTS=ON \
     -DMOLVERA_WERROR=ON &&
   cmake --build "$native" -- -j"$jobs"; then
  step "native tests"
  (cd "$native" && run_ctest) || status=1
else
  echo "native build failed" >&2
  status=1
fi
fi
if [[ $run_windows == no ]]; then
  step "result"
  if [[ $status == 0 ]]; then echo "all tests passed"; else echo "SOME TESTS FAILED"; fi
  exit $status
fi

# ---- Windows, under Wine
win="${prefix}win"
step "Windows build in $win"
if ! { cmake -S "$root" -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
         -DCMAKE_BUILD_TYPE=Release -DMOLVERA_TESTS=ON -DMOLVERA_ARCHIVE= -DMOLVERA_VERSION= -DMOLVERA_WERROR=ON &&
       cmake --build "$win" -- -j"$jobs"; }; then
  echo "Windows build failed" >&2
  exit 1
fi

export WINEPREFIX="${prefix}wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

# A display of our own for the message boxes.
display=""
for n in $(seq 90 140); do
  if [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]]; then display=$n; break; fi
done
[[ -n "$display" ]] || { echo "no free X display number" >&2; exit 1; }
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"${prefix}xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"

wineserver_started=0
cleanup() {
  if [[ $wineserver_started == 1 ]]; then wineserver -k >/dev/null 2>&1 || true; fi
  kill "$xvfb_pid" >/dev/null 2>&1 || true
  wait "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.1; done

if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  step "creating the Wine prefix $WINEPREFIX"
  wineboot -i >"${prefix}wineboot.log" 2>&1 </dev/null || true
  wineserver -w >/dev/null 2>&1 || true
fi
# One wine server for the whole run, so that each program starts quickly.
# It runs with the tests in a mount namespace of their own (when there can
# be one: root): the end-to-end tests mount small and read-only file systems
# over their sandbox folders, which the wine server must see, since it opens
# the files of every Wine process, and nothing outside this run may; they go
# with the namespace however the run ends. MOLVERA_MOUNT_NAMESPACE names it
# for the tests, which mount nothing elsewhere.
wine_tests() {
  if [[ ${1:-} == own-mounts ]]; then MOLVERA_MOUNT_NAMESPACE=$(readlink /proc/self/ns/mnt); export MOLVERA_MOUNT_NAMESPACE; fi
  wineserver -p >/dev/null 2>&1 </dev/null
  cd "$win" && run_ctest
}
export -f wine_tests
export win
# A server that an interrupted earlier run left for this prefix would be
# outside that namespace: it goes first.
wineserver -k >/dev/null 2>&1 || true
wineserver_started=1

step "Windows tests under Wine"
if unshare -m --propagation private true 2>/dev/null; then
  unshare -m --propagation private bash -c 'wine_tests own-mounts' || status=1
else
  echo "note: no mount namespace of our own (unshare -m needs root): the tests that mount file systems are skipped" >&2
  bash -c wine_tests || status=1
fi
echo "the boxes the end-to-end tests read: $win/tests/e2e/boxes-read.txt"

step "result"
if [[ $status == 0 ]]; then echo "all tests passed"; else echo "SOME TESTS FAILED"; fi
exit $status
