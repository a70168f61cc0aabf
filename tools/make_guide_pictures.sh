#!/usr/bin/env bash
# Makes the pictures of the packagers' guide (README.md) again:
#
#   tools/make_guide_pictures.sh
#
# Builds the installer with the demo product and tools/guide_pictures/
# box_pictures.exe, then runs the real InstaladorMolvera.exe under Wine on a
# private virtual display (Xvfb) in Spanish (es_AR), where box_pictures
# answers its boxes as a user would and has xwd and ImageMagick crop a
# picture of each box out of the screen. Wine draws the boxes: in Wine's
# own style and fonts, not Windows 10/11's. The new set replaces
# docs/pictures/*.png. Everything else lives in build/guide-*.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/packages.sh
source "$root/tools/packages.sh"

if [[ -z ${MOLVERA_GUIDE_INSIDE:-} ]]; then
  # x11-apps: xwd; fonts-wine: Wine's Tahoma and the caption buttons' Marlett;
  # locales: the es_AR data for the Spanish button labels ("Sí", "No").
  ensure_packages g++-mingw-w64-x86-64 mingw-w64-tools libz-mingw-w64-dev cmake ninja-build python3 \
    wine wine64 xvfb xauth x11-apps imagemagick fonts-wine fonts-dejavu-core locales googletest
  # Every run of the installer probes 127.0.0.1:9191: a network of our own
  # keeps other programs' servers on that port out of the pictures.
  if unshare -n true 2>/dev/null; then
    exec unshare -n env MOLVERA_GUIDE_INSIDE=netns "$0" "$@"
  fi
  echo "note: no private network (unshare -n needs root); a server on 127.0.0.1:9191 would be asked to stop" >&2
  export MOLVERA_GUIDE_INSIDE=shared
fi
if [[ $MOLVERA_GUIDE_INSIDE == netns ]]; then ip link set lo up; fi

mkdir -p "$root/build"
build="$root/build/guide-win"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DMOLVERA_ARCHIVE= >"$root/build/guide-cmake.log"
cmake --build "$build" --target box_pictures -- -j"$(jobs_for_build)"

# The Spanish locale, compiled into a folder of our own (LOCPATH) rather
# than into the system's.
locales="$root/build/guide-locale"
if [[ ! -d $locales/es_AR.UTF-8 ]]; then
  mkdir -p "$locales"
  localedef -i es_AR -f UTF-8 "$locales/es_AR.UTF-8"
fi
export LOCPATH="$locales"
unset LC_ALL LC_MESSAGES LC_CTYPE LANGUAGE
export LANG=es_AR.UTF-8

export WINEPREFIX="$root/build/guide-wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

display=""
for n in $(seq 150 199); do
  if [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]]; then display=$n; break; fi
done
[[ -n "$display" ]] || { echo "no free X display number" >&2; exit 1; }
# A small laptop's screen.
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$root/build/guide-xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
wineserver_started=0
cleanup() {
  if [[ $wineserver_started == 1 ]]; then wineserver -k >/dev/null 2>&1 || true; fi
  kill "$xvfb_pid" >/dev/null 2>&1 || true
  wait "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.1; done

if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  echo "creating the Wine prefix $WINEPREFIX"
  wineboot -i >"$root/build/guide-wineboot.log" 2>&1 </dev/null || true
  wineserver -w >/dev/null 2>&1 || true
fi
# One wine server for the whole run, so that each program starts quickly.
wineserver -p >/dev/null 2>&1 </dev/null
wineserver_started=1

# Wine takes its own fonts (Tahoma, and Marlett for the caption buttons) from
# the Windows font folder. Tahoma has no arrow (→): Windows links it to a
# symbol font for that, here DejaVu Sans. With no window manager on the
# display, Wine draws the caption and the frame itself.
cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
"$root/tools/wine-run" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
  /v Tahoma /t REG_MULTI_SZ /d 'DejaVuSans.ttf,DejaVu Sans' /f >/dev/null
"$root/tools/wine-run" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null

fresh="$root/build/guide-pictures"
rm -rf "$fresh"
mkdir -p "$fresh"
status=0
"$root/tools/wine-run" "$build/tools/guide_pictures/box_pictures.exe" "$fresh" || status=$?
if [[ $status != 0 ]]; then
  echo "make_guide_pictures: the pictures were not all taken; docs/pictures/ is unchanged" >&2
  exit 1
fi

pictures="$root/docs/pictures"
mkdir -p "$pictures"
rm -f "$pictures"/*.png
cp "$fresh"/*.png "$pictures"/
for picture in "$pictures"/*.png; do
  echo "$(identify -format '%wx%h' "$picture") $(stat -c %s "$picture") bytes  ${picture#"$root"/}"
done
