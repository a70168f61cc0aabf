#!/usr/bin/env python3
"""Takes the program archive into the build by its content: DEST is rewritten
only when its bytes differ from SOURCE's, and then carries the time of the
copy, never the source's. An archive laid at the same path with an older time
(cp -p, unzip, rsync -a, a download that keeps the server's time) is taken all
the same, and an unchanged one leaves DEST, and so the installer, as it is.

usage: take_archive.py SOURCE.zip DEST.zip
"""
import os
import sys

CHUNK = 1 << 20


def same_bytes(a, b):
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            block = fa.read(CHUNK)
            if block != fb.read(CHUNK):
                return False
            if not block:
                return True


def main():
    source, dest = sys.argv[1:3]
    if os.path.isfile(dest) and same_bytes(source, dest):
        return
    # A whole new file under a temporary name, then renamed: an interrupted
    # copy never leaves a part of an archive under DEST's name.
    partial = dest + ".partial"
    try:
        with open(source, "rb") as fin, open(partial, "wb") as fout:
            while block := fin.read(CHUNK):
                fout.write(block)
        os.replace(partial, dest)
    finally:
        if os.path.exists(partial):
            os.remove(partial)


if __name__ == "__main__":
    try:
        main()
    except OSError as error:
        sys.exit(f"take_archive.py: {error}")
