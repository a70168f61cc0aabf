#!/usr/bin/env python3
"""Packs the demo product archive: the product's install tree made of our own
tiny programs and a few generated files. File entries only, all Deflate, and
byte-for-byte the same on every run (fixed times, attributes and order).

usage: make_demo_archive.py OUT.zip LAUNCHER PRINTER_SETUP UNINSTALLER RUNTIME ICON
"""
import sys
import zipfile

STAMP = (2024, 1, 2, 3, 4, 6)


def generated_files():
    spooler_note = b"MZ" + bytes(62) + b"demo spooler placeholder\r\n" * 40
    bridge_script = (
        "// Puente de impresion (demo): escucha en 127.0.0.1:9191.\n"
        "const http = require('http');\n"
        "const config = require('./puente.json');\n"
        "http.createServer((req, res) => {\n"
        "  if (req.url === '/status') { res.end('{\"ok\":true}'); return; }\n"
        "  if (req.url === '/shutdown' && req.method === 'POST') { res.end('{}'); process.exit(0); }\n"
        "  res.statusCode = 404; res.end();\n"
        "}).listen(config.port, config.host);\n"
    ).encode()
    bridge_config = b'{\n  "host": "127.0.0.1",\n  "port": 9191,\n  "impresora": "KALDEN MOLVERA"\n}\n'
    index = (
        "<!doctype html>\n<html lang=\"es\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Sistema Molvera</title>\n<link rel=\"stylesheet\" href=\"assets/index.css\">\n"
        "</head>\n<body>\n<main id=\"app\">Diseñá tus etiquetas.</main>\n"
        "<script src=\"assets/index.js\"></script>\n</body>\n</html>\n"
    ).encode()
    script = "".join(
        f"export function etiqueta{i}(texto) {{ return {{ id: {i}, texto, ancho: {40 + i % 7}, alto: {25 + i % 5} }}; }}\n"
        for i in range(300)
    ).encode()
    style = "".join(
        f".etiqueta-{i} {{ width: {40 + i % 7}mm; height: {25 + i % 5}mm; border: 1px solid #{i * 2654435761 % 0xFFFFFF:06x}; }}\n"
        for i in range(300)
    ).encode()
    # Pseudo-random bytes stand in for the font and the image: they hardly compress.
    state = 0x2545F491
    noise = bytearray()
    for _ in range(24 * 1024):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        noise.append(state >> 16 & 0xFF)
    font = b"wOF2" + bytes(noise[: 16 * 1024])
    image = b"\x89PNG\r\n\x1a\n" + bytes(noise[16 * 1024 :])
    return [
        ("puente/spooler.exe", spooler_note),
        ("puente/puente.js", bridge_script),
        ("puente/puente.json", bridge_config),
        ("app/index.html", index),
        ("app/assets/index.js", script),
        ("app/assets/index.css", style),
        ("app/fonts/etiquetas.woff2", font),
        ("app/img/logo.png", image),
    ]


def main():
    out, launcher, printer_setup, uninstaller, runtime, icon = sys.argv[1:7]
    built = [
        ("Molvera.exe", launcher),
        ("ConfigurarImpresora.exe", printer_setup),
        ("Desinstalar.exe", uninstaller),
        ("icono/molvera.ico", icon),
        ("node/node.exe", runtime),
    ]
    entries = []
    for name, path in built:
        with open(path, "rb") as f:
            entries.append((name, f.read()))
    entries += generated_files()

    with zipfile.ZipFile(out, "w") as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(name, STAMP)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0
            info.external_attr = 0x20  # FILE_ATTRIBUTE_ARCHIVE
            archive.writestr(info, data, compresslevel=9)


if __name__ == "__main__":
    main()
