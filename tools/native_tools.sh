# shellcheck shell=bash disable=SC2034,SC2154  # uses the caller's $root; sets archive_check for it
# Sourced by tools/build.sh and tools/check_archive.sh, after tools/packages.sh:
# the archive check (the installer's own ZIP reader and path guard, built for
# this machine, in build/native-tools).

# Why the path $1 cannot be handed to CMake and the tools it runs, in a line
# that names it as the $2 ("source folder", "build folder", "archive"); nothing
# when it can. They take every other character as it is, never through a
# shell. The archive is named to CMake alone; the folders to the resource
# compiler too, inside a quoted string.
unusable_path() {
  local fix="move it to a folder whose path has none"
  [[ $2 != "source folder" ]] || fix="clone the project into a folder whose path has none"
  case "$1" in
    *$'\n'* | *$'\r'*) echo "the $2 \"$1\" holds a line break, which CMake cannot keep; $fix"; return ;;
  esac
  [[ $2 != archive ]] || return 0
  case "$1" in
    *';'*) echo "the $2 $1 holds \";\", which CMake takes for a list separator; $fix" ;;
    *'"'* | *\\*) echo "the $2 $1 holds a quotation mark or a backslash, which the resource compiler cannot take in a path; $fix" ;;
  esac
}

# Sets archive_check to the check program, building it first when needed.
# MOLVERA_ARCHIVE_CHECK_PROGRAM names one already built instead (the tests
# pass the one of their own build). $1: the caller's name, for messages.
build_archive_check() {
  if [[ -n "${MOLVERA_ARCHIVE_CHECK_PROGRAM:-}" ]]; then
    archive_check=$MOLVERA_ARCHIVE_CHECK_PROGRAM
    return 0
  fi
  local why
  why=$(unusable_path "$root" "source folder")
  if [[ -n "$why" ]]; then
    echo "$1: $why" >&2
    return 1
  fi
  ensure_packages g++ zlib1g-dev cmake ninja-build
  local dir="$root/build/native-tools"
  local log="$root/build/native-tools.log"
  mkdir -p "$root/build"
  # About a minute of compiling, the first time, is not taken for a hang.
  [[ -x "$dir/installer/molvera_archive_check" ]] || echo "$1: building the archive check, once: about a minute" >&2
  if ! { cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMOLVERA_TESTS=OFF \
             -DMOLVERA_WERROR="${MOLVERA_WERROR:-OFF}" &&
         cmake --build "$dir" --target molvera_archive_check -- -j"$(jobs_for_build)"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "$1: could not build the archive check (output above, also in $log)" >&2
    return 1
  fi
  archive_check="$dir/installer/molvera_archive_check"
}
