#!/usr/bin/env python3
"""Points an executable's load-configuration directory entry at its
_load_config_used structure (our binutils links it but leaves the entry empty)
and checks the DependentLoadFlags word it carries.

usage: set_load_config.py IMAGE.exe [EXPECTED_DEPENDENT_LOAD_FLAGS]
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pe_image import LOAD_CONFIG, PeImage  # noqa: E402

DEPENDENT_LOAD_FLAGS_OFFSET = 78  # in IMAGE_LOAD_CONFIG_DIRECTORY64


def main():
    path = sys.argv[1]
    expected = int(sys.argv[2], 0) if len(sys.argv) > 2 else 0x800
    with open(path, "rb") as f:
        image = PeImage(f.read())
    rva, size = image.directory(LOAD_CONFIG)
    if rva == 0:
        rva = image.symbol_rva("_load_config_used")
        if rva is None:
            sys.exit(f"{path}: no _load_config_used symbol (was the image stripped?)")
        (size,) = struct.unpack_from("<I", image.data, image.offset(rva))
        image.set_directory(LOAD_CONFIG, rva, size)
        with open(path, "wb") as f:
            f.write(image.data)
    at = image.offset(rva)
    (flags,) = struct.unpack_from("<H", image.data, at + DEPENDENT_LOAD_FLAGS_OFFSET)
    if size <= DEPENDENT_LOAD_FLAGS_OFFSET or flags != expected:
        sys.exit(f"{path}: DependentLoadFlags is {flags:#x} (size {size}), expected {expected:#x}")


if __name__ == "__main__":
    main()
