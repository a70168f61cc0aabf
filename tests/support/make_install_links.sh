#!/bin/sh
# Lays out, from the Linux side, the trees of install_links_windows_test.cpp in the
# Wine prefix's drive C: (C:\molvera-links), with real symbolic links where
# the tests need a link: Wine shows them to Windows programs as reparse
# points, which is what a junction or a symbolic link is on Windows.
set -eu
root="${WINEPREFIX:?}/drive_c/molvera-links"
rm -rf "$root"
mkdir -p "$root/afuera" "$root/afuera-nube" "$root/arriba-real"
printf afuera >"$root/afuera/testigo.txt"
printf afuera >"$root/afuera.txt"
# A folder below the install folder that is a link.
mkdir -p "$root/debajo/KALDEN/Molvera"
ln -s ../../../afuera "$root/debajo/KALDEN/Molvera/node"
# The same, a link left dangling: it leads to a folder that does not exist.
mkdir -p "$root/colgante/KALDEN/Molvera"
ln -s ../../../falta "$root/colgante/KALDEN/Molvera/node"
# The install folder itself a link.
mkdir -p "$root/raiz/KALDEN"
ln -s ../../afuera "$root/raiz/KALDEN/Molvera"
# Temporaries planted as links: to a file, and to a folder.
mkdir -p "$root/temporal/KALDEN/Molvera" "$root/temporal-carpeta/KALDEN/Molvera/icono"
printf viejo >"$root/temporal/KALDEN/Molvera/Molvera.exe"
printf viejo >"$root/temporal-carpeta/KALDEN/Molvera/Molvera.exe"
ln -s ../../../afuera.txt "$root/temporal/KALDEN/Molvera/Molvera.exe.nuevo"
ln -s ../../../../afuera "$root/temporal-carpeta/KALDEN/Molvera/icono/molvera.ico.nuevo"
# A link above the install folder (a redirected profile): left as it is.
ln -s arriba-real "$root/arriba"
# A reparse point below the install folder whose tag the tests choose.
mkdir -p "$root/etiqueta/KALDEN/Molvera"
ln -s ../../../afuera-nube "$root/etiqueta/KALDEN/Molvera/nube"
# The install folder's parent (%LOCALAPPDATA%\KALDEN) a link.
mkdir -p "$root/padre"
ln -s ../afuera "$root/padre/KALDEN"
# A folder that the copy may swap, and its place outside.
mkdir -p "$root/cambio/KALDEN/Molvera/sub"
# A data folder whose log is a link to a file outside.
mkdir -p "$root/datos/logs"
ln -s ../../afuera.txt "$root/datos/logs/instalador.log"
