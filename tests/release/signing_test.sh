#!/usr/bin/env bash
# tools/build.sh --sign: with throwaway certificates made here (a test CA, a
# code-signing certificate and a time-stamp authority of its own on
# 127.0.0.1, and a self-signed code-signing certificate), a wrong password or
# a file that is no certificate ends with a clear message; the signature is
# verified against the system's roots and --trust alone: a chain that ends
# nowhere is refused with a message that names --trust, a company's root given
# by --trust signs without a warning, and a root that only the .pfx holds (a
# self-signed certificate, a .pfx that carries its root) signs with a warning
# of its own and a summary that says so; every way a time stamp fails (a
# refused connection, a name that does not resolve, no answer, an HTTP error,
# an answer that is no time stamp) ends with build.sh's own line naming the URL
# and the reason. A build that fails leaves the installer at the output path as
# it was, byte for byte. The right certificate, with the password given as the
# packagers' guide does it, gives an installer whose signature (SHA-256, the
# product's description, an RFC 3161 time stamp) verifies, while one changed
# byte inside its embedded archive makes verification fail. The password never
# reaches a command line. The signed installer stays in the build folder for
# the end-to-end run.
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
servers=()
trap 'for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null; done' EXIT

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
  openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 2 \
    -subj "/CN=Molvera Self-Signed/O=KALDEN" -addext "keyUsage=critical,digitalSignature" \
    -addext "extendedKeyUsage=codeSigning"
  openssl pkcs12 -export -inkey self.key -in self.pem -out self.pfx -passout stdin <<<"$password"
  echo "not a certificate" >not-a-certificate.pfx
) >"$work/certificates.log" 2>&1 || { cat "$work/certificates.log"; echo "FAIL: making the certificates"; exit 1; }

python3 "$root/tests/release/time_stamp_server.py" "$work/tsa.pem" "$work/tsa.key" "$work/ca.pem" "$work" \
  2>"$work/tsa.log" &
servers+=($!)
for answer in http-error web-page not-a-reply silent; do
  python3 "$root/tests/release/time_stamp_server.py" --answer "$answer" "$work/port-$answer" 2>"$work/$answer.log" &
  servers+=($!)
done
for port in port port-http-error port-web-page port-not-a-reply port-silent; do
  for _ in $(seq 100); do [[ -s "$work/$port" ]] && break; sleep 0.1; done
  [[ -s "$work/$port" ]] || { echo "FAIL: the time-stamp server of $port did not start"; exit 1; }
