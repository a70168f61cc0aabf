#!/usr/bin/env bash
# tools/build.sh run again and again in one build folder, as the packagers
# run it release after release with each new archive laid at the same path:
#   1. archive A as 2.4.1, then archive B at the same path with an older time
#      (as cp -p, unzip or rsync -a leave it) as 2.4.2: the image carries B,
#      byte for byte, and says 2.4.2; each summary line names the SHA-256 of
#      the archive embedded;
#   2. a signed build cut short while it signs (a time-stamp server that never
#      answers, the build's process group ended as a CI time-out does): the
#      output path holds the earlier installer, byte for byte, at every point
#      and after, and nothing is left beside it;
#   3. a signed build, then a plain one: the plain image has no certificate
#      table;
#   4. a build without an archive: the image carries the demo product again;
#   5. an archive replaced at its path after it was checked, while the
#      installer is built: the build fails and leaves the earlier installer;
#   6. a stray program.zip, molvera.ico and installer.manifest in the build
#      folder's root (last release's archive left there): the image carries
#      the checked archive all the same;
#   7. a linked image whose archive is not the checked one (changed after
#      the link): build.sh reads it back, fails and leaves the earlier
#      installer;
#   8. --output: the installer is published at the path given, and only there.
#
#   rebuild_test.sh SOURCE_ROOT BUILD_FOLDER WORK_FOLDER DEMO_ARCHIVE
# BUILD_FOLDER holds a build of tools/build.sh; DEMO_ARCHIVE is the demo
# product's archive of another build of the same sources.
set -uo pipefail

root=$1
# shellcheck source=tests/release/release_test_lib.sh
source "$root/tests/release/release_test_lib.sh"
build=$2
work=$3
demo_archive=$4
exe="$build/installer/InstaladorMolvera.exe"
check_image="$root/tests/release/check_installer_image.py"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY

rm -rf "$work"
mkdir -p "$work/bin"
server_pid=""
trap '[[ -z "$server_pid" ]] || kill "$server_pid" 2>/dev/null' EXIT

