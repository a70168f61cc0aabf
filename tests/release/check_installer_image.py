#!/usr/bin/env python3
"""Checks the built installer image: a 64-bit Windows GUI program that imports
only Windows system DLLs (and not user32 or wtsapi32, which it loads itself
from System32 when it needs them, nor winhttp, which it has no use for), has
the loader resolve its imports from System32 only, carries a manifest, a
version resource (with VERSION, when given, as FileVersion and ProductVersion:
VERSION.0 in the fixed part and "VERSION" as text) and the program archive,
byte for byte, and, when asked, an Authenticode certificate table (--signed)
or none (--unsigned). Prints the version, the certificate table's size and the
size of the installer beyond its archive.

usage: check_installer_image.py INSTALLER.exe PROGRAM.zip [VERSION] [--signed | --unsigned]
"""
import os
import struct
import sys

# The PE reader of the build steps, which the load-configuration step uses too.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "installer", "build_steps"))
from pe_image import LOAD_CONFIG, PeImage  # noqa: E402

SYSTEM_DLLS = {
    "kernel32.dll", "msvcrt.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
    "bcrypt.dll", "ntdll.dll", "ws2_32.dll", "shlwapi.dll",
}
RT_RCDATA, RT_MANIFEST, RT_VERSION, RT_GROUP_ICON = 10, 24, 16, 14
DELAY_IMPORT = 13
CERTIFICATE_TABLE = 4


def align4(at):
    return (at + 3) & ~3


def version_block(data, at):
    """One block of a VS_VERSIONINFO tree: (key, value bytes, children, end)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end : key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6 : key_end].decode("utf-16-le")
    value_at = align4(key_end + 2)
    value_size = value_length * 2 if value_type == 1 else value_length
    value = data[value_at : value_at + value_size]
    children = []
    child = align4(value_at + value_size)
    while child < end:
        block = version_block(data, child)
        children.append(block)
        child = align4(block[3])
    return key, value, children, end


def read_version(data):
    """(file version, product version) of the fixed part as "a.b.c.d", and the
    strings of every string table, {name: text}."""
    key, fixed, children, _ = version_block(data, 0)
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    if key != "VS_VERSION_INFO" or signature != 0xFEEF04BD:
        raise ValueError("not a VS_VERSIONINFO resource")

    def dotted(ms, ls):
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"

    strings = {}
    for child_key, _, tables, _ in children:
        if child_key == "StringFileInfo":
            for _, _, entries, _ in tables:
                for name, text, _, _ in entries:
                    strings[name] = text.decode("utf-16-le").rstrip("\0")
    return dotted(file_ms, file_ls), dotted(product_ms, product_ls), strings


def main():
    signature = next((a for a in sys.argv[1:] if a in ("--signed", "--unsigned")), None)
    arguments = [a for a in sys.argv[1:] if a != signature]
    exe, archive_path = arguments[:2]
    expected_version = arguments[2] if len(arguments) > 2 else None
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
    for loaded_when_needed in ("user32.dll", "wtsapi32.dll"):
        if loaded_when_needed in imports:
            problems.append(f"imports {loaded_when_needed} at load time")
    if "winhttp.dll" in imports:
        problems.append("imports winhttp.dll, which the bridge client does not use")
    if image.directory(DELAY_IMPORT)[1]:
        problems.append("has delay-loaded imports")
    if "ws2_32.dll" not in imports:
        problems.append("does not import ws2_32.dll, which the bridge client's sockets need")
    # Loaded whole into memory from a share or a stick, so that the archive
    # read from the image stays there if the medium goes away.
    for flag, name in ((0x0800, "IMAGE_FILE_NET_RUN_FROM_SWAP"), (0x0400, "IMAGE_FILE_REMOVABLE_RUN_FROM_SWAP")):
        if not image.characteristics & flag:
            problems.append(f"file header characteristics {image.characteristics:#06x} lack {name}")
    rva, size = image.directory(LOAD_CONFIG)
    flags = struct.unpack_from("<H", image.data, image.offset(rva) + 78)[0] if rva and size > 78 else None
    if flags != 0x800:
        problems.append(f"DependentLoadFlags {flags}, expected 0x800 (LOAD_LIBRARY_SEARCH_SYSTEM32)")
    found = image.resources()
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
        file_version, product_version, strings = read_version(
            bytes(image.data[image.offset(at) : image.offset(at) + length]))
        print(f"version: FileVersion {file_version}, ProductVersion {product_version}, "
              f"strings FileVersion {strings.get('FileVersion')!r}, ProductVersion {strings.get('ProductVersion')!r}")
        for name, text in (("CompanyName", "KALDEN"), ("ProductName", "Sistema Molvera"),
                           ("FileDescription", "Instalador de Sistema Molvera")):
            if strings.get(name) != text:
                problems.append(f"version resource: {name} is {strings.get(name)!r}, expected {text!r}")
        if expected_version:
            if (file_version, product_version) != (expected_version + ".0",) * 2:
                problems.append(f"version resource: fixed versions {file_version}, {product_version}, "
                                f"expected {expected_version}.0")
            for name in ("FileVersion", "ProductVersion"):
                if strings.get(name) != expected_version:
                    problems.append(f"version resource: {name} is {strings.get(name)!r}, expected {expected_version!r}")
    if not any(t == RT_GROUP_ICON for t, _ in found):
        problems.append("no icon")
    if (RT_RCDATA, 101) not in found:
        problems.append("no program archive (RCDATA 101)")
    else:
        at, length = found[(RT_RCDATA, 101)]
        if bytes(image.data[image.offset(at) : image.offset(at) + length]) != archive:
            problems.append("the embedded archive differs from " + archive_path)
    certificates = image.directory(CERTIFICATE_TABLE)[1]
    print(f"certificate table: {certificates} bytes")
    if signature == "--signed" and not certificates:
        problems.append("no certificate table, expected a signature")
    if signature == "--unsigned" and certificates:
        problems.append(f"a certificate table of {certificates} bytes, expected no signature")
    print(f"imports: {', '.join(imports)}")
    print(f"installer {len(image.data)} bytes, archive {len(archive)} bytes, "
          f"installer beyond its archive {len(image.data) - len(archive)} bytes")
    for problem in problems:
        print("FAIL:", problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
