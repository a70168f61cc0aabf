#!/usr/bin/env python3
"""Writes a small seed corpus for zip_extract_fuzzer: archives of a few
hundred bytes from Python's zipfile, Info-ZIP and bsdtar, covering stored and
Deflate entries, ZIP64 records, data descriptors, folders and hostile names.

Usage: make_seeds.py OUTPUT_FOLDER
"""
import io
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile


class Unseekable(io.RawIOBase):
    def __init__(self, target):
        self.target = target

    def writable(self):
        return True

    def write(self, data):
        self.target.write(data)
        return len(data)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {"Molvera.exe": b"MZ" + bytes(range(200)), "a/b/c.txt": b"hola " * 30, "vacio": b""}

    def py(name, method=zipfile.ZIP_DEFLATED, extra=None, **kwargs):
        with zipfile.ZipFile(os.path.join(out, name), "w", method, **kwargs) as z:
            for entry, data in (extra or files).items():
                z.writestr(entry, data)

    py("stored.zip", zipfile.ZIP_STORED)
    py("deflate.zip")
    py("dirs.zip", extra={"docs/": b"", "docs/x.txt": b"x"})
    py("hostile.zip", extra={"../x.txt": b"1", "a/../../y.txt": b"2", "./": b"", "/z.txt": b"3",
                             "C:/w.txt": b"4", "a\\..\\..\\v.txt": b"5"})
    with zipfile.ZipFile(os.path.join(out, "zip64.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        for entry, data in files.items():
            with z.open(entry, "w", force_zip64=True) as f:
                f.write(data)
    with open(os.path.join(out, "descriptor.zip"), "wb") as raw:
        with zipfile.ZipFile(Unseekable(raw), "w", zipfile.ZIP_DEFLATED) as z:
            for entry, data in files.items():
                with z.open(entry, "w") as f:
                    f.write(data)
    limits = zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT
    zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = 10, 1
    try:
        py("zip64_records.zip")
    finally:
        zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = limits

    tree = tempfile.mkdtemp()
    try:
        for entry, data in files.items():
            path = os.path.join(tree, *entry.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        names = sorted(os.listdir(tree))
        if shutil.which("zip"):
            subprocess.run(["zip", "-q", "-r", os.path.join(os.path.abspath(out), "infozip.zip")] + names, cwd=tree,
                           check=True)
            streamed = subprocess.run(["zip", "-q", "-", "-"], input="datos por un caño".encode(), stdout=subprocess.PIPE,
                                      check=True).stdout
            with open(os.path.join(out, "infozip_stream.zip"), "wb") as f:
                f.write(streamed)
        if shutil.which("bsdtar"):
            subprocess.run(["bsdtar", "-a", "-cf", os.path.join(os.path.abspath(out), "bsdtar.zip")] + names, cwd=tree,
                           check=True)
    finally:
        shutil.rmtree(tree)


if __name__ == "__main__":
    main()
