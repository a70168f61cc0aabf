#!/usr/bin/env bash
# The release build is reproducible and stamps its version: tools/build.sh
# --version 2.4.1 in two fresh build folders gives two byte-identical
# installers (the demo product's archive included), with neither folder's
# path nor the sources' inside, and FileVersion 2.4.1.0 / "2.4.1" read back.
# The first folder stays for the signing test.
#
#   reproducible_build_test.sh SOURCE_ROOT FIRST_BUILD_FOLDER SECOND_BUILD_FOLDER
set -uo pipefail

root=$1
# shellcheck source=tests/release/release_test_lib.sh
source "$root/tests/release/release_test_lib.sh"
first=$2
second=$3
version=2.4.1

for build in "$first" "$second"; do
  rm -rf "$build"
  echo "== tools/build.sh --version $version in $build"
  start=$SECONDS
  if ! MOLVERA_BUILD_DIR="$build" "$root/tools/build.sh" --version "$version" >"$build.log" 2>&1; then
    cat "$build.log"
    echo "FAIL: the build in $build failed"
    exit 1
  fi
  tail -n 1 "$build.log"
  echo "   $((SECONDS - start)) s"
done

exe_a="$first/installer/InstaladorMolvera.exe"
exe_b="$second/installer/InstaladorMolvera.exe"
sha256sum "$exe_a" "$exe_b" "$first/payload/program.zip" "$second/payload/program.zip"
cmp "$exe_a" "$exe_b" || problem "the two installers differ"
cmp "$first/payload/program.zip" "$second/payload/program.zip" || problem "the two demo archives differ"

for path in "$first" "$second" "$root"; do
  if grep -qaF "$path" "$exe_a" "$exe_b"; then problem "an installer holds the path $path"; fi
done
python3 "$root/tests/release/check_installer_image.py" "$exe_a" "$first/payload/program.zip" "$version" ||
  problem "the installer's image"

finish_test "reproducible, version $version"
