#!/usr/bin/env bash
# Checks a program archive the way tools/build.sh does before embedding it,
# without building the installer (for a packaging pipeline):
#
#   tools/check_archive.sh [--] PROGRAM_ARCHIVE.zip
#
# Every entry is unpacked and verified with the installer's own ZIP reader and
# path guard. Prints one line per problem ("name": problem) and the closing
# line "refused: N problems in PROGRAM_ARCHIVE.zip", and exits 2; or its
# warnings and the closing line "accepted: PROGRAM_ARCHIVE.zip: ..." (entries,
# packed and unpacked size, largest file), and exits 0; exits 1 when the check
# itself cannot be built. One archive at a time. The first run builds the
# check in build/native-tools.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/packages.sh
source "$root/tools/packages.sh"
# shellcheck source=tools/native_tools.sh
source "$root/tools/native_tools.sh"

case "${1-}" in
  "" | -h | --help)
    echo "usage: tools/check_archive.sh [--] PROGRAM_ARCHIVE.zip" >&2
    exit 2
    ;;
  --) shift ;;
esac
[[ $# -gt 0 ]] || { echo "usage: tools/check_archive.sh [--] PROGRAM_ARCHIVE.zip" >&2; exit 2; }
build_archive_check check_archive.sh || exit 1
# Every argument is an archive's name, a leading "-" too; the check says
# when more than one was given.
exec "$archive_check" -- "$@"
