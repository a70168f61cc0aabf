#!/usr/bin/env python3
"""Prints the SHA-256 of the program archive that a linked installer image
carries (its RCDATA resource), read back out of the image itself: what ships,
whatever the build was given.

usage: embedded_archive.py IMAGE.exe
"""
import hashlib
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pe_image import RT_RCDATA, PeImage  # noqa: E402

PROGRAM_ARCHIVE = 101  # IDR_PROGRAM_ARCHIVE of installer/resources/resource_ids.h


def main():
    path = sys.argv[1]
    try:
        with open(path, "rb") as f:
            image = PeImage(f.read())
        archive = image.resource_bytes(RT_RCDATA, PROGRAM_ARCHIVE)
    except (OSError, ValueError, IndexError, struct.error) as error:
        sys.exit(f"embedded_archive.py: cannot read {path}: {error}")
    if archive is None:
        sys.exit(f"embedded_archive.py: {path} carries no program archive (RCDATA {PROGRAM_ARCHIVE})")
    print(hashlib.sha256(archive).hexdigest())


if __name__ == "__main__":
    main()
