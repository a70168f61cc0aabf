#!/usr/bin/env python3
"""Writes a ZIP archive shaped like the product's: 27 file entries, all
Deflate, about 41 MB compressed, the largest (the Node.js runtime) 87,077,704
bytes unpacked. The data imitates the compression ratios of executables,
scripts, fonts and images; everything follows from the seed.

Usage: make_product_archive.py OUTPUT.zip [--seed N] [--big-entry BYTES] [--modules N] [--one-folder N]

--big-entry adds nothing else but replaces the archive with a single entry of
that many bytes of executable-like data (for the memory comparison).

--modules adds N small script files after the product's, under
app/node_modules/ in about N/20 packages of a few folders each, as a front end
shipped with its Node modules unbundled (--modules 1983: 2,010 files).

--one-folder adds N small script files after those, all in app/modulos/
(--one-folder 4973: one folder of 5,000 files beside the product's 27).
"""
import argparse
import random
import zipfile

NODE_SIZE = 87_077_704


def executable_like(rnd, size, fresh=0.24):
    """Code-like bytes: runs of fresh bytes between copies of recent ones, as
    machine code repeats its idioms; Deflate shrinks it to roughly a third."""
    out = bytearray()
    window = 32 * 1024
    while len(out) < size:
        length = rnd.randint(8, 160)
        if len(out) < 64 or rnd.random() < fresh:
            out += rnd.randbytes(length)
        else:
            start = max(0, len(out) - window)
            at = rnd.randint(start, len(out) - 1)
            piece = out[at : at + length]
            out += piece
    return bytes(out[:size])


WORDS = ("function const return impresora etiqueta puente molvera await async this.state props "
         "export default import from window.document addEventListener JSON.stringify null undefined "
         "if else for while Promise.resolve fetch('/status') 9191 KALDEN zpl ^XA ^FO50,50 ^XZ").split()


def script_like(rnd, size):
    """Minified-script text: about 4:1 under Deflate."""
    parts = []
    total = 0
    while total < size:
        word = rnd.choice(WORDS) if rnd.random() < 0.85 else "v%x" % rnd.getrandbits(20)
        sep = rnd.choice("(){};,.=+ \n")
        parts.append(word + sep)
        total += len(word) + 1
    return "".join(parts).encode()[:size]


def compressed_like(rnd, size):
    """Fonts (woff2), images (png/jpg) and nested archives: already compressed."""
    return rnd.randbytes(size)


def product(rnd):
    # (name, size, kind)
    return [
        ("Molvera.exe", 9_400_000, "exe"),
        ("ConfigurarImpresora.exe", 2_300_000, "exe"),
        ("Desinstalar.exe", 1_900_000, "exe"),
        ("icono/molvera.ico", 110_000, "image"),
        ("node/node.exe", NODE_SIZE, "exe"),
        ("puente/spooler.exe", 4_100_000, "exe"),
        ("puente/puente.js", 520_000, "script"),
        ("puente/puente.json", 1_800, "script"),
        ("app/index.html", 24_000, "script"),
        ("app/assets/app.js", 3_600_000, "script"),
        ("app/assets/vendor.js", 2_700_000, "script"),
        ("app/assets/app.css", 310_000, "script"),
        ("app/assets/editor.js", 1_200_000, "script"),
        ("app/fonts/Inter-Regular.woff2", 110_000, "image"),
        ("app/fonts/Inter-Bold.woff2", 115_000, "image"),
        ("app/fonts/Inter-Italic.woff2", 120_000, "image"),
        ("app/fonts/RobotoMono.woff2", 95_000, "image"),
        ("app/fonts/Barcode39.woff2", 40_000, "image"),
        ("app/fonts/Code128.woff2", 45_000, "image"),
        ("app/img/logo.png", 180_000, "image"),
        ("app/img/fondo.jpg", 1_450_000, "image"),
        ("app/img/impresora.png", 640_000, "image"),
        ("app/img/etiqueta-ejemplo.png", 820_000, "image"),
        ("app/img/iconos.svg", 210_000, "script"),
        ("app/img/favicon.png", 12_000, "image"),
        ("app/descargas/puente-kalden.zip", 6_300_000, "image"),
        ("app/descargas/LEEME.txt", 9_000, "script"),
    ]


def modules(rnd, count):
    """Small scripts and their manifests, 200 bytes to 24 KB, in packages of
    about 20 files spread over a few folders each."""
    out = []
    package = 0
    while len(out) < count:
        package += 1
        root = "app/node_modules/paquete-%03d" % package
        out.append((root + "/package.json", rnd.randint(200, 1500), "script"))
        for i in range(min(19, count - len(out))):
            folder = rnd.choice(("", "/lib", "/lib/internal", "/dist", "/dist/esm"))
            out.append(("%s%s/modulo-%02d.js" % (root, folder, i), rnd.randint(200, 24_000), "script"))
    return out[:count]


def one_folder(rnd, count):
    """Small scripts all in one folder, as a bundler's output or a cache keeps them."""
    return [("app/modulos/modulo-%05d.js" % i, rnd.randint(200, 24_000), "script") for i in range(count)]


def generate(rnd, kind, size):
    if kind == "exe":
        return executable_like(rnd, size)
    if kind == "script":
        return script_like(rnd, size)
    return compressed_like(rnd, size)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("--seed", type=int, default=9191)
    parser.add_argument("--big-entry", type=int, default=0)
    parser.add_argument("--modules", type=int, default=0)
    parser.add_argument("--one-folder", type=int, default=0)
    args = parser.parse_args()
    rnd = random.Random(args.seed)
    with zipfile.ZipFile(args.output, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        if args.big_entry:
            # Built from one repeated 8 MiB block, streamed: the writer never holds the entry.
            block = executable_like(rnd, 8 << 20)
            with z.open("node/node.exe", "w", force_zip64=args.big_entry > 0xFFFFFFFF) as f:
                left = args.big_entry
                while left > 0:
                    f.write(block[: min(left, len(block))])
                    left -= len(block)
            return
        entries = product(rnd)
        entries += modules(rnd, args.modules)
        entries += one_folder(rnd, args.one_folder)
        for name, size, kind in entries:
            z.writestr(zipfile.ZipInfo(name, date_time=(2024, 3, 5, 9, 7, 0)), generate(rnd, kind, size),
                       compress_type=zipfile.ZIP_DEFLATED, compresslevel=6)


if __name__ == "__main__":
    main()
