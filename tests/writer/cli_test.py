"""morvane-tga on every TGA file below the given folders: `info` answers for each in one line (and one JSON
object with --json), exits 1 exactly when a file cannot be read, and `convert` (run-length and raw) turns
every readable file into one that `info` says the viewer shows; where a PNG of the picture lies beside the
file, the converted file holds its pixels. Then the usage errors, and convert refusing to write over IN.

Usage: cli_test.py MORVANE_TGA WORK_FOLDER FIXTURE_FOLDER..."""

import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from PIL import Image

TOOL = sys.argv[1]
WORK = Path(sys.argv[2])
FAILURES = []


def run(*arguments):
    done = subprocess.run([TOOL, *map(str, arguments)], capture_output=True, text=True, errors="replace",
                          timeout=120)
    return done.returncode, done.stdout, done.stderr


def check(condition, what):
    if not condition:
        FAILURES.append(what)


# What a file says besides its pixels, and what convert writes of it: the alpha's attribute type follows the
# picture written, the stamp is made anew wherever there was one, and a developer area is never written.
METADATA = ("imageId", "hasExtensionArea", "author", "jobName", "software", "comments", "saved", "jobHours",
            "jobMinutes", "jobSeconds", "softwareVersion", "softwareLetter", "keyColour", "aspectNumerator",
            "aspectDenominator", "gammaNumerator", "gammaDenominator", "hasPostageStamp")


def check_metadata_kept(path, encoding, before, after):
    changed = [name for name in METADATA if before[name] != after[name]]
    check(not changed, f"{path}: converted {encoding} changed {changed}")
    alpha = after["channels"] in (2, 4)
    attribute = (4 if before["attributeType"] == 4 else 3) if alpha else 0
    check(not before["hasExtensionArea"] or after["attributeType"] == attribute,
          f"{path}: converted {encoding}: attribute type {after['attributeType']}")
    stamp = (after["postageStampWidth"], after["postageStampHeight"])
    fits = max(after["width"], after["height"]) <= 64
    check(not before["hasPostageStamp"] or not fits or stamp == (after["width"], after["height"]),
          f"{path}: converted {encoding}: stamp {stamp}")
    check(after["developerTags"] == [], f"{path}: converted {encoding} wrote developer tags")


