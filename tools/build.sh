#!/usr/bin/env bash
# Builds InstaladorMolvera.exe with the mingw-w64 cross compiler, installing
# the Debian packages it needs first (only those missing).
#
#   tools/build.sh [--version X.Y.Z] [--sign CERT.pfx [--timestamp URL] [--trust ROOTS.pem]]
#                  [--output PATH] [PROGRAM_ARCHIVE.zip]
#
# Without an archive the installer carries the demo product. The archive is
# taken into the build folder by its content and that copy, the very bytes the
# installer carries, is checked as tools/check_archive.sh does; a refused
# archive ends the build with status 2.
#   --version X.Y.Z   FileVersion X.Y.Z.0 and ProductVersion "X.Y.Z" (each part
#                     0-65535); without it, the project's version.
#   --sign CERT.pfx   Authenticode signature, SHA-256, with the certificate and
#                     key of CERT.pfx, whose password is taken from the
#                     environment variable MOLVERA_SIGN_PASSWORD.
#   --timestamp URL   RFC 3161 time stamp from the server at URL (with --sign);
#                     an empty URL is refused. Without it the signature stops
#                     being valid when the certificate expires, and the build
#                     says so.
#   --trust ROOTS.pem more trusted root certificates (PEM) for verifying the
#                     signature's chain and its time stamp (with --sign);
#                     without it, only those of CERT.pfx and the system's.
#   --output PATH     the installer is published at PATH (its folder must
#                     exist) instead of build/win/installer/InstaladorMolvera.exe.
#
# The result is build/win/installer/InstaladorMolvera.exe (MOLVERA_BUILD_DIR
# names another build folder than build/win), or --output's PATH. An older installer there is
# removed first; the new one is put there whole, at the very end, and a signed
# one only once its signature verified: at no moment does that path hold an
# unsigned installer when a signed one was asked for, nor a part of one.
# Whenever the build fails, nothing is left at that path. MOLVERA_WERROR=ON
# makes compiler warnings errors (the tests' builds); by default they stay
# warnings, so that a newer compiler cannot stop a release. Exit status: 0 built,
# 2 refused (usage, version, archive, certificate, password), 1 any other failure.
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
# The linker's image, which is never signed in place (installer/program.cmake).
linked="$build/installer/linked/InstaladorMolvera.exe"
payload="$build/payload/program.zip"
private=""   # folder of our own for the password file (signing)
pass=()      # osslsigncode's password option, and openssl's (read_certificate)
passin=()
staging=""   # the installer until it is complete (and verified), beside $exe

finish() {
  local status=$?
  [[ -z "$private" ]] || rm -rf "$private"
  [[ -z "$staging" ]] || rm -f "$staging"
  [[ $status -eq 0 ]] || rm -f "$exe"
  exit $status
}
trap finish EXIT
# An interrupted build cleans up too.
trap 'exit 130' INT
trap 'exit 143' TERM HUP

