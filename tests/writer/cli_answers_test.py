"""morvane-tga's answers for any file name and for files it cannot read: `info --json` is valid UTF-8 JSON
(read by Python's strict decoder and `json`) whatever bytes a name holds, with the name's exact bytes beside
it where it is not UTF-8; text lines and messages escape control characters; a file that cannot be read gets
one message, in the system's words where there are some, and a JSON object of its name, status and reason
alone; `convert` says the same. Run as root, the file it may not read is read by `nobody`.

Usage: cli_answers_test.py MORVANE_TGA FIXTURE"""

import errno
import json
import os
import shutil
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]
FIXTURE = sys.argv[2]  # a run-length file stored bottom row first
FAILURES = []
NOBODY_TOOL = None  # TOOL copied where `nobody` can run it (main)


def check(condition, what):
    if not condition:
        FAILURES.append(what)


def run(arguments, as_nobody=False):
    def drop():
        os.setgid(65534)
        os.setuid(65534)
    # `nobody` runs the copy in the test's folder: the build's own may lie where only root may look (/root).
    tool = NOBODY_TOOL if as_nobody else TOOL
    done = subprocess.run([os.fsencode(tool), *[os.fsencode(a) if isinstance(a, str) else a for a in arguments]],
                          capture_output=True, timeout=60, preexec_fn=drop if as_nobody else None)
    return done.returncode, done.stdout, done.stderr


def json_lines(out):
    # Strict UTF-8, then strict JSON: a raw control character or a stray byte fails here.
    return [json.loads(line) for line in out.decode("utf-8").splitlines()]


def check_names(folder):
    # name bytes -> how text lines and messages print them
    names = {
        b"plain.tga": "plain.tga",
        b"caf\xc3\xa9.tga": "caf\u00e9.tga",
        b"latin-1 caf\xe9.tga": "latin-1 caf\ufffd.tga",
        b"\xff\xfe.tga": "\ufffd\ufffd.tga",
        # Starts of characters cut short, a surrogate, an overlong form: each start one U+FFFD, as Python has it.
        b"cut \xe2\x82 \xf0\x9f\x98 \xed\xa0\x80 \xc0\xaf.tga": "cut \ufffd \ufffd \ufffd\ufffd\ufffd \ufffd\ufffd.tga",
        b"back\\slash.tga": "back\\\\slash.tga",
        b"new\nline.tga": "new\\nline.tga",
        b"tab\tand\rreturn.tga": "tab\\tand\\rreturn.tga",
        b"bell\x07 del\x7f esc\x1b.tga": "bell\\x07 del\\x7F esc\\x1B.tga",
        b'quote".tga': 'quote".tga',
    }
    for name, printed in names.items():
        path = os.path.join(os.fsencode(folder), name)
        shutil.copyfile(FIXTURE, path)
        code, out, err = run(["info", "--json", path])
        try:
            [answer] = json_lines(out)
        except (ValueError, UnicodeDecodeError) as error:
            check(False, f"{name!r}: --json gave {out!r}: {error}")
            continue
        utf8 = True
        try:
            path.decode("utf-8")
        except UnicodeDecodeError:
            utf8 = False
        check(code == 0 and answer["file"] == path.decode("utf-8", "replace"), f"{name!r}: file {answer['file']!r}")
        check(answer.get("fileBytes") == (None if utf8 else path.hex()), f"{name!r}: fileBytes {answer.get('fileBytes')}")
        # Text: one line, the name escaped, the verdict ending in the command that fixes it.
        code, out, err = run(["info", path])
        shown = os.fsencode(folder).decode() + "/" + printed
        lines = out.decode("utf-8", "replace").split("\n")
        check(code == 0 and len(lines) == 2 and lines[1] == "" and lines[0].startswith(shown + ": "),
              f"{name!r}: info printed {out!r}")
        check("run-length rows come back reversed, so it shows upside down" in lines[0] and
              lines[0].endswith(" texture.tga") and "; to fix: morvane-tga convert " in lines[0],
              f"{name!r}: verdict {lines[0]!r}")
        # A missing file of the same name: one message, escaped alike.
        os.unlink(path)
        code, out, err = run(["convert", path, os.path.join(os.fsencode(folder), b"out.tga")])
        check(code == 1 and err.decode("utf-8", "replace") == f"morvane-tga: {shown}: No such file or directory\n",
              f"{name!r}: convert of a missing file said {err!r}")


def check_unreadable(folder):
    png = os.path.join(folder, "picture.tga")
    with open(png, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n" + bytes(range(64)))
    fifo = os.path.join(folder, "fifo.tga")
    os.mkfifo(fifo)
    locked = os.path.join(folder, "locked.tga")
    shutil.copyfile(FIXTURE, locked)
    os.chmod(locked, 0)
    as_nobody = os.geteuid() == 0
    cases = [  # path, status, reason, errno (None: no system error)
        (png, "NotTga", "The file is not a TGA image.", None),
        (os.path.join(folder, "missing.tga"), "CannotOpen", os.strerror(errno.ENOENT), errno.ENOENT),
        (folder, "CannotOpen", os.strerror(errno.EISDIR), errno.EISDIR),
        (locked, "CannotOpen", os.strerror(errno.EACCES), errno.EACCES),
        (fifo, "CannotOpen", os.strerror(errno.ENOTSUP), errno.ENOTSUP),
    ]
    for path, status, reason, error in cases:
        code, out, err = run(["info", "--json", path], as_nobody)
        [answer] = json_lines(out)
        want = {"file": path, "status": status, "reason": reason}
        if error is not None:
            want["systemError"] = error
        check(code == 1 and answer == want, f"{path}: --json {answer}")
        check(err.decode() == f"morvane-tga: {path}: {reason}\n", f"{path}: --json said {err!r}")
        # Text: the one message, and no line with a verdict.
        code, out, err = run(["info", path], as_nobody)
        check(code == 1 and out == b"" and err.decode() == f"morvane-tga: {path}: {reason}\n",
              f"{path}: info printed {out!r}, said {err!r}")
        code, out, err = run(["convert", path, os.path.join(folder, "out.tga")], as_nobody)
        check(code == 1 and err.decode() == f"morvane-tga: {path}: {reason}\n", f"{path}: convert said {err!r}")
    check(not os.path.exists(os.path.join(folder, "out.tga")), "convert wrote a file")


def main():
    folder = tempfile.mkdtemp(prefix="morvane-")
    try:
        os.chmod(folder, 0o755)  # for `nobody`
        global NOBODY_TOOL
        NOBODY_TOOL = os.path.join(folder, "nobody-morvane-tga")
        shutil.copy(TOOL, NOBODY_TOOL)
        os.chmod(NOBODY_TOOL, 0o755)
        check_names(folder)
        check_unreadable(folder)
    finally:
        shutil.rmtree(folder)
    for failure in FAILURES:
        print(failure)
    return 1 if FAILURES else 0


sys.exit(main())