def check_file(path, index):
    code, out, err = run("info", path)
    jcode, jout, _ = run("info", "--json", path)
    answer = json.loads(jout)
    check(answer["file"] == str(path) and jcode == code, f"{path}: --json {jout!r}, exit {jcode} against {code}")
    readable = answer["status"] in ("Ok", "Truncated")
    check(code == (0 if readable else 1), f"{path}: info exit {code} for {answer['status']}")
    # A readable file: one line with the viewer's verdict. Any other: one message, and only its status.
    lines = out.splitlines()
    check(len(lines) == 1 and lines[0].startswith(f"{path}: ") and "; viewer: " in lines[0] if readable else
          out == "", f"{path}: info printed {out!r}")
    check(readable or (err == f"morvane-tga: {path}: {answer['reason']}\n" and
                       set(answer) <= {"file", "status", "reason", "systemError"}), f"{path}: info error {err!r}")

    # A hostile header's size is converted too; raw, it would take gigabytes of disk.
    small = answer.get("width", 0) * answer.get("height", 0) <= 1 << 22
    for encoding in ("--rle", "--raw") if small else ("--rle",):
        converted = WORK / f"{index}{encoding}.tga"
        code, _, err = run("convert", path, converted, encoding)
        if not readable:
            check(code == 1 and err.startswith(f"morvane-tga: {path}: ") and not converted.exists(),
                  f"{path}: convert of an unreadable file: exit {code}, {err!r}")
            continue
        # A claim larger than --max-pixels allows is refused; so is, unless --force, one the file holds
        # less than half of (only a cut file).
        if code == 1 and "--max-pixels" in err:
            check(answer["width"] * answer["height"] > 1 << 28, f"{path}: convert refused {err!r}")
            continue
        if code == 1 and "--force" in err:
            check(answer["status"] == "Truncated" or answer["imageType"] >= 9, f"{path}: refused whole: {err!r}")
            code, _, err = run("convert", path, converted, encoding, "--force")
        check(code == 0, f"{path}: convert {encoding} exit {code}: {err}")
        # The header alone shows only raw pixel data cut short; a cut run-length file is found when read.
        warned = err.startswith(f"morvane-tga: {path}: warning: ") and err.count("\n") == 1
        check(warned or err == "", f"{path}: convert said {err!r}")
        check(warned or answer["status"] == "Ok", f"{path}: convert gave no warning for a truncated file")
        check(not warned or answer["status"] == "Truncated" or answer["imageType"] >= 9,
              f"{path}: convert warned of a whole raw file")
        _, out, _ = run("info", "--json", converted)
        after = json.loads(out)
        check_metadata_kept(path, encoding, answer, after)
        empty = answer["width"] == 0 or answer["height"] == 0
        expected = ["does not show it", ["empty image"]] if empty else ["shows it", []]
        check([after["viewer"], after["viewerReasons"]] == expected and after["status"] == "Ok" and
              (after["width"], after["height"]) == (answer["width"], answer["height"]),
              f"{path}: converted {encoding}: {out}")
        reference = path.with_suffix(".png")
        if reference.exists() and not empty:
            with Image.open(converted) as ours, Image.open(reference) as theirs:
                expected = bytearray(theirs.convert("RGBA").tobytes())
                # Alpha the file does not declare and leaves 0 throughout is written as the reader shows it.
                if answer["alpha"] == "undeclared" and not any(expected[3::4]):
                    expected[3::4] = b"\xff" * (len(expected) // 4)
                check(ours.convert("RGBA").tobytes() == expected,
                      f"{path}: converted {encoding} differs from {reference.name}")
        converted.unlink()


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    WORK.mkdir(parents=True)
    files = sorted(p for folder in sys.argv[3:] if os.path.isdir(folder)
                   for p in Path(folder).rglob("*") if p.suffix.lower() == ".tga" and p.is_file())
    for index, path in enumerate(files):
        check_file(path, index)

    # Many files at once: a line each for those it reads, in order, a message each for the others; a missing
    # one and a folder among them make the exit 1.
    named = files + [WORK / "missing.tga", WORK]
    code, out, err = run("info", *named)
    _, jout, _ = run("info", "--json", *named)
    answers = [json.loads(line) for line in jout.splitlines()]
    read = [str(p) for p, a in zip(named, answers) if a["status"] in ("Ok", "Truncated")]
    check([a["file"] for a in answers] == [str(p) for p in named], "info --json of every file")
    check([line.split(": ")[0] for line in out.splitlines()] == read and code == 1,
          f"info of every file: exit {code}")
    check(err.count("\n") == len(named) - len(read), f"info of every file: {err.count(chr(10))} messages")
    check(f"morvane-tga: {WORK / 'missing.tga'}: No such file or directory\n" in err and
          f"morvane-tga: {WORK}: Is a directory\n" in err, f"info of missing files said {err!r}")

    for arguments in ([], ["frobnicate"], ["info"], ["info", "--bogus", "x.tga"], ["convert", "a.tga"],
                      ["convert", "a.tga", "b.tga", "c.tga"], ["convert", "a.tga", "b.tga", "--fast"]):
        code, out, err = run(*arguments)
        check(code == 2 and out == "" and err.startswith("morvane-tga: "), f"{arguments}: exit {code}, {err!r}")
    code, out, _ = run("--help")
    check(code == 0 and out.startswith("Usage: morvane-tga info"), f"--help: exit {code}")
    code, out, _ = run("--version")
    check(code == 0 and re.fullmatch(r"morvane-tga \d+\.\d+\.\d+\n", out), f"--version: {out!r}")

    # IN is never written over, whatever the name that leads to it.
    if files:
        source = WORK / "in.tga"
        shutil.copyfile(files[0], source)
        before = source.read_bytes()
        os.link(source, WORK / "link.tga")
        for out_name in (source, WORK / "link.tga", WORK / "." / "in.tga"):
            code, _, err = run("convert", source, out_name)
            check(code == 1 and err.startswith(f"morvane-tga: {out_name}: ") and source.read_bytes() == before,
                  f"convert over IN as {out_name}: exit {code}, {err!r}")

    for failure in FAILURES:
        print(failure)
    print(f"{len(files)} files, {len(FAILURES)} failures")
    return 1 if FAILURES or not files else 0


if __name__ == "__main__":
    sys.exit(main())
