#!/usr/bin/env bash
# tools/build.sh --sign: with a throwaway certificate made here (a test CA, a
# code-signing certificate and a time-stamp authority of its own on
# 127.0.0.1), a wrong password or a file that is no certificate ends with a
# clear message and no installer; a certificate whose root is neither in its
# .pfx nor the system's is refused with a message that names --trust, and
# passes with --trust naming that root; the right one, with the password given
# as the packagers' guide does it, gives an installer whose signature
# (SHA-256, the product's description, an RFC 3161 time stamp) verifies, while
# one changed byte inside its embedded archive makes verification fail. The
# password never reaches a command line. The signed installer stays in the
# build folder for the end-to-end run.
#
#   signing_test.sh SOURCE_ROOT BUILD_FOLDER WORK_FOLDER
# BUILD_FOLDER holds a build of tools/build.sh --version 2.4.1.
set -uo pipefail

root=$1
# shellcheck source=tests/release/release_test_lib.sh
source "$root/tests/release/release_test_lib.sh"
build=$2
work=$3
version=2.4.1
exe="$build/installer/InstaladorMolvera.exe"
# A dollar sign and spaces, which a careless quoting would lose.
# shellcheck disable=SC2016
password='una clave $de prueba, con espacios'
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY

rm -rf "$work"
mkdir -p "$work/bin"
server_pid=""
trap '[[ -z "$server_pid" ]] || kill "$server_pid" 2>/dev/null' EXIT

echo "== a throwaway certificate authority, code-signing certificate and time-stamp authority"
(
  set -e
  cd "$work"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Molvera Test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
  issue() {  # name, subject, extended key usage
    openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2"
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=%s\n' "$3" >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile "$1.ext" -out "$1.pem"
  }
  issue code "/CN=Molvera Test Code Signing/O=KALDEN" codeSigning
  issue tsa "/CN=Molvera Test Time Stamps" critical,timeStamping
  openssl pkcs12 -export -inkey code.key -in code.pem -certfile ca.pem -out code.pfx -passout stdin <<<"$password"
  # Without its root, as a certificate whose root is a code-signing root only.
  openssl pkcs12 -export -inkey code.key -in code.pem -out code-without-root.pfx -passout stdin <<<"$password"
  echo "not a certificate" >not-a-certificate.pfx
) >"$work/certificates.log" 2>&1 || { cat "$work/certificates.log"; echo "FAIL: making the certificates"; exit 1; }

python3 "$root/tests/release/time_stamp_server.py" "$work/tsa.pem" "$work/tsa.key" "$work/ca.pem" "$work" \
  2>"$work/tsa.log" &
server_pid=$!
for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.1; done
[[ -s "$work/port" ]] || { echo "FAIL: the time-stamp server did not start"; exit 1; }
time_stamps="http://127.0.0.1:$(cat "$work/port")"

# osslsigncode as build.sh finds it on PATH, recording each call's arguments
# and its password file's permissions before running the real one.
record="$work/osslsigncode-calls.txt"
cat >"$work/bin/osslsigncode" <<EOF
#!/usr/bin/env bash
{
  printf '%s\n' "\$*"
  previous=""
  for argument in "\$@"; do
    if [[ \$previous == -readpass ]]; then
      echo "password file \$argument mode \$(stat -c %a "\$argument"), folder mode \$(stat -c %a "\$(dirname "\$argument")")"
    fi
    previous=\$argument
  done
} >>"$record"
exec $(command -v osslsigncode) "\$@"
EOF
chmod +x "$work/bin/osslsigncode"

# Runs build.sh with the given password and arguments; status in $status, output in $output.
build_signed() {
  local given_password=$1
  shift
  echo "== build.sh $*"
  output=$(PATH="$work/bin:$PATH" MOLVERA_BUILD_DIR="$build" MOLVERA_SIGN_PASSWORD="$given_password" \
           "$root/tools/build.sh" --version "$version" "$@" 2>&1)
  status=$?
  printf '%s\n' "$output" | grep -v '^\[[0-9]*/[0-9]*\]' | sed 's/^/  | /'
}
expect_no_installer() {
  [[ $status -ne 0 ]] || problem "$1: build.sh succeeded"
  [[ ! -e "$exe" ]] || problem "$1: an installer is left at $exe"
  [[ ! -e "$exe.signing" ]] || problem "$1: the signed temporary is left at $exe.signing"
}

