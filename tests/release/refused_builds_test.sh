#!/usr/bin/env bash
# tools/check_archive.sh and tools/build.sh refuse what they must, with status
# 2 and their lines in full, and a refused build changes nothing at its output
# path: a signed installer laid there before each refusal keeps its bytes, and
# the build's last line says so. Nothing here builds the installer, so it is
# quick: every refusal but the archive's comes before the build is
# configured; the archive is refused once it is taken into the build folder,
# where its copy is checked.
#
#   refused_builds_test.sh SOURCE_ROOT WORK_FOLDER
# MOLVERA_ARCHIVE_CHECK_PROGRAM: the archive check of the calling build.
set -uo pipefail

root=$1
# shellcheck source=tests/release/release_test_lib.sh
source "$root/tests/release/release_test_lib.sh"
work=$2
rm -rf "$work"
mkdir -p "$work"

python3 - "$work" <<'EOF'
import io, sys, tarfile, zipfile
work = sys.argv[1]
tree = {"Molvera.exe": b"MZ", "ConfigurarImpresora.exe": b"MZ", "Desinstalar.exe": b"MZ",
        "icono/molvera.ico": b"\0\0\1\0", "app/index.html": b"<!doctype html>"}
with zipfile.ZipFile(f"{work}/good.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for name, data in tree.items():
        z.writestr(name, data)
with zipfile.ZipFile(f"{work}/bad.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for name, data in tree.items():
        if name != "Desinstalar.exe":
            z.writestr(name, data)
    z.writestr("../fuera.txt", b"x")
# The product packed as a .tar.gz, then named .zip.
with tarfile.open(f"{work}/producto.zip", "w:gz") as t:
    for name, data in tree.items():
        info = tarfile.TarInfo(name)
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
EOF
mkdir -p "$work/prod"
cp "$work/good.zip" "$work/-programa.zip"

# Last week's signed release: a small program signed with a throwaway certificate.
(
  set -e
  cd "$work"
  printf 'int main(void) { return 0; }\n' >release.c
  x86_64-w64-mingw32-gcc -s -o release.exe release.c
  openssl req -x509 -newkey rsa:2048 -nodes -keyout code.key -out code.pem -days 2 \
    -subj "/CN=Molvera Refusals Test/O=KALDEN" -addext "extendedKeyUsage=codeSigning"
  osslsigncode sign -certs code.pem -key code.key -h sha256 -in release.exe -out signed-release.exe
) >"$work/setup.log" 2>&1 || { cat "$work/setup.log"; echo "FAIL: making the signed installer"; exit 1; }

# Runs a command, keeping its status in $status and its output (both streams) in $output.
run() {
  output=$("$@" 2>&1)
  status=$?
  printf '%s\n' "$output" | sed 's/^/  | /'
}
expect_status() {
  [[ $status -eq $1 ]] || problem "$2: status $status, expected $1"
}
expect_line() {
  grep -qxF -- "$1" <<<"$output" || problem "$2: no line \"$1\""
}
expect_last_line() {
  [[ $(tail -n 1 <<<"$output") == "$1" ]] || problem "$2: the last line is not \"$1\""
}

check() {
  echo "== check_archive.sh $*"
  run "$root/tools/check_archive.sh" "$@"
}
pack_as_zip="the installer carries a ZIP archive: pack the product's folder with zip, 7z a -tzip or bsdtar --format zip (the README's \"How to zip the product\")"

check "$work/good.zip"
expect_status 0 "sound archive"
good_size=$(stat -c %s "$work/good.zip")
good_summary="archive $good_size bytes, 5 entries (5 files), [0-9]* bytes packed, 25 bytes unpacked, largest app/index.html (15 bytes)"
grep -qx "accepted: $work/good.zip: $good_summary" <<<"$output" ||
  problem "sound archive: no closing line \"accepted: ...\" naming the archive's size as build.sh does"
[[ $(wc -l <<<"$output") -eq 1 ]] || problem "sound archive: more than its closing line"

check "$work/bad.zip"
expect_status 2 "refused archive"
expect_line "\"../fuera.txt\": refused: its \"..\" climbs out of the install folder; the installer's message: \"ruta no válida en el paquete: ../fuera.txt\"" \
  "refused archive"
expect_line "\"Desinstalar.exe\": is missing; the installer needs this file of the install tree" "refused archive"
expect_last_line "refused: 2 problems in $work/bad.zip" "refused archive"
[[ $(wc -l <<<"$output") -eq 3 ]] || problem "refused archive: not one line per problem and one closing line"
grep -q "installer was built" <<<"$output" && problem "refused archive: the check alone speaks of building"

check "$work/missing.zip"
expect_status 2 "missing archive"
expect_line "$work/missing.zip: no such file" "missing archive"
expect_last_line "refused: 1 problem in $work/missing.zip" "missing archive"

echo "== (in $work) check_archive.sh prod"
run bash -c 'cd "$1" && "$2/tools/check_archive.sh" prod' _ "$work" "$root"
expect_status 2 "a folder"
expect_line "prod: is a folder, not a ZIP archive; zip its contents and check that archive, as in: cd prod && rm -f ../prod.zip && zip -r ../prod.zip ." \
  "a folder"

check "$work/producto.zip"
expect_status 2 "a .tar.gz named .zip"
expect_line "$work/producto.zip: is not a ZIP archive: by its first bytes it is a gzip-compressed file (as a .tar.gz or .tgz is); $pack_as_zip" \
  "a .tar.gz named .zip"
grep -q "dañado" <<<"$output" && problem "a .tar.gz named .zip: called a damaged ZIP"

check "$work/good.zip" "$work/bad.zip"
expect_status 2 "two archives"
expect_line "one archive is checked at a time, and 2 were given ($work/good.zip, $work/bad.zip); check each on its own" \
  "two archives"

for form in "-programa.zip" "-- -programa.zip"; do
  echo "== (in $work) check_archive.sh $form"
  # shellcheck disable=SC2086  # the form's words, as typed
  run bash -c 'cd "$1" && "$2/tools/check_archive.sh" '"$form" _ "$work" "$root"
  expect_status 0 "a name that starts with -, as $form"
  grep -qx "accepted: -programa.zip: $good_summary" <<<"$output" || problem "a name that starts with -, as $form: not accepted"
done

check
expect_status 2 "no archive"

# build.sh, each time with last week's signed installer at the output path.
build="$work/build"
exe="$build/installer/InstaladorMolvera.exe"
configured_allowed=no
# refused_build LABEL MESSAGE [ARGUMENT...]; the installer at $at is the one expected unchanged.
at=$exe
refused_build() {
  local label=$1 message=$2
  shift 2
  mkdir -p "$(dirname "$at")"
  cp "$work/signed-release.exe" "$at"
  echo "== build.sh $*"
  run env MOLVERA_BUILD_DIR="${build_dir:-$build}" "$root/tools/build.sh" "$@"
  expect_status 2 "$label"
  [[ -z "$message" ]] || expect_line "$message" "$label"
  cmp -s "$work/signed-release.exe" "$at" || problem "$label: the installer at $at was changed or removed"
  [[ $configured_allowed == yes || ! -e "$build/CMakeCache.txt" ]] ||
    problem "$label: the installer's build was configured all the same"
}
closing_line() {  # the output path the closing line names
  echo "build.sh: no installer was built; the file at $1 is the earlier one and was not rebuilt"
}
expect_closing() {
  expect_last_line "$(closing_line "$at")" "$label"
}

label="missing archive"
refused_build "$label" "build.sh: no such archive: $work/missing.zip" "$work/missing.zip"
expect_closing
for version in 2.4 2.4.1.0 65536.0.0 2.04.1 2.4.x ""; do
  label="version '$version'"
  refused_build "$label" \
    "build.sh: --version $version is not a version N.N.N (three numbers from 0 to 65535, without leading zeros)" \
    --version "$version" "$work/good.zip"
  expect_closing
done
label="missing certificate"
refused_build "$label" "build.sh: no such certificate: $work/none.pfx" --sign "$work/none.pfx"
expect_closing
label="time stamp without signature"
refused_build "$label" "build.sh: --timestamp needs --sign" --timestamp http://127.0.0.1:1
# As a recipe with an unset variable gives it: --timestamp "$TSA_URL".
refused_build "an empty time-stamp URL" \
  "build.sh: --timestamp has an empty URL (an unset variable?); give the time-stamping service's address, or leave --timestamp out to sign without a time stamp" \
  --sign "$work/good.zip" --timestamp "" "$work/good.zip"
refused_build "a time-stamp URL that is no address" \
  "build.sh: --timestamp 127.0.0.1:1 is not an http:// or https:// address of a time-stamping service" \
  --sign "$work/good.zip" --timestamp 127.0.0.1:1 "$work/good.zip"
label="a certificate that is not PKCS#12"
refused_build "$label" \
  "build.sh: --sign $work/good.zip is not a PKCS#12 bundle (.pfx or .p12 with the certificate and its key)" \
  --sign "$work/good.zip" "$work/good.zip"
expect_closing
label="a PEM certificate given to --sign"
refused_build "$label" \
  "build.sh: --sign $work/code.pem is a PEM file, not a PKCS#12 bundle; make one from the certificate and its key with: openssl pkcs12 -export -inkey KEY.pem -in CERT.pem -out CERT.pfx" \
  --sign "$work/code.pem" "$work/good.zip"
expect_closing
refused_build "an output folder that does not exist" \
  "build.sh: --output $work/nowhere/InstaladorMolvera.exe: no such folder: $work/nowhere" \
  --output "$work/nowhere/InstaladorMolvera.exe" "$work/good.zip"
echo "a packager's notes" >"$work/notas.txt"
refused_build "an output path that names no installer" "build.sh: --output $work/notas.txt does not end in .exe" \
  --output "$work/notas.txt" "$work/good.zip"
[[ $(cat "$work/notas.txt") == "a packager's notes" ]] || problem "an output path that names no installer: the file there was changed"
cp "$work/good.zip" "$work/producto.exe"
refused_build "an output path that is the archive itself" "" --output "$work/producto.exe" "$work/producto.exe"
grep -q "^build.sh: --output $work/producto.exe is a file the build itself reads " <<<"$output" ||
  problem "an output path that is the archive itself: not refused as a file the build reads"
cmp -s "$work/good.zip" "$work/producto.exe" || problem "an output path that is the archive itself: the archive was changed"
refused_build "an output path that is a folder" \
  "build.sh: --output $work is a folder; name the installer's file, as in $work/InstaladorMolvera.exe" \
  --output "$work" "$work/good.zip"
refused_build "trust without signature" "build.sh: --trust needs --sign" --trust "$work/good.zip"
echo "not a certificate" >"$work/roots.pem"
refused_build "missing trust file" "build.sh: no such file of trusted roots: $work/none.pem" \
  --sign "$work/bad.zip" --trust "$work/none.pem"
refused_build "trust file without certificates" "build.sh: --trust $work/roots.pem holds no PEM certificate" \
  --sign "$work/bad.zip" --trust "$work/roots.pem"
label="unknown option"
refused_build "$label" "build.sh: unknown option --versoin" --versoin 2.4.1
expect_closing
cd "$work" || exit 1
refused_build "an archive whose name starts with -" \
  "build.sh: unknown option -programa.zip; for the archive of that name, end the options first: tools/build.sh -- -programa.zip" \
  -programa.zip
label="two archives"
refused_build "$label" \
  "build.sh: one archive at a time: both $work/good.zip and $work/bad.zip were given (an installer carries one program archive)" \
  "$work/good.zip" "$work/bad.zip"
expect_closing
refused_build "two archives after --" \
  "build.sh: one archive at a time: both $work/good.zip and -programa.zip were given (an installer carries one program archive)" \
  -- "$work/good.zip" -programa.zip
cd - >/dev/null || exit 1

# Paths that CMake or the resource compiler cannot take, refused before either runs.
build_dir="$work/build;2" refused_build "a build folder with a semicolon" \
  "build.sh: the build folder $work/build;2 holds \";\", which CMake takes for a list separator; move it to a folder whose path has none"
build_dir="$work/build \"2\"" refused_build "a build folder with a quotation mark" \
  "build.sh: the build folder $work/build \"2\" holds a quotation mark or a backslash, which the resource compiler cannot take in a path; move it to a folder whose path has none"
cp "$work/good.zip" "$work/two"$'\n'"lines.zip"
refused_build "an archive whose name holds a line break" \
  "build.sh: the archive \"$work/two" "$work/two"$'\n'"lines.zip"
grep -qF "lines.zip\" holds a line break, which CMake cannot keep; move it to a folder whose path has none" <<<"$output" ||
  problem "an archive whose name holds a line break: not refused in words"
clone="$work/clone;copia"
mkdir -p "$clone"
cp -r "$root/tools" "$clone/"
echo "== build.sh in $clone"
cp "$work/signed-release.exe" "$exe"
run env MOLVERA_BUILD_DIR="$build" "$clone/tools/build.sh" "$work/good.zip"
label="a source folder with a semicolon"
expect_status 2 "$label"
expect_line "build.sh: the source folder $clone holds \";\", which CMake takes for a list separator; clone the project into a folder whose path has none" \
  "$label"
expect_closing
cmp -s "$work/signed-release.exe" "$exe" || problem "$label: the installer at $exe was changed or removed"
run env -u MOLVERA_ARCHIVE_CHECK_PROGRAM "$clone/tools/check_archive.sh" "$work/good.zip"
expect_status 1 "check_archive.sh in a source folder with a semicolon"
expect_line "check_archive.sh: the source folder $clone holds \";\", which CMake takes for a list separator; clone the project into a folder whose path has none" \
  "check_archive.sh in a source folder with a semicolon"

configured_allowed=yes
label="refused archive"
refused_build "$label" "refused: 2 problems in $work/bad.zip" "$work/bad.zip"
[[ $(tail -n 2 <<<"$output" | head -n 1) == "refused: 2 problems in $work/bad.zip" ]] ||
  problem "refused archive: the check's closing line does not come just before build.sh's"
expect_closing
cmp -s "$work/bad.zip" "$build/payload/program.zip" || problem "refused archive: it was refused before the build took it"
mkdir -p "$work/publicar"
at="$work/publicar/InstaladorMolvera.exe"
label="refused archive, with --output"
refused_build "$label" "refused: 2 problems in $work/bad.zip" --output "$at" "$work/bad.zip"
expect_closing
at=$exe
label="refused archive, nothing at the output path"
echo "== build.sh $work/bad.zip, nothing at $exe"
rm -f "$exe"
run env MOLVERA_BUILD_DIR="$build" "$root/tools/build.sh" "$work/bad.zip"
expect_last_line "build.sh: no installer was built; nothing was put at $exe" "$label"
[[ ! -e "$exe" ]] || problem "$label: a file appeared at $exe"

finish_test "all refusals as expected"