done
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
# The installer at the output path before it is kept in $work/earlier.exe.
build_signed() {
  local given_password=$1
  shift
  echo "== build.sh $*"
  rm -f "$work/earlier.exe"
  [[ ! -e "$exe" ]] || cp "$exe" "$work/earlier.exe"
  output=$(PATH="$work/bin:$PATH" MOLVERA_BUILD_DIR="$build" MOLVERA_SIGN_PASSWORD="$given_password" \
           "$root/tools/build.sh" --version "$version" "$@" 2>&1)
  status=$?
  printf '%s\n' "$output" | grep -v '^\[[0-9]*/[0-9]*\]' | sed 's/^/  | /'
}
# A failed build: the output path holds what it held before, byte for byte,
# and the last line says so.
expect_no_installer() {
  [[ $status -ne 0 ]] || problem "$1: build.sh succeeded"
  if [[ -e "$work/earlier.exe" ]]; then
    cmp -s "$work/earlier.exe" "$exe" || problem "$1: the installer at $exe was changed or removed"
    [[ $(tail -n 1 <<<"$output") == "build.sh: no installer was built; the file at $exe is the earlier one and was not rebuilt" ]] ||
      problem "$1: the last line does not say that the file at $exe is the earlier one"
  else
    [[ ! -e "$exe" ]] || problem "$1: an installer appeared at $exe"
  fi
  [[ ! -e "$exe.signing" ]] || problem "$1: the signed temporary is left at $exe.signing"
}
# A failed time stamp: build.sh's own line, naming the URL and the reason, just
# before the closing line.
expect_time_stamp_failure() {
  local label=$1 line=$2
  expect_no_installer "$label"
  [[ $status -eq 1 ]] || problem "$label: status $status, expected 1"
  [[ $(tail -n 2 <<<"$output" | head -n 1) =~ $line ]] ||
    problem "$label: the line before the closing one is not build.sh's, matching: $line"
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

own_root_warning() {
  echo "build.sh: warning: the chain ends at a root that only $1 holds, so Windows will not trust it unless that root is installed on the PC; name --trust ROOT.pem for a company's own root"
}

# The root is only in ca.pem: the chain ends nowhere without it.
build_signed "$password" --sign "$work/code-without-root.pfx" --timestamp "$time_stamps"
expect_no_installer "a root that is not trusted"
grep -qxF "build.sh: the signed installer does not verify: its certificate chain or its time stamp's does not end at a trusted root (the system's); --trust ROOTS.pem names more trusted roots" \
  <<<"$output" || problem "a root that is not trusted: the message does not say why and name --trust"
# A company's own root, given by --trust: no warning.
build_signed "$password" --sign "$work/code-without-root.pfx" --timestamp "$time_stamps" --trust "$work/ca.pem"
expect_verified "a root given with --trust"
grep -q "warning" <<<"$output" && problem "a root given with --trust: a warning"
grep -q "^built $exe (.*, signed with $work/code-without-root.pfx, its chain ending at a root of $work/ca.pem, time-stamped by $time_stamps)$" \
  <<<"$output" || problem "a root given with --trust: the summary does not say the chain ends at a root of --trust"
# The .pfx carries that root itself, and --trust names it too: no warning either.
build_signed "$password" --sign "$work/code.pfx" --timestamp "$time_stamps" --trust "$work/ca.pem"
expect_verified "a .pfx with its root, the root given with --trust"
grep -q "warning" <<<"$output" && problem "a .pfx with its root, the root given with --trust: a warning"

# Self-signed: signed, with the warning and a summary that says so; the
# README's verify line with the certificate as -CAfile accepts it.
build_signed "$password" --sign "$work/self.pfx"
[[ $status -eq 0 ]] || problem "a self-signed certificate: build.sh failed"
grep -qxF "$(own_root_warning "$work/self.pfx")" <<<"$output" ||
  problem "a self-signed certificate: no warning line of its own"
grep -q "^built $exe (.*, signed with $work/self.pfx, its chain ending at a root that only $work/self.pfx holds, which Windows does not trust unless it is installed, NOT time-stamped: " \
  <<<"$output" || problem "a self-signed certificate: the summary does not say where the chain ends"
osslsigncode verify -in "$exe" >"$work/self-verify.txt" 2>&1 &&
  problem "a self-signed certificate: osslsigncode verify with the system's roots accepts it"
osslsigncode verify -CAfile "$work/self.pem" "$exe" >"$work/self-verify.txt" 2>&1 ||
  problem "a self-signed certificate: osslsigncode verify -CAfile with its root does not accept it"

# The README's throwaway certificate for a first signed build, its two lines
# run as they stand there, then signed with as the README says: no password.
echo "== the README's throwaway certificate"
mapfile -t readme_lines < <(grep -E '^    openssl (req -x509 .*prueba|pkcs12 -export .*prueba)' "$root/README.md" | sed 's/^    //')
[[ ${#readme_lines[@]} -eq 2 ]] || problem "the README's throwaway certificate: ${#readme_lines[@]} lines, expected 2"
mkdir -p "$work/readme"
for line in "${readme_lines[@]}"; do
  echo "  \$ $line"
  (cd "$work/readme" && bash -c "$line") >"$work/readme/openssl.log" 2>&1 ||
    { sed 's/^/  | /' "$work/readme/openssl.log"; problem "the README's line failed: $line"; }
done
start=$SECONDS
output=$(cd "$work/readme" && PATH="$work/bin:$PATH" MOLVERA_BUILD_DIR="$build" env -u MOLVERA_SIGN_PASSWORD \
         "$root/tools/build.sh" --version "$version" --sign prueba.pfx 2>&1)
status=$?
printf '%s\n' "$output" | grep -v '^\[[0-9]*/[0-9]*\]' | sed 's/^/  | /'
echo "   signed again in $((SECONDS - start)) s"
[[ $status -eq 0 ]] || problem "the README's throwaway certificate: build.sh failed"
grep -qxF "$(own_root_warning "$work/readme/prueba.pfx")" <<<"$output" ||
  problem "the README's throwaway certificate: no warning that Windows will not trust it"
osslsigncode verify -CAfile "$work/readme/prueba.crt" "$exe" >"$work/readme/verify.txt" 2>&1 ||
  problem "the README's throwaway certificate: osslsigncode verify -CAfile prueba.crt does not accept the installer"

# Every way a time stamp fails: build.sh's own line, the URL and the reason.
refused_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
url_of() { echo "http://127.0.0.1:$(cat "$work/port-$1")"; }
quoted() { sed 's/[][\.*^$()+?{}|/]/\\&/g' <<<"$1"; }
build_signed "$password" --sign "$work/code.pfx" --timestamp "http://127.0.0.1:$refused_port"
expect_time_stamp_failure "a time-stamp server that refuses the connection" \
  "^$(quoted "build.sh: signing failed: the time-stamp server http://127.0.0.1:$refused_port could not be reached: Connection refused (osslsigncode's output above)")$"
grep -qi "password" <<<"$(grep '^build.sh:' <<<"$output")" &&
  problem "a time-stamp server that refuses the connection: the message speaks of a password"
build_signed "$password" --sign "$work/code.pfx" --timestamp "http://tsa.molvera.invalid/sello"
expect_time_stamp_failure "a time-stamp server whose name does not resolve" \
  "^$(quoted "build.sh: signing failed: the time-stamp server http://tsa.molvera.invalid/sello could not be reached: the name tsa.molvera.invalid does not resolve (")[A-Za-z ]+$(quoted "); check the URL's spelling and the network")$"
start=$SECONDS
export MOLVERA_TIMESTAMP_SECONDS=3
build_signed "$password" --sign "$work/code.pfx" --timestamp "$(url_of silent)"
unset MOLVERA_TIMESTAMP_SECONDS
echo "  ended after $((SECONDS - start)) s"
expect_time_stamp_failure "a time-stamp server that never answers" \
  "^$(quoted "build.sh: signing failed: the time-stamp server $(url_of silent) did not answer within 3 s (MOLVERA_TIMESTAMP_SECONDS)")$"
build_signed "$password" --sign "$work/code.pfx" --timestamp "$(url_of http-error)"
expect_time_stamp_failure "a time-stamp server that answers with an HTTP error" \
  "^$(quoted "build.sh: signing failed: the time-stamp server $(url_of http-error) answered with HTTP status 503 Service Unavailable, not a time stamp")$"
build_signed "$password" --sign "$work/code.pfx" --timestamp "$(url_of web-page)"
expect_time_stamp_failure "a time-stamp URL that answers with a web page" \
  "^$(quoted "build.sh: signing failed: the time-stamp server $(url_of web-page) answered with something that is not a time stamp (content type text/html); check that the URL is the time-stamping service's")$"
build_signed "$password" --sign "$work/code.pfx" --timestamp "$(url_of not-a-reply)"
expect_time_stamp_failure "a time-stamp server whose answer is not a time stamp" \
  "^$(quoted "build.sh: signing failed: the time-stamp server $(url_of not-a-reply) answered with something that is not a time stamp (no RFC 3161 reply); check that the URL is the time-stamping service's")$"

# The guide's recipe with its variable unset: refused, never signed without a time stamp.
echo "== the guide's recipe with TSA_URL unset"
output=$(cd "$root" && unset TSA_URL && PATH="$work/bin:$PATH" MOLVERA_BUILD_DIR="$build" MOLVERA_SIGN_PASSWORD="$password" \
  bash -c 'tools/build.sh --version "$1" --sign "$2" --timestamp "$TSA_URL"' _ "$version" "$work/code.pfx" 2>&1)
status=$?
printf '%s\n' "$output" | sed 's/^/  | /'
[[ $status -eq 2 ]] || problem "an unset time-stamp URL: status $status, expected 2"
grep -qF "build.sh: --timestamp has an empty URL" <<<"$output" || problem "an unset time-stamp URL: no clear message"
[[ $(tail -n 1 <<<"$output") == "build.sh: no installer was built; the file at $exe is the earlier one and was not rebuilt" ]] ||
  problem "an unset time-stamp URL: the last line does not say the installer at $exe is the earlier one"

# Signed without a time stamp, published at a path of the packager's.
mkdir -p "$work/publicar"
published="$work/publicar/InstaladorMolvera-$version.exe"
build_signed "$password" --sign "$work/code.pfx" --output "$published"
[[ $status -eq 0 ]] || problem "a signed build without a time stamp, with --output: build.sh failed"
not_stamped="NOT time-stamped: the signature stops being valid when the certificate expires"
grep -qxF "build.sh: warning: $not_stamped (--timestamp URL adds a time stamp)" <<<"$output" ||
  problem "a signed build without a time stamp: no warning line of its own"
grep -qxF "$(own_root_warning "$work/code.pfx")" <<<"$output" ||
  problem "a .pfx that carries its own root: no warning line of its own"
grep -q "^built $published (.*, signed with $work/code.pfx, its chain ending at a root that only $work/code.pfx holds, which Windows does not trust unless it is installed, $not_stamped)$" <<<"$output" ||
  problem "a signed build without a time stamp: the summary does not name the path and say it is not time-stamped"
osslsigncode verify -in "$published" -CAfile "$work/ca.pem" >"$work/published-verify.txt" 2>&1 ||
  problem "the installer published with --output does not verify"
[[ $(ls -A "$work/publicar") == "InstaladorMolvera-$version.exe" ]] ||
  problem "the --output folder holds more than the installer: $(ls -A "$work/publicar" | tr '\n' ' ')"
cmp -s "$work/earlier.exe" "$exe" || problem "a build with --output changed the installer at $exe"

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
grep -q "^built $exe (.*, signed with $work/code.pfx, its chain ending at a root that only $work/code.pfx holds, which Windows does not trust unless it is installed, time-stamped by $time_stamps)$" <<<"$output" ||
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
