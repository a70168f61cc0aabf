#!/usr/bin/env bash
# Builds InstaladorMolvera.exe with the mingw-w64 cross compiler, installing
# the Debian packages it needs first (only those missing).
#
#   tools/build.sh [--version X.Y.Z] [--sign CERT.pfx [--timestamp URL] [--trust ROOTS.pem]]
#                  [--output PATH] [--] [PROGRAM_ARCHIVE.zip]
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
#                     says so. A server that gives no time stamp within
#                     MOLVERA_TIMESTAMP_SECONDS (60 by default) ends the build.
#   --trust ROOTS.pem more trusted root certificates (PEM) for verifying the
#                     signature's chain and its time stamp (with --sign);
#                     without it, only the system's. A chain that ends at a
#                     root only CERT.pfx holds is signed, with a warning.
#   --output PATH     the installer is published at PATH (its folder must
#                     exist) instead of build/win/installer/InstaladorMolvera.exe.
#   --                ends the options: an archive whose name starts with "-".
#
# The result is build/win/installer/InstaladorMolvera.exe (MOLVERA_BUILD_DIR
# names another build folder than build/win), or --output's PATH. The new
# installer is put there whole, by one rename at the very end, and a signed
# one only once its signature verified; until then whatever stood there (last
# week's signed release) stays as it was, and a build that fails or is
# refused leaves it so, byte for byte. MOLVERA_WERROR=ON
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
chain=""     # where the signature's chain ends, for the summary
staging=""   # the installer until it is complete (and verified), beside $exe

finish() {
  local status=$?
  [[ -z "$private" ]] || rm -rf "$private"
  [[ -z "$staging" ]] || rm -f "$staging"
  if [[ $status -ne 0 ]]; then
    # The one closing line of every build that did not finish.
    if [[ -f "$exe" ]]; then
      echo "build.sh: no installer was built; the file at $exe is the earlier one and was not rebuilt" >&2
    else
      echo "build.sh: no installer was built; nothing was put at $exe" >&2
    fi
  fi
  exit $status
}
trap finish EXIT
# An interrupted build cleans up too.
trap 'exit 130' INT
trap 'exit 143' TERM HUP

usage() {
  echo "usage: tools/build.sh [--version X.Y.Z] [--sign CERT.pfx [--timestamp URL] [--trust ROOTS.pem]]" \
       "[--output PATH] [--] [PROGRAM_ARCHIVE.zip]" >&2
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
take_archive() {
  [[ $archive_given == no ]] ||
    refuse "one archive at a time: both $archive and $1 were given (an installer carries one program archive)"
  archive=$1
  archive_given=yes
}
while [[ $# -gt 0 ]]; do
  case "$1" in
    --)
      shift
      for given in "$@"; do take_archive "$given"; done
      break
      ;;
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
    -*)
      if [[ -f "$1" ]]; then
        echo "build.sh: unknown option $1; for the archive of that name, end the options first: tools/build.sh -- $1" >&2
      else
        echo "build.sh: unknown option $1" >&2
      fi
      usage
      ;;
    *)
      take_archive "$1"
      shift
      ;;
  esac
done

# Until --output is accepted, the closing line of a refusal names the path as given.
[[ $output_given == no || -z "$output" ]] || exe=$output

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
  certificate=$(realpath -- "$certificate")
  # A certificate and its key as text: the bundle is made from them.
  if grep -q -- "-----BEGIN " "$certificate"; then
    refuse "--sign $certificate is a PEM file, not a PKCS#12 bundle; make one from the certificate and its key with:" \
           "openssl pkcs12 -export -inkey KEY.pem -in CERT.pem -out CERT.pfx"
  fi
fi
if [[ -n "$trust" ]]; then
  [[ -f "$trust" ]] || refuse "no such file of trusted roots: $trust"
  grep -q -- "-----BEGIN CERTIFICATE-----" "$trust" || refuse "--trust $trust holds no PEM certificate"
  trust=$(realpath -- "$trust")
fi
if [[ -n "$archive" ]]; then
  [[ -f "$archive" ]] || refuse "no such archive: $archive"
  archive=$(realpath -- "$archive")
fi
timestamp_seconds=${MOLVERA_TIMESTAMP_SECONDS:-60}
[[ "$timestamp_seconds" =~ ^[1-9][0-9]{0,3}$ ]] ||
  refuse "MOLVERA_TIMESTAMP_SECONDS=$timestamp_seconds is not a number of seconds from 1 to 9999"

# Paths reach CMake, the compilers and the resource compiler as they are,
# never through a shell; what those tools cannot take is refused here, before
# any of them runs.
for named in "source folder:$root" "build folder:$build" ${archive:+"archive:$archive"}; do
  why=$(unusable_path "${named#*:}" "${named%%:*}")
  [[ -z "$why" ]] || refuse "$why"
done

