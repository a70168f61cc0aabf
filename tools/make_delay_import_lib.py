#!/usr/bin/env python3
"""Makes a delay-load import library for a system DLL from its ordinary import
library: the DLL is then loaded at its first call, through the process's DLL
search directories (System32 only, once the program has set them), instead of
by the loader before the program runs, when it would look beside the
executable first.

usage: make_delay_import_lib.py NM DLLTOOL IMPORT_LIB DLL_NAME OUT.a
"""
import os
import subprocess
import sys


def main():
    nm, dlltool, import_lib, dll_name, out = sys.argv[1:6]
    listing = subprocess.run([nm, "-g", "--defined-only", import_lib], check=True, capture_output=True, text=True)
    names = sorted({line.split()[-1][len("__imp_"):] for line in listing.stdout.splitlines()
                    if line.split() and line.split()[-1].startswith("__imp_")})
    if not names:
        sys.exit(f"{import_lib}: no imports found")
    definition = out + ".def"
    with open(definition, "w") as f:
        f.write(f"LIBRARY {dll_name}\nEXPORTS\n")
        f.writelines(f"  {name}\n" for name in names)
    subprocess.run([dlltool, "--input-def", definition, "--output-delaylib", out, "--dllname", dll_name], check=True)
    os.remove(definition)


if __name__ == "__main__":
    main()