# Both refused before anything is built.
build_signed "not the password" --sign "$work/code.pfx"
expect_no_installer "wrong password"
[[ $status -eq 2 ]] || problem "wrong password: status $status, expected 2"
grep -qxF "build.sh: wrong password (MOLVERA_SIGN_PASSWORD) for the certificate $work/code.pfx" \
  <<<"$output" || problem "wrong password: no clear message"
grep -q "Building\|Linking" <<<"$output" && problem "wrong password: refused only after building"

build_signed "$password" --sign "$work/not-a-certificate.pfx"
expect_no_installer "not a certificate"
[[ $status -eq 2 ]] || problem "not a certificate: status $status, expected 2"
grep -qxF "build.sh: --sign $work/not-a-certificate.pfx is not a PKCS#12 bundle (.pfx or .p12 with the certificate and its key)" \
  <<<"$output" || problem "not a certificate: no clear message"
grep -q "Building\|Linking" <<<"$output" && problem "not a certificate: refused only after building"

expect_verified() {
  [[ $status -eq 0 ]] || problem "$1: build.sh failed"
  for line in "Signature verification: ok" "Timestamp Server Signature verification: ok"; do
    grep -qF "$line" <<<"$output" || problem "$1: build.sh's own check did not show \"$line\""
  done
}

# The root is only in ca.pem: the chain and the time stamp's verify with it alone.
build_signed "$password" --sign "$work/code-without-root.pfx" --timestamp "$time_stamps"
expect_no_installer "a root that is not trusted"
grep -qF "does not end at a trusted root (the certificates of $work/code-without-root.pfx and the system's);" \
  <<<"$output" || problem "a root that is not trusted: the message does not say why"
grep -qF -- "--trust ROOTS.pem names more trusted roots; no installer was left" <<<"$output" ||
  problem "a root that is not trusted: the message does not name --trust"
build_signed "$password" --sign "$work/code-without-root.pfx" --timestamp "$time_stamps" --trust "$work/ca.pem"
expect_verified "a root given with --trust"

# Nothing listens on this port: the connection is refused.
refused_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
build_signed "$password" --sign "$work/code.pfx" --timestamp "http://127.0.0.1:$refused_port"
expect_no_installer "a time-stamp server that refuses the connection"
grep -qF "build.sh: signing failed: the time-stamp server http://127.0.0.1:$refused_port could not be reached: Connection refused" \
  <<<"$output" || problem "a time-stamp server that refuses the connection: not named as such, with osslsigncode's reason"
grep -qi "password" <<<"$(grep '^build.sh:' <<<"$output")" &&
  problem "a time-stamp server that refuses the connection: the message speaks of a password"

# The guide's recipe with its variable unset: refused, never signed without a time stamp.
echo "== the guide's recipe with TSA_URL unset"
output=$(cd "$root" && unset TSA_URL && PATH="$work/bin:$PATH" MOLVERA_BUILD_DIR="$build" MOLVERA_SIGN_PASSWORD="$password" \
  bash -c 'tools/build.sh --version "$1" --sign "$2" --timestamp "$TSA_URL"' _ "$version" "$work/code.pfx" 2>&1)
status=$?
printf '%s\n' "$output" | sed 's/^/  | /'
[[ $status -eq 2 ]] || problem "an unset time-stamp URL: status $status, expected 2"
grep -qF "build.sh: --timestamp has an empty URL" <<<"$output" || problem "an unset time-stamp URL: no clear message"
[[ ! -e "$exe" ]] || problem "an unset time-stamp URL: an installer is left at $exe"

# Signed without a time stamp, published at a path of the packager's.
mkdir -p "$work/publicar"
published="$work/publicar/InstaladorMolvera-$version.exe"
build_signed "$password" --sign "$work/code.pfx" --output "$published"
[[ $status -eq 0 ]] || problem "a signed build without a time stamp, with --output: build.sh failed"
not_stamped="NOT time-stamped: the signature stops being valid when the certificate expires"
grep -qxF "build.sh: warning: $not_stamped (--timestamp URL adds a time stamp)" <<<"$output" ||
  problem "a signed build without a time stamp: no warning line of its own"
