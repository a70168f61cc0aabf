#!/usr/bin/env python3
"""Compiles the installer's resource script into a COFF object, whatever
characters the paths of the clone and the build folder hold.

windres hands its preprocessor command to a shell, with the include folders
and the script's path pasted in unquoted: a "(" in a folder's name breaks the
build, a "`" runs a command. So the script is preprocessed here, by the C
compiler started without a shell, into a folder of a plain name, and windres
only reads that result back ("cat" as its preprocessor).

usage: compile_resources.py C_COMPILER WINDRES SCRIPT.rc OUTPUT.o [-DNAME[=VALUE] | -IFOLDER]...
"""
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    compiler, windres, script, output = sys.argv[1:5]
    options = sys.argv[5:]
    with tempfile.TemporaryDirectory(prefix="molvera-rc.") as folder:
        preprocessed = os.path.join(folder, "installer.rc")
        compiled = os.path.join(folder, "installer.o")
        # With its line markers: windres skips what comes from a header but its #defines.
        with open(preprocessed, "wb") as out:
            subprocess.run([compiler, "-E", "-xc", "-DRC_INVOKED", *options, script], stdout=out, check=True)
        subprocess.run([windres, "--preprocessor=cat", "-O", "coff", "-i", preprocessed, "-o", compiled],
                       check=True, cwd=folder)
        shutil.move(compiled, output + ".new")
    os.replace(output + ".new", output)


if __name__ == "__main__":
    try:
        main()
    except subprocess.CalledProcessError as error:
        sys.exit(f"compile_resources.py: {error.cmd[0]} failed with status {error.returncode}")
