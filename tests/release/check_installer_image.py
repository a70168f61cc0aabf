#!/usr/bin/env python3
"""Checks the built installer image: a 64-bit Windows GUI program that imports
only Windows system DLLs (and not user32, which it loads itself from System32),
has the loader resolve its imports from System32 only, carries a manifest, a
version resource and the program archive, byte for byte. Prints the size of
the installer beyond its archive.

usage: check_installer_image.py INSTALLER.exe PROGRAM.zip
"""
import os
import struct
import sys

# The PE reader of the build steps, which the load-configuration step uses too.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "installer", "build_steps"))
from pe_image import LOAD_CONFIG, RESOURCE, PeImage  # noqa: E402

SYSTEM_DLLS = {
    "kernel32.dll", "msvcrt.dll", "advapi32.dll", "winhttp.dll", "shell32.dll", "ole32.dll",
    "bcrypt.dll", "ntdll.dll", "ws2_32.dll", "shlwapi.dll",
}
RT_RCDATA, RT_MANIFEST, RT_VERSION, RT_GROUP_ICON = 10, 24, 16, 14


def resources(image):
    """{(type, id): (rva, size)} of a two-level-deep resource tree (type/id/language)."""
    root_rva, _ = image.directory(RESOURCE)
    root = image.offset(root_rva)
    found = {}

    def entries(at):
        named, ids = struct.unpack_from("<HH", image.data, at + 12)
        for i in range(named + ids):
            yield struct.unpack_from("<II", image.data, at + 16 + 8 * i)

    for type_id, type_at in entries(root):
        for res_id, res_at in entries(root + (type_at & 0x7FFFFFFF)):
            for _, leaf in entries(root + (res_at & 0x7FFFFFFF)):
                rva, size = struct.unpack_from("<II", image.data, root + leaf)
                found[(type_id, res_id)] = (rva, size)
    return found


def main():
    exe, archive_path = sys.argv[1:3]
    with open(exe, "rb") as f:
        image = PeImage(f.read())
    with open(archive_path, "rb") as f:
        archive = f.read()
    problems = []
    if image.machine != 0x8664:
        problems.append(f"machine {image.machine:#x}, expected x86-64")
    if image.subsystem != 2:
        problems.append(f"subsystem {image.subsystem}, expected 2 (Windows GUI)")
    imports = [name.lower() for name in image.imported_dlls()]
    for name in imports:
        if name not in SYSTEM_DLLS and not name.startswith("api-ms-win-"):
            problems.append(f"imports {name}, which is not a Windows system DLL")
    if "user32.dll" in imports:
        problems.append("imports user32.dll at load time")
    rva, size = image.directory(LOAD_CONFIG)
    flags = struct.unpack_from("<H", image.data, image.offset(rva) + 78)[0] if rva and size > 78 else None
    if flags != 0x800:
        problems.append(f"DependentLoadFlags {flags}, expected 0x800 (LOAD_LIBRARY_SEARCH_SYSTEM32)")
    found = resources(image)
    if (RT_MANIFEST, 1) not in found:
        problems.append("no application manifest (RT_MANIFEST 1)")
    else:
        at, length = found[(RT_MANIFEST, 1)]
        manifest = bytes(image.data[image.offset(at) : image.offset(at) + length]).decode()
        for needle in ('level="asInvoker"', "Microsoft.Windows.Common-Controls", "PerMonitorV2",
                       "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"):
            if needle not in manifest:
                problems.append(f"manifest lacks {needle}")
    if not any(t == RT_VERSION for t, _ in found):
        problems.append("no version resource")
    else:
        (at, length) = next(v for k, v in found.items() if k[0] == RT_VERSION)
        version = bytes(image.data[image.offset(at) : image.offset(at) + length]).decode("utf-16-le", "replace")
        for needle in ("KALDEN", "Sistema Molvera", "Instalador de Sistema Molvera"):
            if needle not in version:
                problems.append(f"version resource lacks {needle!r}")
    if not any(t == RT_GROUP_ICON for t, _ in found):
        problems.append("no icon")
    if (RT_RCDATA, 101) not in found:
        problems.append("no program archive (RCDATA 101)")
    else:
        at, length = found[(RT_RCDATA, 101)]
        if bytes(image.data[image.offset(at) : image.offset(at) + length]) != archive:
            problems.append("the embedded archive differs from " + archive_path)
    print(f"imports: {', '.join(imports)}")
    print(f"installer {len(image.data)} bytes, archive {len(archive)} bytes, "
          f"installer beyond its archive {len(image.data) - len(archive)} bytes")
    for problem in problems:
        print("FAIL:", problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
