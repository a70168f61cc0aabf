#!/usr/bin/env python3
"""Marks an executable to be run from the page file when it lies on a removable
disk or a network share: the loader then copies the whole image into memory
before it starts, so a stick pulled or a share gone during the copy cannot
take away the pages of the archive the installer is still reading (a fault
in the image's mapping, which ends the process without a word). Our binutils
has no option for the two flags of the file header.

usage: set_run_from_swap.py IMAGE.exe
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pe_image import RUN_FROM_SWAP, PeImage  # noqa: E402


def main():
    path = sys.argv[1]
    with open(path, "rb") as f:
        image = PeImage(f.read())
    if image.characteristics & RUN_FROM_SWAP == RUN_FROM_SWAP:
        return
    image.set_characteristics(image.characteristics | RUN_FROM_SWAP)
    with open(path + ".new", "wb") as f:
        f.write(image.data)
    os.replace(path + ".new", path)


if __name__ == "__main__":
    main()
