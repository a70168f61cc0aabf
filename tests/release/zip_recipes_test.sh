#!/usr/bin/env bash
# The README's "How to zip the product" lines, taken from the README itself
# and run word for word on a product tree with what packagers meet (accented
# names, a space, a name starting with a dot, a symbolic link, nested
# folders): each archive passes tools/check_archive.sh without a warning and
# holds every file of the tree once, a linked file with the content it points
# to. Each runs where an archive of that name still lies: one refused for a
# packed folder, and last version's, which holds a file deleted since. The
# check's own command for a packed folder, run as it prints it, does as well;
# the archive that zip makes of it without removing the old one first is
# refused as the product twice.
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

# The archives that lie at programa.zip before a recipe runs: the product's
# folder packed instead of its contents, which the check refuses; and last
# version's, with a file that this version's product no longer holds.
(
  set -e
  cd "$work"
  zip -qr folder-packed.zip prod-2.4.1
  cp -r prod-2.4.1 previous
  printf 'old' >previous/app/borrado.txt
  (cd previous && zip -qr ../previous.zip .)
  rm -rf previous
) || { echo "FAIL: making the older archives"; exit 1; }

# Runs the command $1 in the work folder over the archive $2 at programa.zip;
# then the check must accept programa.zip, without a warning, holding the
# tree's files once each and nothing else.
made_anew() {
  local recipe=$1 before=$2 output status listed
  echo "== $recipe (over $before)"
  cp "$work/$before" "$work/programa.zip"
  if ! (cd "$work" && bash -c "$recipe") >"$work/recipe.log" 2>&1; then
    sed 's/^/  | /' "$work/recipe.log"
    problem "$recipe: failed"
    return
  fi
  output=$("$root/tools/check_archive.sh" "$work/programa.zip" 2>&1)
  status=$?
  printf '%s\n' "$output" | sed 's/^/  | /'
  [[ $status -eq 0 ]] || problem "$recipe over $before: the check refuses the archive (status $status)"
  grep -q "warning" <<<"$output" && problem "$recipe over $before: the check warns"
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
    problem "$recipe over $before: the archive does not hold the tree's files once each: $(diff <(echo "$expected") <(LC_ALL=C sort <<<"$listed") | tr '\n' ' ')"
}

for recipe in "${recipes[@]}"; do
  for before in folder-packed.zip previous.zip; do made_anew "$recipe" "$before"; done
done

echo "== the check's command for the packed folder"
cp "$work/folder-packed.zip" "$work/programa.zip"
output=$("$root/tools/check_archive.sh" "$work/programa.zip" 2>&1)
printf '%s\n' "$output" | sed 's/^/  | /'
hint=$(sed -n 's/.*: the folder was packed instead of its contents; pack its contents, as in: //p' <<<"$output")
if [[ -z "$hint" ]]; then
  problem "the check names no command for the packed folder"
else
  made_anew "$hint" folder-packed.zip
fi

echo "== zip over the refused archive, without removing it first"
cp "$work/folder-packed.zip" "$work/programa.zip"
(cd "$work/prod-2.4.1" && zip -qr ../programa.zip .) || problem "zip over the refused archive: failed"
output=$("$root/tools/check_archive.sh" "$work/programa.zip" 2>&1)
status=$?
printf '%s\n' "$output" | sed 's/^/  | /'
[[ $status -eq 2 ]] || problem "the product twice: status $status, expected 2 (refused)"
grep -qxF "$work/programa.zip: the product lies twice, at the top and again in the folder \"prod-2.4.1\" (as \"prod-2.4.1/Molvera.exe\"): the archive was updated instead of made anew, and files deleted from the product would ship too; make a new archive, as in: cd prod-2.4.1 && rm -f ../programa.zip && zip -r ../programa.zip ." <<<"$output" ||
  problem "the product twice: not refused with its line"

finish_test "every recipe of the README makes an archive the check accepts"
