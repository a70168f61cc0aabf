#!/usr/bin/env bash
# tools/check_archive.sh and tools/build.sh refuse what they must, with status
# 2, and a refused build leaves no installer at its output path (an older one
# there is removed too). Nothing here builds the installer, so it is quick:
# every refusal but the archive's comes before the build is configured; the
# archive is refused once it is taken into the build folder, where its copy is
# checked.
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
import sys, zipfile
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
EOF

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

echo "== check_archive.sh, a sound archive"
run "$root/tools/check_archive.sh" "$work/good.zip"
expect_status 0 "sound archive"
good_size=$(stat -c %s "$work/good.zip")
grep -q "^$work/good.zip: archive $good_size bytes, 5 entries (5 files), [0-9]* bytes packed, 25 bytes unpacked, largest app/index.html (15 bytes)$" \
  <<<"$output" || problem "sound archive: no summary line naming the archive's size as build.sh does"

echo "== check_archive.sh, a refused archive"
run "$root/tools/check_archive.sh" "$work/bad.zip"
expect_status 2 "refused archive"
expect_line "\"../fuera.txt\": refused: its \"..\" climbs out of the install folder; the installer's message: \"ruta no válida en el paquete: ../fuera.txt\"" \
  "refused archive"
expect_line "\"Desinstalar.exe\": is missing; the installer needs this file of the install tree" "refused archive"
closing="refused: 2 problems in $work/bad.zip; no installer was built"
[[ $(tail -n 1 <<<"$output") == "$closing" ]] || problem "refused archive: the last line is not \"$closing\""
[[ $(wc -l <<<"$output") -eq 3 ]] || problem "refused archive: not one line per problem and one closing line"

echo "== check_archive.sh, no archive"
run "$root/tools/check_archive.sh" "$work/missing.zip"
expect_status 2 "missing archive"

# build.sh, each time with an older installer at the output path.
build="$work/build"
exe="$build/installer/InstaladorMolvera.exe"
configured_allowed=no
refused_build() {
  local label=$1 message=$2
  shift 2
  mkdir -p "$build/installer"
  echo "an older installer" >"$exe"
  echo "== build.sh $*"
  run env MOLVERA_BUILD_DIR="$build" "$root/tools/build.sh" "$@"
  expect_status 2 "$label"
  [[ -z "$message" ]] || expect_line "$message" "$label"
  [[ ! -e "$exe" ]] || problem "$label: an installer is left at $exe"
  [[ $configured_allowed == yes || ! -e "$build/CMakeCache.txt" ]] ||
    problem "$label: the installer's build was configured all the same"
}
refused_build "missing archive" "build.sh: no such archive: $work/missing.zip" "$work/missing.zip"
for version in 2.4 2.4.1.0 65536.0.0 2.04.1 2.4.x ""; do
  refused_build "version '$version'" \
    "build.sh: --version $version is not a version N.N.N (three numbers from 0 to 65535, without leading zeros)" \
    --version "$version" "$work/good.zip"
done
refused_build "missing certificate" "build.sh: no such certificate: $work/none.pfx" --sign "$work/none.pfx"
refused_build "time stamp without signature" "build.sh: --timestamp needs --sign" --timestamp http://127.0.0.1:1
# As a recipe with an unset variable gives it: --timestamp "$TSA_URL".
refused_build "an empty time-stamp URL" \
  "build.sh: --timestamp has an empty URL (an unset variable?); give the time-stamping service's address, or leave --timestamp out to sign without a time stamp" \
  --sign "$work/good.zip" --timestamp "" "$work/good.zip"
refused_build "a time-stamp URL that is no address" \
  "build.sh: --timestamp 127.0.0.1:1 is not an http:// or https:// address of a time-stamping service" \
  --sign "$work/good.zip" --timestamp 127.0.0.1:1 "$work/good.zip"
refused_build "a certificate that is not PKCS#12" \
  "build.sh: --sign $work/good.zip is not a PKCS#12 bundle (.pfx or .p12 with the certificate and its key)" \
  --sign "$work/good.zip" "$work/good.zip"
refused_build "an output folder that does not exist" \
  "build.sh: --output $work/nowhere/InstaladorMolvera.exe: no such folder: $work/nowhere" \
  --output "$work/nowhere/InstaladorMolvera.exe" "$work/good.zip"
echo "a packager's notes" >"$work/notas.txt"
refused_build "an output path that names no installer" "build.sh: --output $work/notas.txt does not end in .exe" \
  --output "$work/notas.txt" "$work/good.zip"
[[ -f "$work/notas.txt" ]] || problem "an output path that names no installer: the file there was removed"
cp "$work/good.zip" "$work/producto.exe"
refused_build "an output path that is the archive itself" "" --output "$work/producto.exe" "$work/producto.exe"
grep -q "^build.sh: --output $work/producto.exe is a file the build itself reads " <<<"$output" ||
  problem "an output path that is the archive itself: not refused as a file the build reads"
cmp -s "$work/good.zip" "$work/producto.exe" || problem "an output path that is the archive itself: the archive was removed"
refused_build "an output path that is a folder" \
  "build.sh: --output $work is a folder; name the installer's file, as in $work/InstaladorMolvera.exe" \
  --output "$work" "$work/good.zip"
refused_build "trust without signature" "build.sh: --trust needs --sign" --trust "$work/good.zip"
echo "not a certificate" >"$work/roots.pem"
refused_build "missing trust file" "build.sh: no such file of trusted roots: $work/none.pem" \
  --sign "$work/bad.zip" --trust "$work/none.pem"
refused_build "trust file without certificates" "build.sh: --trust $work/roots.pem holds no PEM certificate" \
  --sign "$work/bad.zip" --trust "$work/roots.pem"
refused_build "unknown option" "build.sh: unknown option --bogus" --bogus
refused_build "two archives" "" "$work/good.zip" "$work/good.zip"

configured_allowed=yes
refused_build "refused archive" "refused: 2 problems in $work/bad.zip; no installer was built" "$work/bad.zip"
[[ $(tail -n 1 <<<"$output") == "refused: 2 problems in $work/bad.zip; no installer was built" ]] ||
  problem "refused archive: build.sh does not end with the check's one closing line"
cmp -s "$work/bad.zip" "$build/payload/program.zip" || problem "refused archive: it was refused before the build took it"

finish_test "all refusals as expected"
