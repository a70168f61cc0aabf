#!/usr/bin/env bash
# Builds InstaladorMolvera.exe with the mingw-w64 cross compiler, installing
# the Debian packages it needs first (only those missing).
#
#   tools/build.sh [--version X.Y.Z] [--sign CERT.pfx [--timestamp URL]] [PROGRAM_ARCHIVE.zip]
#
# Without an archive the installer carries the demo product. The archive it
# carries is checked first, as tools/check_archive.sh does; a refused archive
# ends the build with status 2.
#   --version X.Y.Z   FileVersion X.Y.Z.0 and ProductVersion "X.Y.Z" (each part
#                     0-65535); without it, the project's version.
#   --sign CERT.pfx   Authenticode signature, SHA-256, with the certificate and
#                     key of CERT.pfx, whose password is taken from the
#                     environment variable MOLVERA_SIGN_PASSWORD.
#   --timestamp URL   RFC 3161 time stamp from the server at URL (with --sign).
#
# The result is build/win/installer/InstaladorMolvera.exe (MOLVERA_BUILD_DIR
# names another build folder than build/win). A signed installer reaches that
# path only once its signature verified. Whenever the build fails, nothing is
# left at that path. Exit status: 0 built, 2 refused (usage, version, archive),
# 1 any other failure.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/packages.sh
source "$root/tools/packages.sh"
# shellcheck source=tools/native_tools.sh
source "$root/tools/native_tools.sh"

# The password stays in this shell: no program started from here inherits it.
password=${MOLVERA_SIGN_PASSWORD-}
password_given=${MOLVERA_SIGN_PASSWORD+yes}
unset MOLVERA_SIGN_PASSWORD

build="${MOLVERA_BUILD_DIR:-$root/build/win}"
exe="$build/installer/InstaladorMolvera.exe"
private=""   # folder of our own for the password file (signing)
signing=""   # the signed installer until it is verified

finish() {
  local status=$?
  [[ -z "$private" ]] || rm -rf "$private"
  [[ -z "$signing" ]] || rm -f "$signing"
  [[ $status -eq 0 ]] || rm -f "$exe"
  exit $status
}
trap finish EXIT
# An interrupted build cleans up too.
trap 'exit 130' INT
trap 'exit 143' TERM HUP

usage() {
  echo "usage: tools/build.sh [--version X.Y.Z] [--sign CERT.pfx [--timestamp URL]] [PROGRAM_ARCHIVE.zip]" >&2
  exit 2
}
refuse() {
  echo "build.sh: $*" >&2
  exit 2
}
fail() {
  echo "build.sh: $*" >&2
  exit 1
}

version=""
version_given=no
certificate=""
timestamp_url=""
archive=""
archive_given=no
while [[ $# -gt 0 ]]; do
  case "$1" in
    --version | --sign | --timestamp)
      [[ $# -ge 2 ]] || refuse "$1 needs a value"
      case "$1" in
        --version) version=$2 version_given=yes ;;
        --sign) certificate=$2 ;;
        --timestamp) timestamp_url=$2 ;;
      esac
      shift 2
      ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "build.sh: unknown option $1" >&2; usage ;;
    *)
      [[ $archive_given == no ]] || usage
      archive=$1
      archive_given=yes
      shift
      ;;
  esac
done

if [[ $version_given == yes ]]; then
  part='(0|[1-9][0-9]{0,4})'
  if ! [[ "$version" =~ ^$part\.$part\.$part$ ]] ||
     (( BASH_REMATCH[1] > 65535 || BASH_REMATCH[2] > 65535 || BASH_REMATCH[3] > 65535 )); then
    refuse "--version $version is not a version N.N.N (three numbers from 0 to 65535, without leading zeros)"
  fi
fi
[[ -z "$timestamp_url" || -n "$certificate" ]] || refuse "--timestamp needs --sign"
if [[ -n "$certificate" ]]; then
  [[ -f "$certificate" ]] || refuse "no such certificate: $certificate"
  certificate=$(realpath "$certificate")
fi
if [[ -n "$archive" ]]; then
  [[ -f "$archive" ]] || refuse "no such archive: $archive"
  archive=$(realpath "$archive")
fi