(
  set -e
  cd "$work"
  python3 - <<'EOF'
import zipfile
# Two releases of one product: the same names, one file's text differs.
for release in ("A", "B"):
    tree = {"Molvera.exe": b"MZ launcher " + release.encode(), "ConfigurarImpresora.exe": b"MZ",
            "Desinstalar.exe": b"MZ", "icono/molvera.ico": b"\0\0\1\0",
            "app/version.txt": f"release {release}\n".encode()}
    with zipfile.ZipFile(f"{release}.zip", "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in tree.items():
            z.writestr(name, data)
EOF
  openssl req -x509 -newkey rsa:2048 -nodes -keyout code.key -out code.pem -days 2 \
    -subj "/CN=Molvera Rebuild Test/O=KALDEN" -addext "keyUsage=critical,digitalSignature" \
    -addext "extendedKeyUsage=codeSigning"
  openssl pkcs12 -export -inkey code.key -in code.pem -out code.pfx -passout pass:clave
) >"$work/setup.log" 2>&1 || { cat "$work/setup.log"; echo "FAIL: making the archives and the certificate"; exit 1; }

# Runs build.sh in the build folder; status in $status, output in $output.
build_sh() {
  last=("$@")
  echo "== build.sh $*"
  output=$(PATH="$work/bin:$PATH" MOLVERA_BUILD_DIR="$build" MOLVERA_SIGN_PASSWORD=clave "$root/tools/build.sh" "$@" 2>&1)
  status=$?
  printf '%s\n' "$output" | grep -v '^\[[0-9]*/[0-9]*\]' | grep -v '^  osslsigncode: ' | sed 's/^/  | /'
  [[ $status -eq 0 ]] || problem "build.sh $*: status $status"
}
# The image at the output path against an archive and a version, and signed
# or not (--signed, --unsigned).
expect_image() {
  python3 "$check_image" "$exe" "$@" | sed 's/^/  | /'
  [[ ${PIPESTATUS[0]} -eq 0 ]] || problem "the installer after build.sh ${last[*]}: see above"
}
expect_summary_sha256() {
  local sha256
  sha256=$(sha256sum "$1" | cut -d' ' -f1)
  grep -q "^built $exe (.*SHA-256 $sha256," <<<"$output" ||
    problem "build.sh ${last[*]}: the summary line does not name the SHA-256 $sha256 of $1"
}

echo "== 1. a new release at the same path, with an older time"
cp "$work/A.zip" "$work/product.zip"
build_sh --version 2.4.1 "$work/product.zip"
expect_image "$work/A.zip" 2.4.1 --unsigned
expect_summary_sha256 "$work/A.zip"
cp "$work/B.zip" "$work/product.zip"
touch -d 2020-01-01 "$work/product.zip"
build_sh --version 2.4.2 "$work/product.zip"
expect_image "$work/B.zip" 2.4.2 --unsigned
expect_summary_sha256 "$work/B.zip"

echo "== 2. a signed build cut short while it signs"
cp "$exe" "$work/earlier.exe"
# A time-stamp server that takes the request and never answers.
python3 - "$work/port" <<'EOF' &
import socket, sys
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen()
with open(sys.argv[1] + ".partial", "w") as f:
    f.write(str(server.getsockname()[1]))
__import__("os").replace(sys.argv[1] + ".partial", sys.argv[1])
held = []
while True:
    held.append(server.accept()[0])
EOF
server_pid=$!
for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.1; done
# osslsigncode as build.sh finds it on PATH, telling when signing starts.
cat >"$work/bin/osslsigncode" <<EOF
#!/usr/bin/env bash
[[ \$1 != sign ]] || touch "$work/signing-started"
exec $(command -v osslsigncode) "\$@"
EOF
chmod +x "$work/bin/osslsigncode"
PATH="$work/bin:$PATH" MOLVERA_BUILD_DIR="$build" MOLVERA_SIGN_PASSWORD=clave \
  setsid "$root/tools/build.sh" --version 2.4.2 --sign "$work/code.pfx" --timestamp "http://127.0.0.1:$(cat "$work/port")" \
  "$work/product.zip" >"$work/interrupted.log" 2>&1 &
build_pid=$!
for _ in $(seq 1200); do [[ -e "$work/signing-started" ]] && break; sleep 0.1; done
if [[ -e "$work/signing-started" ]]; then
  sleep 1
  cmp -s "$work/earlier.exe" "$exe" || problem "while the installer is signed, the earlier installer at $exe was changed"
else
  problem "the interrupted build never started signing"
fi
kill -TERM -- "-$build_pid"
wait "$build_pid"
interrupted_status=$?
grep -v '^\[[0-9]*/[0-9]*\]' "$work/interrupted.log" | sed 's/^/  | /'
echo "  build.sh ended with status $interrupted_status"
[[ $interrupted_status -ne 0 ]] || problem "the interrupted build succeeded"
cmp -s "$work/earlier.exe" "$exe" || problem "the interrupted build changed the earlier installer at $exe"
grep -qxF "build.sh: no installer was built; the file at $exe is the earlier one and was not rebuilt" "$work/interrupted.log" ||
  problem "the interrupted build does not say that the file at $exe is the earlier one"
for left in "$exe".*; do
  [[ ! -e "$left" ]] || problem "the interrupted build left $left"
done
kill "$server_pid" 2>/dev/null
server_pid=""

echo "== 3. a signed build, then a plain one"
build_sh --version 2.4.2 --sign "$work/code.pfx" "$work/product.zip"
grep -q "signed with $work/code.pfx, .*, NOT time-stamped: the signature stops being valid when the certificate expires)$" \
  <<<"$output" || problem "the signed build's summary does not say it is signed, without a time stamp"
expect_image "$work/B.zip" 2.4.2 --signed
build_sh --version 2.4.2 "$work/product.zip"
grep -q "not signed)$" <<<"$output" || problem "the plain build's summary does not say it is not signed"
expect_image "$work/B.zip" 2.4.2 --unsigned

echo "== 4. the demo product again"
build_sh --version 2.4.2
expect_image "$demo_archive" 2.4.2 --unsigned
expect_summary_sha256 "$demo_archive"

echo "== 5. the archive replaced while the installer is built"
# cmake as build.sh finds it on PATH: before the installer's own build, the
# product archive at its path becomes the other release.
mkdir -p "$work/cmake-bin"
cat >"$work/cmake-bin/cmake" <<EOF
#!/usr/bin/env bash
[[ " \$* " != *" --target InstaladorMolvera "* ]] || cp "$work/A.zip" "$work/product.zip"
exec $(command -v cmake) "\$@"
EOF
chmod +x "$work/cmake-bin/cmake"
cp "$work/B.zip" "$work/product.zip"
cp "$exe" "$work/earlier.exe"
output=$(PATH="$work/cmake-bin:$PATH" MOLVERA_BUILD_DIR="$build" "$root/tools/build.sh" --version 2.4.2 \
         "$work/product.zip" 2>&1)
status=$?
printf '%s\n' "$output" | grep -v '^\[[0-9]*/[0-9]*\]' | sed 's/^/  | /'
[[ $status -eq 1 ]] || problem "an archive replaced during the build: status $status, expected 1"
grep -qxF "build.sh: the archive $work/product.zip changed during the build" <<<"$output" ||
  problem "an archive replaced during the build: no clear message"
cmp -s "$work/earlier.exe" "$exe" || problem "an archive replaced during the build: the earlier installer at $exe was changed"

echo "== 6. stray files of the same names in the build folder's root"
cp "$work/A.zip" "$build/program.zip"
printf 'not an icon' >"$build/molvera.ico"
printf 'not a manifest' >"$build/installer.manifest"
cp "$work/B.zip" "$work/product.zip"
build_sh --version 2.4.2 "$work/product.zip"
expect_image "$work/B.zip" 2.4.2 --unsigned
expect_summary_sha256 "$work/B.zip"
rm -f "$build/program.zip" "$build/molvera.ico" "$build/installer.manifest"

echo "== 7. a linked image that carries another archive than the checked one"
# cmake as build.sh finds it on PATH: once the installer is linked, one byte
# of the archive inside the linked image changes.
cat >"$work/cmake-bin/cmake" <<EOF
#!/usr/bin/env bash
$(command -v cmake) "\$@" || exit
[[ " \$* " != *" --target InstaladorMolvera "* ]] ||
  python3 "$root/tests/release/flip_archive_byte.py" "$build/installer/linked/InstaladorMolvera.exe" "$work/B.zip"
EOF
cp "$exe" "$work/earlier.exe"
output=$(PATH="$work/cmake-bin:$PATH" MOLVERA_BUILD_DIR="$build" "$root/tools/build.sh" --version 2.4.2 \
         "$work/product.zip" 2>&1)
status=$?
printf '%s\n' "$output" | grep -v '^\[[0-9]*/[0-9]*\]' | sed 's/^/  | /'
[[ $status -eq 1 ]] || problem "a linked image with another archive: status $status, expected 1"
grep -qF "build.sh: the linked installer carries another archive" <<<"$output" ||
  problem "a linked image with another archive: no clear message"
cmp -s "$work/earlier.exe" "$exe" || problem "a linked image with another archive: the earlier installer at $exe was changed"
# The changed image would otherwise stay, newer than its inputs.
rm -f "$build/installer/linked/InstaladorMolvera.exe"

echo "== 8. a plain build published at a path of the packager's"
mkdir -p "$work/publicar"
echo "an older installer" >"$work/publicar/Instalador.exe"
build_sh --version 2.4.2 --output "$work/publicar/Instalador.exe" "$work/product.zip"
python3 "$check_image" "$work/publicar/Instalador.exe" "$work/B.zip" 2.4.2 --unsigned | sed 's/^/  | /'
[[ ${PIPESTATUS[0]} -eq 0 ]] || problem "the installer published with --output: see above"
grep -q "^built $work/publicar/Instalador.exe (" <<<"$output" || problem "--output: the summary line does not name the path"
[[ $(ls -A "$work/publicar") == "Instalador.exe" ]] ||
  problem "the --output folder holds more than the installer: $(ls -A "$work/publicar" | tr '\n' ' ')"
cmp -s "$work/earlier.exe" "$exe" || problem "a build with --output changed the installer at $exe"

finish_test "every rebuild carries what it was given"
