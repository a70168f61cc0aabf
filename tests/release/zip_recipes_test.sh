#!/usr/bin/env bash
# The README's "How to zip the product" lines, taken from the README itself
# and run word for word on a product tree with what packagers meet (accented
# names, a space, a name starting with a dot, a symbolic link, nested
# folders): each archive passes tools/check_archive.sh without a warning and
# holds every file of the tree, a linked file with the content it points to.
#
#   zip_recipes_test.sh SOURCE_ROOT WORK_FOLDER
# MOLVERA_ARCHIVE_CHECK_PROGRAM: the archive check of the calling build.
set -uo pipefail

root=$1
# shellcheck source=tests/release/release_test_lib.sh
source "$root/tests/release/release_test_lib.sh"
work=$2
rm -rf "$work"
mkdir -p "$work"

# The indented lines of the README's section, as a packager copies them.
mapfile -t recipes < <(awk '/^### How to zip the product/ { inside = 1; next }
                            /^#/ { inside = 0 }
                            inside && /^    cd / { sub(/^    /, ""); print }' "$root/README.md")
echo "== ${#recipes[@]} recipes in the README"
for tool in "zip -r" "7z a" "bsdtar"; do
  printf '%s\n' "${recipes[@]}" | grep -qF "$tool" || problem "the README has no recipe with $tool"
done

(
  set -e
  cd "$work"
  mkdir -p prod-2.4.1/icono prod-2.4.1/node prod-2.4.1/app/fuentes "prod-2.4.1/app/páginas de ayuda"
  for name in Molvera.exe ConfigurarImpresora.exe Desinstalar.exe node/node.exe; do
    printf 'MZ %s' "$name" >"prod-2.4.1/$name"
  done
  printf 'ico' >prod-2.4.1/icono/molvera.ico
  printf '<html>' >prod-2.4.1/app/index.html
  printf 'wOF2' >"prod-2.4.1/app/fuentes/señal ñandú.woff2"
  printf 'ayuda' >"prod-2.4.1/app/páginas de ayuda/Configuración.html"
  printf 'npm' >prod-2.4.1/app/.npmrc
  ln -s index.html prod-2.4.1/app/inicio.html
) || { echo "FAIL: making the product tree"; exit 1; }
expected=$(cd "$work/prod-2.4.1" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)

for recipe in "${recipes[@]}"; do
  echo "== $recipe"
  rm -f "$work/programa.zip"
  if ! (cd "$work" && bash -c "$recipe") >"$work/recipe.log" 2>&1; then
    sed 's/^/  | /' "$work/recipe.log"
    problem "$recipe: failed"
    continue
  fi
  output=$("$root/tools/check_archive.sh" "$work/programa.zip" 2>&1)
  status=$?
  printf '%s\n' "$output" | sed 's/^/  | /'
  [[ $status -eq 0 ]] || problem "$recipe: the check refuses the archive (status $status)"
  grep -q "warning" <<<"$output" && problem "$recipe: the check warns"
  listed=$(python3 - "$work/programa.zip" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for info in z.infolist():
        name = info.filename
        if not info.flag_bits & 0x800:  # zipfile took the stored bytes for CP437
            name = name.encode("cp437").decode("utf-8")
        if not info.is_dir():
            print(name.removeprefix("./"))
    if z.read(next(n for n in z.namelist() if n.endswith("app/inicio.html"))) != b"<html>":
        print("app/inicio.html does not hold the content of the file it links to")
EOF
)
  [[ $(LC_ALL=C sort <<<"$listed") == "$expected" ]] ||
    problem "$recipe: the archive does not hold the tree's files as they are: $(diff <(echo "$expected") <(LC_ALL=C sort <<<"$listed") | tr '\n' ' ')"
done

finish_test "every recipe of the README makes an archive the check accepts"
