#!/usr/bin/env bash
# Builds InstaladorMolvera.exe with the mingw-w64 cross compiler, installing
# the Debian packages it needs first (only those missing).
#
#   tools/build.sh [PROGRAM_ARCHIVE.zip]
#
# Without an archive the installer carries the demo product. The result is
# build/win/installer/InstaladorMolvera.exe.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/packages.sh
source "$root/tools/packages.sh"

ensure_packages g++-mingw-w64-x86-64 mingw-w64-tools libz-mingw-w64-dev cmake ninja-build python3

archive=""
if [[ $# -ge 1 && -n "$1" ]]; then
  archive=$(realpath "$1")
  [[ -f "$archive" ]] || { echo "build.sh: no such archive: $1" >&2; exit 2; }
fi

build="$root/build/win"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DMOLVERA_ARCHIVE="$archive"
cmake --build "$build" --target InstaladorMolvera -- -j"$(jobs_for_build)"

exe="$build/installer/InstaladorMolvera.exe"
echo "built $exe ($(stat -c %s "$exe") bytes, archive $(stat -c %s "$build/payload/program.zip") bytes)"
