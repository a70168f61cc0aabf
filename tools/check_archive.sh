#!/usr/bin/env bash
# Checks a program archive the way tools/build.sh does before embedding it,
# without building the installer (for a packaging pipeline):
#
#   tools/check_archive.sh PROGRAM_ARCHIVE.zip
#
# Every entry is unpacked and verified with the installer's own ZIP reader and
# path guard. Prints one line per problem ("name: problem") and exits 2, or a
# summary (entries, packed and unpacked size, largest file) and exits 0; exits
# 1 when the check itself cannot be built. The first run builds the check in
# build/native-tools.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/packages.sh
source "$root/tools/packages.sh"
# shellcheck source=tools/native_tools.sh
source "$root/tools/native_tools.sh"

if [[ $# -ne 1 || "$1" == -* ]]; then
  echo "usage: tools/check_archive.sh PROGRAM_ARCHIVE.zip" >&2
  exit 2
fi
build_archive_check check_archive.sh || exit 1
exec "$archive_check" "$1"
