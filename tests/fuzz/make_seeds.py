#!/usr/bin/env python3
"""Writes a small seed corpus for zip_extract_fuzzer: archives of a few
hundred bytes made the way the unit tests' fixtures are (Python's zipfile,
Info-ZIP, bsdtar, 7z), covering stored and Deflate entries, ZIP64 records,
data descriptors and folders, plus one of hostile names.

Usage: make_seeds.py OUTPUT_FOLDER
"""
import os
import shutil
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
import make_archives  # noqa: E402


def main():
    out = os.path.abspath(sys.argv[1])
    os.makedirs(out, exist_ok=True)
    files = {"Molvera.exe": b"MZ" + bytes(range(200)), "a/b/c.txt": b"hola " * 30, "vacio": b"",
             "LEEME.txt": "datos por un caño".encode()}
    make_archives.python_archives(out, files)
    with zipfile.ZipFile(os.path.join(out, "hostile.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in {"../x.txt": b"1", "a/../../y.txt": b"2", "./": b"", "/z.txt": b"3",
                           "C:/w.txt": b"4", "a\\..\\..\\v.txt": b"5"}.items():
            z.writestr(name, data)
    tree = tempfile.mkdtemp()
    try:
        make_archives.write_tree(tree, files)
        make_archives.tool_archives(out, tree, files)
    finally:
        shutil.rmtree(tree)


if __name__ == "__main__":
    main()
