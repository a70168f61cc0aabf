#!/usr/bin/env python3
"""Changes one byte in the middle of an archive's copy inside an image, in
place: an image that no longer carries the archive it was built with.

usage: flip_archive_byte.py IMAGE.exe ARCHIVE.zip
"""
import sys


def main():
    image_path, archive_path = sys.argv[1:3]
    image = bytearray(open(image_path, "rb").read())
    archive = open(archive_path, "rb").read()
    at = image.find(archive)
    if at < 0:
        sys.exit(f"{archive_path} is not inside {image_path}")
    image[at + len(archive) // 2] ^= 0x01
    with open(image_path, "wb") as f:
        f.write(image)


if __name__ == "__main__":
    main()
