#!/usr/bin/env python3
"""Checks that the README's language examples are the golden cases of tests/golden/readme/.

Usage: readme_examples.py README.md tests/golden/readme

Every code block of the README that begins with "$ cat tests/golden/readme/<case>/<case>.dl"
must hold that file's text, then the line "$ build/tarvolen [<case>.args words] <path>", then
the case's expected output <case>.out, and every case of the folder must be shown once. The
golden test of each case runs the program, so what the README shows stays what the system
prints.
"""
import pathlib
import re
import sys

CAT = re.compile(r"^\$ cat tests/golden/readme/(\w+)/\1\.dl$")


def blocks(text):
    """Yields (line number, lines) of every fenced code block."""
    inside, start, lines = False, 0, []
    for number, line in enumerate(text.split("\n"), 1):
        if line.startswith("```"):
            if inside:
                yield start, lines
            inside, start, lines = not inside, number, []
        elif inside:
            lines.append(line)


def check(readme, cases):
    faults, shown = [], set()
    for start, lines in blocks(readme.read_text()):
        match = CAT.match(lines[0]) if lines else None
        if not match:
            continue
        case = match.group(1)
        where = f"README line {start}, case {case}"
        if case in shown:
            faults.append(f"{where}: shown twice")
        shown.add(case)
        folder = cases / case
        if not (folder / f"{case}.dl").is_file():
            faults.append(f"{where}: no such golden case")
            continue
        path = f"tests/golden/readme/{case}/{case}.dl"
        commands = [i for i, line in enumerate(lines) if line.startswith("$ build/tarvolen ")]
        if len(commands) != 1:
            faults.append(f"{where}: needs exactly one '$ build/tarvolen' line")
            continue
        run = commands[0]
        argsFile = folder / f"{case}.args"
        args = argsFile.read_text().split() if argsFile.is_file() else []
        if lines[run].split()[2:] != args + [path]:
            faults.append(f"{where}: command line is not 'build/tarvolen {' '.join(args + [path])}'")
        program = "\n".join(lines[1:run]) + "\n"
        if program != (folder / f"{case}.dl").read_text():
            faults.append(f"{where}: program differs from {case}.dl")
        output = "\n".join(lines[run + 1:]) + "\n"
        if output != (folder / f"{case}.out").read_text():
            faults.append(f"{where}: output differs from {case}.out")
    for folder in sorted(p for p in cases.iterdir() if p.is_dir()):
        if folder.name not in shown:
            faults.append(f"golden case readme/{folder.name} is not shown in the README")
    return faults


def main():
    faults = check(pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
