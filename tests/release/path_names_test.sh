#!/usr/bin/env bash
# tools/build.sh takes any archive path and any clone path as it is: a table
# of archive names (spaces, accents, ( ) ' " $ & ; `, a leading -, glob
# characters, a backslash) in a folder whose own name holds such characters,
# each built into an installer that carries that very archive (the summary's
# SHA-256, read back out of the image by build.sh, is the archive's), or
# refused with its line; then a copy of the sources in a folder such as
# "dir (copia) $x ... `touch INYECTADO`", which builds the demo product. No
# text of a name ever runs as a command.
#
#   path_names_test.sh SOURCE_ROOT BUILD_FOLDER WORK_FOLDER
set -uo pipefail

root=$1
# shellcheck source=tests/release/release_test_lib.sh
source "$root/tests/release/release_test_lib.sh"
build=$2
work=$3
rm -rf "$work" "$build"
# shellcheck disable=SC2016  # a dollar sign and a backtick, as they are
folder="$work/archivos (copia) \$x 'q' & ñ \`touch INYECTADO\`"
mkdir -p "$folder"
exe="$build/installer/InstaladorMolvera.exe"

# shellcheck disable=SC2016
names=(
  "programa (1).zip"
  "it's.zip"
  'dice "hola".zip'
  'precio $5 $HOME ${x}.zip'
  "a & b.zip"
  "a; b.zip"
  'x`touch INYECTADO`.zip'
  '$(touch INYECTADO).zip'
  "-programa.zip"
  "canción ñandú.zip"
  'barra\invertida.zip'
  "*?[a].zip"
  "  espacios  .zip"
)
python3 - "$folder" "${names[@]}" <<'EOF'
import sys, zipfile
folder, names = sys.argv[1], sys.argv[2:]
for name in names:
    tree = {"Molvera.exe": b"MZ", "ConfigurarImpresora.exe": b"MZ", "Desinstalar.exe": b"MZ",
            "icono/molvera.ico": b"\0\0\1\0", "app/nombre.txt": name.encode()}
    with zipfile.ZipFile(f"{folder}/{name}", "w", zipfile.ZIP_DEFLATED) as z:
        for entry, data in tree.items():
            z.writestr(entry, data)
EOF

no_command_ran() {
  local found
  found=$(find "$work" "$build" "$root" -name INYECTADO 2>/dev/null)
  [[ -z "$found" ]] || problem "$1: a name's text ran as a command: $found"
  find "$work" "$build" "$root" -name INYECTADO -delete 2>/dev/null
}

for name in "${names[@]}"; do
  echo "== build.sh -- \"$name\" (in $folder)"
  output=$(cd "$folder" && MOLVERA_BUILD_DIR="$build" "$root/tools/build.sh" -- "$name" 2>&1)
  status=$?
  printf '%s\n' "$output" | grep -v '^\[[0-9]*/[0-9]*\]' | sed 's/^/  | /'
  [[ $status -eq 0 ]] || problem "\"$name\": status $status"
  sha256=$(sha256sum <"$folder/$name" | cut -d' ' -f1)
  grep -qF "built $exe (" <<<"$output" && grep -qF "SHA-256 $sha256," <<<"$output" ||
    problem "\"$name\": the summary does not name the archive's SHA-256 $sha256"
  python3 "$root/installer/build_steps/embedded_archive.py" "$exe" | grep -qx "$sha256" ||
    problem "\"$name\": the installer does not carry the archive"
  no_command_ran "\"$name\""
done

echo "== a name with a line break, refused before CMake runs"
lines="$folder/dos"$'\n'"líneas.zip"
cp "$folder/it's.zip" "$lines"
output=$(MOLVERA_BUILD_DIR="$build" "$root/tools/build.sh" "$lines" 2>&1)
status=$?
printf '%s\n' "$output" | sed 's/^/  | /'
[[ $status -eq 2 ]] || problem "a name with a line break: status $status, expected 2"
grep -qxF "líneas.zip\" holds a line break, which CMake cannot keep; move it to a folder whose path has none" <<<"$output" ||
  problem "a name with a line break: not refused in words"