if [[ $output_given == yes ]]; then
  [[ -n "$output" ]] || refuse "--output has an empty path"
  [[ ! -d "$output" ]] || refuse "--output $output is a folder; name the installer's file, as in $output/InstaladorMolvera.exe"
  # The finished installer replaces whatever stands there: only an installer's name.
  [[ "${output,,}" == *.exe ]] || refuse "--output $output does not end in .exe"
  [[ -d "$(dirname -- "$output")" ]] || refuse "--output $output: no such folder: $(dirname -- "$output")"
  # The installer never replaces a file the build itself reads.
  wanted="$(realpath -- "$(dirname -- "$output")")/$(basename -- "$output")"
  for read_by_the_build in "$linked" "$payload" "$archive"; do
    [[ -n "$read_by_the_build" ]] || continue
    [[ "$wanted" != "$(realpath -m -- "$read_by_the_build")" ]] ||
      refuse "--output $output is a file the build itself reads ($read_by_the_build)"
  done
  exe=$wanted
fi

# Ends the build unless the archive check accepts the archive at $1; $2 names
# it in the messages. A refusal ends with the check's own closing line, then
# this build's.
check_archive() {
  local status=0
  "$archive_check" --as "$2" -- "$1" || status=$?
  [[ $status -ne 2 ]] || exit 2
  [[ $status -eq 0 ]] || fail "the archive check failed (status $status)"
}

