#!/usr/bin/env python3
"""Writes the listing of a program archive, one file entry a line:
name<TAB>uncompressed size<TAB>CRC-32 (8 hex digits). Directory entries are left
out: extraction only creates them. Tests compare an installed tree with it.

usage: list_archive.py ARCHIVE.zip OUT.txt
"""
import sys
import zipfile


def main():
    archive, out = sys.argv[1:3]
    with zipfile.ZipFile(archive) as z:
        lines = [f"{i.filename}\t{i.file_size}\t{i.CRC:08x}\n" for i in z.infolist() if not i.is_dir()]
    with open(out, "w", encoding="utf-8", newline="\n") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