# The sources as they stand (the files git tracks, or the whole tree) in a
# folder whose path holds such characters, a leading - in the last one.
# shellcheck disable=SC2016
clone="$work/dir (copia) \$x 'q' & ñ \`touch INYECTADO\`/-molvera"
mkdir -p "$clone"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z | xargs -0 cp --parents -t "$clone" --)
else
  (cd "$root" && tar --exclude=./build -cf - .) | (cd "$clone" && tar -xf -)
fi
echo "== tools/build.sh in $clone"
start=$SECONDS
# ccache reads a "$" in CCACHE_BASEDIR as a variable of its own: the copy goes without one.
output=$(cd "$clone" && env -u MOLVERA_BUILD_DIR -u CCACHE_BASEDIR tools/build.sh 2>&1)
status=$?
printf '%s\n' "$output" | grep -v '^\[[0-9]*/[0-9]*\]' | sed 's/^/  | /'
echo "   $((SECONDS - start)) s"
[[ $status -eq 0 ]] || problem "the demo in $clone: status $status"
grep -q "^built $clone/build/win/installer/InstaladorMolvera.exe (" <<<"$output" ||
  problem "the demo in $clone: no summary naming the installer"
python3 "$root/tests/release/check_installer_image.py" "$clone/build/win/installer/InstaladorMolvera.exe" \
  "$clone/build/win/payload/program.zip" 1.0.0 --unsigned | sed 's/^/  | /'
[[ ${PIPESTATUS[0]} -eq 0 ]] || problem "the demo in $clone: the installer's image"
no_command_ran "the demo in $clone"
grep -qxF "build.sh: building the archive check, once: about a minute" <<<"$output" ||
  problem "the demo in $clone: the first build does not say that it builds the archive check"

# Built again as it is, nothing is compiled, neither in the installer's build
# folder nor in the archive check's; a changed header recompiles only the
# sources that include it.
# What ninja -n would compile in the folder $1 for the target $2.
compiles() { ninja -C "$1" -n "$2" | sed -n 's/^\[[0-9]*\/[0-9]*\] Building [A-Z]* object //p' | sort; }
echo "== tools/build.sh again in $clone"
start=$SECONDS
output=$(cd "$clone" && env -u MOLVERA_BUILD_DIR -u CCACHE_BASEDIR tools/build.sh 2>&1)
status=$?
echo "   $((SECONDS - start)) s"
[[ $status -eq 0 ]] || problem "the demo built again in $clone: status $status"
again=$(grep -E '^\[[0-9]+/[0-9]+\] Building [A-Z]+ object |building the archive check' <<<"$output")
[[ -z "$again" ]] || problem "the demo built again in $clone compiled again:"$'\n'"$again"
built_by_build_sh=("$clone/build/win InstaladorMolvera" "$clone/build/native-tools molvera_archive_check")
for built in "${built_by_build_sh[@]}"; do
  folder=${built% *}
  left=$(compiles "$folder" "${built##* }")
  [[ -z "$left" ]] || problem "ninja -n in $folder, after a build, still compiles:"$'\n'"$left"
done
header=installer/archive/crc32.h
# No header includes it, so its includers are the sources that name it.
! grep -rlF --include='*.h' "${header##*/}" "$clone/common" "$clone/installer" >/dev/null ||
  problem "$header is included by a header: pick a header only sources include"
includers=$(cd "$clone" && grep -rlE --include="*.cpp" "#include \"(.*/)?${header##*/}\"" common installer | sort)
touch "$clone/$header"
for built in "${built_by_build_sh[@]}"; do
  folder=${built% *}
  # installer/CMakeFiles/TARGET.dir/archive/crc32.cpp.obj is installer/archive/crc32.cpp.
  listed=$(compiles "$folder" "${built##* }" | sed -E 's|CMakeFiles/[^/]*\.dir/||; s/\.(o|obj)$//' | sort -u)
  [[ "$listed" == "$includers" ]] ||
    problem "ninja -n in $folder after touching $header compiles"$'\n'"$listed"$'\n'"instead of its includers"$'\n'"$includers"
done
# Its build folder is the largest part of the work folder.
rm -rf "$clone/build"

finish_test "every path built as it is"