grep -q "^built $published (.*, signed with $work/code.pfx, $not_stamped)$" <<<"$output" ||
  problem "a signed build without a time stamp: the summary does not name the path and say it is not time-stamped"
osslsigncode verify -in "$published" -CAfile "$work/ca.pem" >"$work/published-verify.txt" 2>&1 ||
  problem "the installer published with --output does not verify"
[[ $(ls -A "$work/publicar") == "InstaladorMolvera-$version.exe" ]] ||
  problem "the --output folder holds more than the installer: $(ls -A "$work/publicar" | tr '\n' ' ')"
[[ ! -e "$exe" ]] || problem "a build with --output left an installer at $exe too"

# As the packagers' guide has it: the password read into a subshell that only
# runs build.sh, so that the calling shell never holds it.
echo "== the guide's recipe: build.sh --sign code.pfx --timestamp"
output=$(cd "$root" && PATH="$work/bin:$PATH" MOLVERA_BUILD_DIR="$build" bash -c \
  '(IFS= read -rsp "Contraseña: " MOLVERA_SIGN_PASSWORD && echo && export MOLVERA_SIGN_PASSWORD &&
    tools/build.sh --version "$1" --sign "$2" --timestamp "$3")' _ "$version" "$work/code.pfx" "$time_stamps" \
  <<<"$password" 2>&1)
status=$?
printf '%s\n' "$output" | grep -v '^\[[0-9]*/[0-9]*\]' | sed 's/^/  | /'
expect_verified "signing with the right password"
grep -q "^built $exe (.*, signed with $work/code.pfx, time-stamped by $time_stamps)$" <<<"$output" ||
  problem "signing with a time stamp: the summary does not say it is time-stamped, and by whom"
grep -q "NOT time-stamped" <<<"$output" && problem "signing with a time stamp: a warning that it is not"

echo "== what osslsigncode was handed"
sed 's/^/  | /' "$record"
grep -qF -- "$password" "$record" && problem "the password was on osslsigncode's command line"
grep -q -- "-readpass" "$record" || problem "osslsigncode was not handed a password file"
if grep -q "^password file" "$record"; then
  grep "^password file" "$record" | grep -qv "mode 600, folder mode 700$" &&
    problem "a password file or its folder could be read by others"
  while read -r _ _ path _; do
    [[ ! -e "$path" ]] || problem "the password file $path is left after the build"
  done < <(grep "^password file" "$record")
fi

echo "== osslsigncode verify, with the test CA as the only trusted root"
verify="$work/verify.txt"
osslsigncode verify -in "$exe" -CAfile "$work/ca.pem" -TSA-CAfile "$work/ca.pem" >"$verify" 2>&1 ||
  problem "the signed installer does not verify"
cat "$verify"
for line in "Message digest algorithm  : SHA256" "Text description: Instalador de Sistema Molvera" \
            "Timestamp Server Signature verification: ok" "Signature verification: ok"; do
  grep -qF "$line" "$verify" || problem "verification does not show \"$line\""
done
python3 "$root/tests/release/check_installer_image.py" "$exe" "$build/payload/program.zip" "$version" ||
  problem "the signed installer's image"

echo "== one changed byte inside the embedded archive"
python3 - "$exe" "$build/payload/program.zip" "$work/changed.exe" <<'EOF' || problem "could not change the copy"
import sys
image = bytearray(open(sys.argv[1], "rb").read())
archive = open(sys.argv[2], "rb").read()
at = image.find(archive)
if at < 0:
    sys.exit("the archive is not inside the installer")
image[at + len(archive) // 2] ^= 0x01
open(sys.argv[3], "wb").write(image)
print(f"changed the byte at {at + len(archive) // 2} of {len(image)}")
EOF
if osslsigncode verify -in "$work/changed.exe" -CAfile "$work/ca.pem" -TSA-CAfile "$work/ca.pem" \
     >"$work/changed-verify.txt" 2>&1; then
  problem "the changed installer verifies"
fi
grep -E "digest|MISMATCH|verification" "$work/changed-verify.txt" | sed 's/^/  | /'
grep -q "MISMATCH" "$work/changed-verify.txt" || problem "verification of the changed copy shows no digest mismatch"

finish_test "signing as expected"