# What ships is what was checked: the archive read back out of the image
# about to be published ($1), whatever else the build folder holds.
expect_checked_archive() {
  local embedded
  embedded=$(python3 "$root/installer/build_steps/embedded_archive.py" "$1") ||
    fail "cannot read the program archive back out of the installer"
  [[ $embedded == "$checked_sha256" ]] ||
    fail "the linked installer carries another archive (SHA-256 $embedded) than the one checked" \
         "($shown_archive, SHA-256 $checked_sha256)"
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

# Why the time-stamp server gave no time stamp, in words, from osslsigncode's
# log ($1) and its exit status ($2); ends the build with it.
fail_time_stamp() {
  local log=$1 status=$2 reason
  if [[ $status -eq 124 ]]; then
    fail "signing failed: the time-stamp server $timestamp_url did not answer within $timestamp_seconds s" \
         "(MOLVERA_TIMESTAMP_SECONDS)"
  fi
  # OpenSSL's lines end in "file:line:reason" or "file:line:details".
  reason=$(sed -n -E 's/.*:BIO_lookup(_ex)?:[^:]*:[^:]*:[0-9]+:(.*)$/\2/p' "$log" | head -n 1)
  if [[ -n "$reason" ]]; then
    local host=${timestamp_url#*://}
    host=${host%%[/:?#]*}
    fail "signing failed: the time-stamp server $timestamp_url could not be reached: the name $host does not" \
         "resolve ($reason); check the URL's spelling and the network"
  fi
  reason=$(sed -n -E 's/.*:system library:[^:]*:([^:]+):.*$/\1/p' "$log" | head -n 1)
  [[ -z "$reason" ]] ||
    fail "signing failed: the time-stamp server $timestamp_url could not be reached: $reason (osslsigncode's output above)"
  reason=$(sed -n -E 's/.*received error:.*code=([0-9]+), reason=(.*)$/\1 \2/p' "$log" | head -n 1)
  [[ -z "$reason" ]] ||
    fail "signing failed: the time-stamp server $timestamp_url answered with HTTP status $reason, not a time stamp"
  reason=$(sed -n -E 's/.*unexpected content type:.*actual=(.*)$/\1/p' "$log" | head -n 1)
  [[ -z "$reason" ]] ||
    fail "signing failed: the time-stamp server $timestamp_url answered with something that is not a time stamp" \
         "(content type $reason); check that the URL is the time-stamping service's"
  if grep -q "Failed to convert timestamp reply" "$log"; then
    fail "signing failed: the time-stamp server $timestamp_url answered with something that is not a time stamp" \
         "(no RFC 3161 reply); check that the URL is the time-stamping service's"
  fi
  reason=$(grep -m 1 -E "HTTP failure|timestamping failed" "$log" || true)
  fail "signing failed: the time-stamp server $timestamp_url gave no time stamp: $reason (osslsigncode's output above)"
}

# Verifies the signed file $staging with the roots of the file $1 as the only
# trusted ones, for its chain and its time stamp's.
verifies_with() {
  osslsigncode verify -in "$staging" -CAfile "$1" -TSA-CAfile "$1" -ignore-cdp >"$private/verify.log" 2>&1
}

# Signs the linker's image into a file beside $exe, verifies the signature and
# only then renames the signed file to $exe. Sets chain, which says where the
# signature's chain ends, for the summary.
sign_installer() {
  local stamp=() limit=() status=0
  if [[ -n "$timestamp_url" ]]; then
    stamp=(-ts "$timestamp_url")
    # osslsigncode waits on a server that never answers for as long as it keeps the connection.
    limit=(timeout --foreground "$timestamp_seconds")
  fi
  staging="$exe.signing"
  rm -f "$staging"
  "${limit[@]}" osslsigncode sign -pkcs12 "$certificate" "${pass[@]}" -h sha256 -n "Instalador de Sistema Molvera" \
    "${stamp[@]}" -in "$linked" -out "$staging" >"$private/sign.log" 2>&1 || status=$?
  if [[ $status -ne 0 ]]; then
    sed 's/^/  osslsigncode: /' "$private/sign.log" >&2
    # The certificate and its password were read before the build: a failed
    # request to the time-stamp server is what osslsigncode says it was.
    if [[ -n "$timestamp_url" ]] &&
       { [[ $status -eq 124 ]] || grep -qE "HTTP failure|timestamping failed|timestamp reply" "$private/sign.log"; }; then
      fail_time_stamp "$private/sign.log" "$status"
    fi
    fail "signing failed: osslsigncode could not sign with $certificate (its output above)"
  fi

  # The check proves that the signature covers this very file and that its
  # chain and its time stamp's end at roots that Windows trusts: the
  # system's, or those of --trust (a company's own root, installed on its
  # PCs). A root that only CERT.pfx holds proves nothing: anyone can make one.
  # Revocation is for Windows to ask about.
  local system_roots=/etc/ssl/certs/ca-certificates.crt
  : >"$private/system.pem"
  [[ ! -f $system_roots ]] || cat "$system_roots" >"$private/system.pem"
  cp "$private/system.pem" "$private/trusted.pem"
  [[ -z "$trust" ]] || cat "$trust" >>"$private/trusted.pem"
  if verifies_with "$private/system.pem"; then
    chain="its chain ending at a root of the system's"
  elif [[ -n "$trust" ]] && verifies_with "$private/trusted.pem"; then
    chain="its chain ending at a root of $trust"
  else
    cp "$private/verify.log" "$private/trusted-verify.log"
    if ! openssl pkcs12 -in "$certificate" "${passin[@]}" -nokeys -out "$private/own.pem" \
           >"$private/openssl.log" 2>&1 &&
       ! openssl pkcs12 -legacy -in "$certificate" "${passin[@]}" -nokeys -out "$private/own.pem" \
           >>"$private/openssl.log" 2>&1; then
      sed 's/^/  openssl: /' "$private/openssl.log" >&2
      fail "cannot read the certificates of $certificate"
    fi
    cat "$private/trusted.pem" "$private/own.pem" >"$private/with-own.pem"
    if ! verifies_with "$private/with-own.pem"; then
      sed 's/^/  osslsigncode: /' "$private/trusted-verify.log" >&2
      if grep -qiE "chain|issuer" "$private/trusted-verify.log"; then
        local roots="the system's"
        [[ -z "$trust" ]] || roots+=" and those of $trust"
        fail "the signed installer does not verify: its certificate chain or its time stamp's does not end at" \
             "a trusted root ($roots); --trust ROOTS.pem names more trusted roots"
      fi
      fail "the signed installer does not verify"
    fi
    echo "build.sh: warning: the chain ends at a root that only $certificate holds, so Windows will not trust it" \
         "unless that root is installed on the PC; name --trust ROOT.pem for a company's own root"
    chain="its chain ending at a root that only $certificate holds, which Windows does not trust unless it is installed"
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

ensure_packages g++-mingw-w64-x86-64 mingw-w64-tools libz-mingw-w64-dev cmake ninja-build python3
if [[ -n "$certificate" ]]; then
  ensure_packages osslsigncode openssl ca-certificates
  read_certificate
fi
build_archive_check build.sh || exit 1

# The archive as a string: CMake splits an untyped path at ";" and makes each part
# absolute, and turns a typed path's "\" into "/".
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DMOLVERA_TESTS=OFF -DMOLVERA_ARCHIVE:STRING="$archive" -DMOLVERA_VERSION="$version" \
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
  fail "the archive ${archive:-of the demo product} changed during the build"
# Before signing too: a wrong image is never signed.
expect_checked_archive "$linked"
if [[ -n "$certificate" ]]; then sign_installer; else publish_unsigned; fi

stamped=$(sed -n 's/^MOLVERA_VERSION_TEXT:INTERNAL=//p' "$build/CMakeCache.txt")
signature="not signed"
if [[ -n "$certificate" && -n "$timestamp_url" ]]; then
  signature="signed with $certificate, $chain, time-stamped by $timestamp_url"
elif [[ -n "$certificate" ]]; then
  not_stamped="NOT time-stamped: the signature stops being valid when the certificate expires"
  echo "build.sh: warning: $not_stamped (--timestamp URL adds a time stamp)"
  signature="signed with $certificate, $chain, $not_stamped"
fi
echo "built $exe ($(stat -c %s "$exe") bytes, archive $(stat -c %s "$payload") bytes," \
     "SHA-256 $checked_sha256, version $stamped, $signature)"