# Ends the build unless the archive check accepts the archive.
check_archive() {
  local status=0
  "$archive_check" "$1" || status=$?
  [[ $status -ne 2 ]] || refuse "the archive $1 is refused (problems above); no installer was built"
  [[ $status -eq 0 ]] || fail "the archive check failed (status $status)"
}

# Signs $exe into a file beside it, verifies the signature and only then puts
# the signed file in its place.
sign_installer() {
  private=$(mktemp -d "${TMPDIR:-/tmp}/molvera-sign.XXXXXX")
  local pass=()
  local passin=(-passin pass:)
  if [[ -n "$password_given" ]]; then
    # Read from a file of our own, never put on a command line.
    (umask 077 && printf '%s' "$password" >"$private/password")
    pass=(-readpass "$private/password")
    passin=(-passin "file:$private/password")
  fi
  local stamp=()
  [[ -z "$timestamp_url" ]] || stamp=(-ts "$timestamp_url")
  signing="$exe.signing"
  rm -f "$signing"
  if ! osslsigncode sign -pkcs12 "$certificate" "${pass[@]}" -h sha256 -n "Instalador de Sistema Molvera" \
         "${stamp[@]}" -in "$exe" -out "$signing" >"$private/sign.log" 2>&1; then
    sed 's/^/  osslsigncode: /' "$private/sign.log" >&2
    local cause="wrong password (MOLVERA_SIGN_PASSWORD) or certificate ($certificate)"
    [[ -n "$password_given" ]] || cause="wrong certificate ($certificate) or no password (MOLVERA_SIGN_PASSWORD is not set)"
    [[ -z "$timestamp_url" ]] || cause+=", or no time stamp from $timestamp_url"
    fail "signing failed: $cause; no installer was left"
  fi

  # The check proves that the signature covers this very file and that its
  # chain, with the certificates of CERT.pfx (a self-signed one included) and
  # the system's, is whole. Revocation is for Windows to ask about.
  if ! openssl pkcs12 -in "$certificate" "${passin[@]}" -nokeys -out "$private/trusted.pem" \
         >"$private/openssl.log" 2>&1 &&
     ! openssl pkcs12 -legacy -in "$certificate" "${passin[@]}" -nokeys -out "$private/trusted.pem" \
         >>"$private/openssl.log" 2>&1; then
    sed 's/^/  openssl: /' "$private/openssl.log" >&2
    fail "cannot read the certificates of $certificate; no installer was left"
  fi
  [[ ! -f /etc/ssl/certs/ca-certificates.crt ]] || cat /etc/ssl/certs/ca-certificates.crt >>"$private/trusted.pem"
  if ! osslsigncode verify -in "$signing" -CAfile "$private/trusted.pem" -TSA-CAfile "$private/trusted.pem" \
         -ignore-cdp >"$private/verify.log" 2>&1; then
    sed 's/^/  osslsigncode: /' "$private/verify.log" >&2
    fail "the signed installer does not verify; no installer was left"
  fi
  sed 's/^/  osslsigncode: /' "$private/verify.log"
  mv -f "$signing" "$exe"
  signing=""
}

ensure_packages g++-mingw-w64-x86-64 mingw-w64-tools libz-mingw-w64-dev cmake ninja-build python3
[[ -z "$certificate" ]] || ensure_packages osslsigncode openssl ca-certificates
build_archive_check build.sh || exit 1
[[ -z "$archive" ]] || check_archive "$archive"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DMOLVERA_TESTS=OFF -DMOLVERA_ARCHIVE="$archive" -DMOLVERA_VERSION="$version"
# The archive to embed first; the demo product's is checked once it is made.
cmake --build "$build" --target molvera_archive_listing -- -j"$(jobs_for_build)"
[[ -n "$archive" ]] || check_archive "$build/payload/program.zip"
cmake --build "$build" --target InstaladorMolvera -- -j"$(jobs_for_build)"
[[ -z "$certificate" ]] || sign_installer

stamped=$(sed -n 's/^MOLVERA_VERSION_TEXT:INTERNAL=//p' "$build/CMakeCache.txt")
signature="not signed"
[[ -z "$certificate" ]] || signature="signed with $certificate"
echo "built $exe ($(stat -c %s "$exe") bytes, archive $(stat -c %s "$build/payload/program.zip") bytes," \
     "version $stamped, $signature)"
