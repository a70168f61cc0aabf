#!/usr/bin/env python3
"""Runs a compile command, then rewrites the dependency file it wrote so that
ninja reads every path in it.

ninja's depfile reader (1.11 and earlier) ends a path at any character it
does not know, "'", "&" and "`" among them, however the compiler escapes
it: a header at /home/o'brien/molvera/x.h is read as "/home/o" and "brien/...",
neither of which exists, and every object is rebuilt on every build. The
paths that hold such a character are written relative to the build folder
(the compiler's current folder), where the clone's path drops out of them;
where it does not (a build folder outside the clone), through a link of a
plain name in the build folder.

usage: readable_depfile.py COMPILER_COMMAND...   (a compiler launcher)
       readable_depfile.py --needed FOLDER...       (prints "yes" when a
                            folder's path holds such a character)
"""
import hashlib
import os
import re
import subprocess
import sys

# Links to the folders whose paths no relative path makes readable, in the
# build folder (the compiler's current folder).
LINKS = "readable-depfile-links"

# What ninja takes in a depfile path as it is; "$" and " " are escaped.
NINJA_READS = re.compile(r"[a-zA-Z0-9+,/_:.~(){}%=@\[\]!\x80-\U0010FFFF$ #-]*\Z")


def read_rule(text):
    """The target and the paths of a compiler's one-rule depfile, unescaped
    as the compiler escaped them (make's rules: "\\ ", "\\#", "$$")."""
    words, word, i = [], [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text) and text[i + 1] in " #":
            word.append(text[i + 1])
            i += 2
            continue
        if c == "\\" and i + 1 < len(text) and text[i + 1] == "\n":
            i += 2
        elif c == "$" and text.startswith("$$", i):
            word.append("$")
            i += 2
            continue
        elif c in " \t\n":
            i += 1
        else:
            word.append(c)
            i += 1
            continue
        if word:
            words.append("".join(word))
            word = []
    if word:
        words.append("".join(word))
    if not words or not words[0].endswith(":"):
        return None, []
    return words[0][:-1], words[1:]


def escaped(path):
    return path.replace("$", "$$").replace(" ", "\\ ").replace("#", "\\#")


def readable(path, folder):
    if NINJA_READS.match(path) or not os.path.isabs(path):
        return path
    relative = os.path.relpath(path, folder)
    if NINJA_READS.match(relative):
        return relative
    # A build folder outside the clone: the folder up to the last unreadable
    # name is reached through a link of a plain name in the build folder.
    parts = path.split("/")
    last = max(i for i, part in enumerate(parts) if not NINJA_READS.match(part))
    target = "/".join(parts[: last + 1])
    link = os.path.join(LINKS, hashlib.sha256(target.encode("utf-8", "surrogateescape")).hexdigest()[:16])
    if os.path.realpath(link) != os.path.realpath(target):
        try:
            os.makedirs(LINKS, exist_ok=True)
            # Made under a name of its own, then renamed: compiles run at once.
            temporary = f"{link}.{os.getpid()}"
            os.symlink(target, temporary)
            os.replace(temporary, link)
        except OSError:
            return path  # no links here: rebuilt every time, as without this step
    rest = "/".join(parts[last + 1 :])
    return f"{link}/{rest}" if rest else link


def main():
    if sys.argv[1:2] == ["--needed"]:
        print("no" if all(NINJA_READS.match(folder) for folder in sys.argv[2:]) else "yes")
        return 0
    command = sys.argv[1:]
    status = subprocess.call(command)
    if status != 0 or "-MF" not in command[:-1]:
        return status
    depfile = command[command.index("-MF") + 1]
    try:
        with open(depfile, encoding="utf-8", errors="surrogateescape") as f:
            text = f.read()
    except FileNotFoundError:
        return status
    target, paths = read_rule(text)
    if target is None:
        return status
    folder = os.getcwd()
    lines = [escaped(target) + ":"] + [" " + escaped(readable(p, folder)) for p in paths]
    new = " \\\n".join(lines) + "\n"
    if new != text:
        with open(depfile + ".new", "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(new)
        os.replace(depfile + ".new", depfile)
    return status


if __name__ == "__main__":
    sys.exit(main())