usage() {
  echo "usage: tools/build.sh [--version X.Y.Z] [--sign CERT.pfx [--timestamp URL] [--trust ROOTS.pem]]" \
       "[--output PATH] [PROGRAM_ARCHIVE.zip]" >&2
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
timestamp_given=no
trust=""
output=""
output_given=no
archive=""
archive_given=no
while [[ $# -gt 0 ]]; do
  case "$1" in
    --version | --sign | --timestamp | --trust | --output)
      [[ $# -ge 2 ]] || refuse "$1 needs a value"
      case "$1" in
        --version) version=$2 version_given=yes ;;
        --sign) certificate=$2 ;;
        --timestamp) timestamp_url=$2 timestamp_given=yes ;;
        --trust) trust=$2 ;;
        --output) output=$2 output_given=yes ;;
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
[[ $timestamp_given == no || -n "$certificate" ]] || refuse "--timestamp needs --sign"
if [[ $timestamp_given == yes ]]; then
  # An unset variable in a recipe gives "": that would sign without a time stamp.
  [[ -n "$timestamp_url" ]] ||
    refuse "--timestamp has an empty URL (an unset variable?); give the time-stamping service's address," \
           "or leave --timestamp out to sign without a time stamp"
  [[ "$timestamp_url" =~ ^https?://[^/]+ ]] ||
    refuse "--timestamp $timestamp_url is not an http:// or https:// address of a time-stamping service"
fi
[[ -z "$trust" || -n "$certificate" ]] || refuse "--trust needs --sign"
if [[ -n "$certificate" ]]; then
  [[ -f "$certificate" ]] || refuse "no such certificate: $certificate"
  certificate=$(realpath "$certificate")
fi
if [[ -n "$trust" ]]; then
  [[ -f "$trust" ]] || refuse "no such file of trusted roots: $trust"
  grep -q -- "-----BEGIN CERTIFICATE-----" "$trust" || refuse "--trust $trust holds no PEM certificate"
  trust=$(realpath "$trust")
fi
if [[ -n "$archive" ]]; then
  [[ -f "$archive" ]] || refuse "no such archive: $archive"
  archive=$(realpath "$archive")
fi
if [[ $output_given == yes ]]; then
  [[ -n "$output" ]] || refuse "--output has an empty path"
  [[ ! -d "$output" ]] || refuse "--output $output is a folder; name the installer's file, as in $output/InstaladorMolvera.exe"
  # Whatever stands there is removed as the build starts: only an installer's name.
  [[ "${output,,}" == *.exe ]] || refuse "--output $output does not end in .exe"
  [[ -d "$(dirname -- "$output")" ]] || refuse "--output $output: no such folder: $(dirname -- "$output")"
  # Taken as the output path only once accepted: a refused build removes
  # what stands at its output path, and a file the build reads is never that.
  wanted="$(realpath -- "$(dirname -- "$output")")/$(basename -- "$output")"
  for read_by_the_build in "$linked" "$payload" "$archive"; do
    [[ -n "$read_by_the_build" ]] || continue
    [[ "$wanted" != "$(realpath -m -- "$read_by_the_build")" ]] ||
      refuse "--output $output is a file the build itself reads ($read_by_the_build)"
  done
  exe=$wanted
fi

# Ends the build unless the archive check accepts the archive at $1; $2 names
# it in the messages. A refusal ends with the check's own closing line.
check_archive() {
  local status=0
  "$archive_check" --as "$2" "$1" || status=$?
  [[ $status -ne 2 ]] || exit 2
  [[ $status -eq 0 ]] || fail "the archive check failed (status $status)"
}

# What ships is what was checked: the archive read back out of the image
# about to be published ($1), whatever else the build folder holds.
expect_checked_archive() {
  local embedded
  embedded=$(python3 "$root/installer/build_steps/embedded_archive.py" "$1") ||
    fail "cannot read the program archive back out of the installer; no installer was left"
  [[ $embedded == "$checked_sha256" ]] ||
    fail "the linked installer carries another archive (SHA-256 $embedded) than the one checked" \
         "($shown_archive, SHA-256 $checked_sha256); no installer was left"
}

# Puts the linker's image, as it is, at $exe: whole, under a temporary name
# beside it first, then renamed.
publish_unsigned() {
  staging="$exe.partial"
  # Made new: a link left under that name is removed, never written through.
  rm -f "$staging"
  cp "$linked" "$staging"
  expect_checked_archive "$staging"
  mv -f "$staging" "$exe"
  staging=""
}

# Signs the linker's image into a file beside $exe, verifies the signature and
# only then renames the signed file to $exe.
sign_installer() {
  local stamp=()
  [[ -z "$timestamp_url" ]] || stamp=(-ts "$timestamp_url")
  staging="$exe.signing"
  rm -f "$staging"
  if ! osslsigncode sign -pkcs12 "$certificate" "${pass[@]}" -h sha256 -n "Instalador de Sistema Molvera" \
         "${stamp[@]}" -in "$linked" -out "$staging" >"$private/sign.log" 2>&1; then
    sed 's/^/  osslsigncode: /' "$private/sign.log" >&2
    # The certificate and its password were read before the build: a failed
    # request to the time-stamp server is what osslsigncode says it was.
    if [[ -n "$timestamp_url" ]] && grep -qE "HTTP failure|timestamping failed" "$private/sign.log"; then
      local reason
      reason=$(grep -oE "system library:[^:]*:[^:]+" "$private/sign.log" | head -n 1 | cut -d: -f3)
      if [[ -n "$reason" ]]; then
        fail "signing failed: the time-stamp server $timestamp_url could not be reached: $reason" \
             "(osslsigncode's output above); no installer was left"
      fi
      reason=$(grep -m 1 -E "HTTP failure|timestamping failed" "$private/sign.log")
      fail "signing failed: the time-stamp server $timestamp_url gave no time stamp: $reason" \
           "(osslsigncode's output above); no installer was left"
    fi
    fail "signing failed: osslsigncode could not sign with $certificate (its output above); no installer was left"
  fi

  # The check proves that the signature covers this very file and that its
  # chain and its time stamp's, with the certificates of CERT.pfx (a
  # self-signed one included), the roots of --trust and the system's, are
  # whole. Revocation is for Windows to ask about.
  if ! openssl pkcs12 -in "$certificate" "${passin[@]}" -nokeys -out "$private/trusted.pem" \
         >"$private/openssl.log" 2>&1 &&
     ! openssl pkcs12 -legacy -in "$certificate" "${passin[@]}" -nokeys -out "$private/trusted.pem" \
         >>"$private/openssl.log" 2>&1; then
    sed 's/^/  openssl: /' "$private/openssl.log" >&2
    fail "cannot read the certificates of $certificate; no installer was left"
  fi
  [[ -z "$trust" ]] || cat "$trust" >>"$private/trusted.pem"
  [[ ! -f /etc/ssl/certs/ca-certificates.crt ]] || cat /etc/ssl/certs/ca-certificates.crt >>"$private/trusted.pem"
  if ! osslsigncode verify -in "$staging" -CAfile "$private/trusted.pem" -TSA-CAfile "$private/trusted.pem" \
         -ignore-cdp >"$private/verify.log" 2>&1; then
    sed 's/^/  osslsigncode: /' "$private/verify.log" >&2
    if grep -qiE "chain|issuer" "$private/verify.log"; then
      local roots="the certificates of $certificate and the system's"
      [[ -z "$trust" ]] || roots+=" and those of $trust"
      fail "the signed installer does not verify: its certificate chain or its time stamp's does not end at" \
           "a trusted root ($roots); --trust ROOTS.pem names more trusted roots; no installer was left"
    fi
    fail "the signed installer does not verify; no installer was left"
  fi
  sed 's/^/  osslsigncode: /' "$private/verify.log"
  expect_checked_archive "$staging"
  mv -f "$staging" "$exe"
  staging=""
}

# Reads CERT.pfx with its password before anything is built, so that a file
# that is not a PKCS#12 bundle, or a wrong password, is refused at once.
# Sets pass and passin, the password-file options of osslsigncode and openssl.
read_certificate() {
  private=$(mktemp -d "${TMPDIR:-/tmp}/molvera-sign.XXXXXX")
  pass=()
  passin=(-passin pass:)
  if [[ -n "$password_given" ]]; then
    # Read from a file of our own, never put on a command line.
    (umask 077 && printf '%s' "$password" >"$private/password")
    pass=(-readpass "$private/password")
    passin=(-passin "file:$private/password")
  fi
  # -noout checks the bundle's integrity (its MAC, keyed by the password)
  # without decrypting anything: a parse error means not PKCS#12, a MAC
  # error a wrong password.
  if ! openssl pkcs12 -in "$certificate" "${passin[@]}" -noout >"$private/pkcs12.log" 2>&1; then
    if grep -qi "mac verify" "$private/pkcs12.log"; then
      [[ -n "$password_given" ]] ||
        refuse "the certificate $certificate needs a password: MOLVERA_SIGN_PASSWORD is not set"
      refuse "wrong password (MOLVERA_SIGN_PASSWORD) for the certificate $certificate"
    fi
    sed 's/^/  openssl: /' "$private/pkcs12.log" >&2
    refuse "--sign $certificate is not a PKCS#12 bundle (.pfx or .p12 with the certificate and its key)"
  fi
}

# The installer of an earlier build goes first, so that nothing but this
# build's finished installer ever stands at the output path.
rm -f "$exe"

ensure_packages g++-mingw-w64-x86-64 mingw-w64-tools libz-mingw-w64-dev cmake ninja-build python3
if [[ -n "$certificate" ]]; then
  ensure_packages osslsigncode openssl ca-certificates
  read_certificate
fi
build_archive_check build.sh || exit 1

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DMOLVERA_TESTS=OFF -DMOLVERA_ARCHIVE="$archive" -DMOLVERA_VERSION="$version" \
  -DMOLVERA_WERROR="${MOLVERA_WERROR:-OFF}"
# The archive first, taken into the build folder; its copy is what is checked.
cmake --build "$build" --target molvera_archive_listing -- -j"$(jobs_for_build)"
shown_archive=${archive:-"the demo product's archive"}
check_archive "$payload" "$shown_archive"
checked_sha256=$(sha256sum "$payload" | cut -d' ' -f1)
cmake --build "$build" --target InstaladorMolvera -- -j"$(jobs_for_build)"
# The archive is taken again on this build; had it changed meanwhile, the
# installer would carry bytes that were not checked.
[[ $(sha256sum "$payload" | cut -d' ' -f1) == "$checked_sha256" ]] ||
  fail "the archive ${archive:-of the demo product} changed during the build; no installer was left"
# Before signing too: a wrong image is never signed.
expect_checked_archive "$linked"
if [[ -n "$certificate" ]]; then sign_installer; else publish_unsigned; fi

stamped=$(sed -n 's/^MOLVERA_VERSION_TEXT:INTERNAL=//p' "$build/CMakeCache.txt")
signature="not signed"
if [[ -n "$certificate" && -n "$timestamp_url" ]]; then
  signature="signed with $certificate, time-stamped by $timestamp_url"
elif [[ -n "$certificate" ]]; then
  not_stamped="NOT time-stamped: the signature stops being valid when the certificate expires"
  echo "build.sh: warning: $not_stamped (--timestamp URL adds a time stamp)"
  signature="signed with $certificate, $not_stamped"
fi
echo "built $exe ($(stat -c %s "$exe") bytes, archive $(stat -c %s "$payload") bytes," \
     "SHA-256 $checked_sha256, version $stamped, $signature)"
