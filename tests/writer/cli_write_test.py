"""morvane-tga convert's limits and what it writes to, on small files of its own: --max-pixels and --force;
an OUT that is not a regular file, a link, a kept mode; grey and alpha kept; undeclared alpha written as
the reader shows it; a convert ended by a signal
or by the file size limit leaves the old OUT and nothing else; answers that cannot reach standard output
fail; and a terminal named as a file never becomes the tool's controlling terminal.

Usage: cli_write_test.py MORVANE_TGA WORK_FOLDER"""

import fcntl
import os
import resource
import shutil
import signal
import socket
import struct
import subprocess
import sys
import termios
import time
from pathlib import Path

from PIL import Image

TOOL = sys.argv[1]
WORK = Path(sys.argv[2])
FAILURES = []
OLD = b"old"


def run(*arguments, **options):
    done = subprocess.run([TOOL, *map(str, arguments)], capture_output=True, text=True, errors="replace",
                          timeout=120, **options)
    return done.returncode, done.stdout, done.stderr


def check(condition, what):
    if not condition:
        FAILURES.append(what)


def tga(width, height, image_type, depth, pixel_data, descriptor=0):
    """A TGA 2.0 file: header, pixel data as given (cut or not), footer."""
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, image_type, 0, 0, 0, 0, 0, width, height, depth, descriptor)
    return header + pixel_data + b"\0" * 8 + b"TRUEVISION-XFILE.\0"


def others(folder, *keep):
    return sorted(set(os.listdir(folder)) - set(keep))


def check_limits():
    small = WORK / "small.tga"
    small.write_bytes(tga(20, 20, 2, 24, bytes(range(200)) * 6))
    out = WORK / "out.tga"
    # Pixels: more than N is refused with the flag named; N itself is not; 0 is no limit.
    for arguments, code in ((["--max-pixels", 399], 1), (["--max-pixels=399"], 1), (["--max-pixels", 400], 0),
                            (["--max-pixels", 0], 0), ([], 0)):
        got, _, err = run("convert", small, out, *arguments)
        check(got == code and ("--max-pixels" in err) == (code == 1) and out.exists() == (code == 0),
              f"convert {arguments}: exit {got}, {err!r}")
        out.unlink(missing_ok=True)
    for arguments in (["--max-pixels"], ["--max-pixels", "-1"], ["--max-pixels=12x"], ["--max-pixels", ""]):
        got, _, err = run("convert", small, out, *arguments)
        check(got == 2 and not out.exists(), f"convert {arguments}: exit {got}, {err!r}")

    # Claims the data does not back: header-only 16385 x 16384 and 16384 x 16384 of a few bytes, raw and
    # run-length, grey and alpha among them; 199, 200 and 201 of 400 pixels raw; run-length packets that
    # cover 256 of 400 pixels, and 100.
    run_packet = bytes([0xFF, 1, 2, 3])
    cases = [
        ("over.tga", tga(16385, 16384, 2, 32, b""), 1, "--max-pixels"),
        ("claim.tga", tga(16384, 16384, 2, 32, b"\x01\x02\x03\x04" * 4), 1, "--force"),
        ("claim-rle.tga", tga(16384, 16384, 10, 32, bytes([0xFF, 1, 2, 3, 4])), 1, "--force"),
        ("claim-grey-alpha.tga", tga(16384, 16384, 3, 16, b"\x80\xff"), 1, "--force"),
        ("cut-199.tga", tga(20, 20, 2, 24, b"\x10" * 3 * 199), 1, "--force"),
        ("cut-200.tga", tga(20, 20, 2, 24, b"\x10" * 3 * 200), 0, "warning"),
        ("cut-201.tga", tga(20, 20, 2, 24, b"\x10" * 3 * 201), 0, "warning"),
        ("rle-256.tga", tga(20, 20, 10, 24, run_packet * 2), 0, "warning"),
        ("rle-100.tga", tga(20, 20, 10, 24, bytes([0x80 + 99, 1, 2, 3])), 1, "--force"),
    ]
    for name, data, code, said in cases:
        path = WORK / name
        path.write_bytes(data)
        got, _, err = run("convert", path, out, "--raw")
        check(got == code and said in err and out.exists() == (code == 0) and err.startswith(f"morvane-tga: {path}: "),
              f"convert {name}: exit {got}, {err!r}")
        out.unlink(missing_ok=True)
        # info reports them as it always has: the header's sizes, cut short or not.
        got, info, _ = run("info", path)
        check(got == 0 and info.startswith(f"{path}: "), f"info {name}: exit {got}, {info!r}")
    for name in ("cut-199.tga", "rle-100.tga", "claim.tga"):
        got, _, err = run("convert", WORK / name, out, "--force")
        check(got == 0 and "warning" in err and out.exists(), f"convert --force {name}: exit {got}, {err!r}")
        if name != "claim.tga" and out.exists():
            with Image.open(out) as image:
                check(image.size == (20, 20), f"convert --force {name}: {image.size}")
        out.unlink(missing_ok=True)
    for path in WORK.iterdir():
        path.unlink()


def check_destinations():
    source = WORK / "in.tga"
    source.write_bytes(tga(3, 2, 2, 24, bytes(range(18))))
    os.mkdir(WORK / "folder")
    os.mkfifo(WORK / "fifo")
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(str(WORK / "socket"))
    listener.close()
    os.symlink("/dev/null", WORK / "null")
    os.symlink("fifo", WORK / "to-fifo")
    before = {name: os.lstat(WORK / name) for name in os.listdir(WORK)}
    # OUT cannot be written: never exit 0, and what is there stays as it was.
    for name in ("folder", "fifo", "socket", "null", "to-fifo", "missing/out.tga", "in.tga/out.tga"):
        out = WORK / name
        code, _, err = run("convert", source, out)
        check(code == 1 and err.startswith(f"morvane-tga: {out}: ") and err.count("\n") == 1,
              f"convert to {name}: exit {code}, {err!r}")
    after = {name: os.lstat(WORK / name) for name in os.listdir(WORK)}
    check([(n, s.st_ino, s.st_mode) for n, s in sorted(before.items())] ==
          [(n, s.st_ino, s.st_mode) for n, s in sorted(after.items())], "convert changed what it refused")
    check(os.path.samefile("/dev/null", "/dev/null") and Path("/dev/null").is_char_device(), "/dev/null replaced")

    # A link is written through; the file it leads to keeps its mode.
    target = WORK / "target.tga"
    target.write_bytes(OLD)
    target.chmod(0o600)
    os.symlink("target.tga", WORK / "link.tga")
    code, _, err = run("convert", source, WORK / "link.tga")
    check(code == 0 and (WORK / "link.tga").is_symlink() and target.read_bytes()[:3] != OLD and
          target.stat().st_mode & 0o7777 == 0o600, f"convert through a link: exit {code}, {err!r}")
    for path in WORK.iterdir():
        shutil.rmtree(path) if path.is_dir() and not path.is_symlink() else path.unlink()


def check_grey_and_alpha():
    # Grey and alpha, top row first: every pixel a different grey and alpha, none opaque.
    pixels = [(10, 0), (60, 40), (110, 80), (160, 120), (210, 160), (250, 200)]
    source = WORK / "grey-alpha.tga"
    source.write_bytes(tga(3, 2, 3, 16, bytes(b for p in pixels for b in p), descriptor=0x28))
    for encoding in ("--rle", "--raw"):
        out = WORK / f"out{encoding}.tga"
        code, _, err = run("convert", source, out, encoding)
        check(code == 0, f"convert grey and alpha {encoding}: exit {code}, {err!r}")
        with Image.open(out) as image:
            got = list(image.convert("RGBA").getdata())
        check(got == [(g, g, g, a) for g, a in pixels], f"grey and alpha {encoding} read back as {got}")
        out.unlink()
    source.unlink()


def check_undeclared_alpha():
    # 32-bit pixels whose header declares no alpha bits. The file written declares its alpha, so one that is
    # 0 throughout must come out opaque, as the reader shows it, not invisible; any other stays as stored.
    for name, alphas, expected in (("all-zero", (0, 0, 0), (255, 255, 255)), ("mixed", (0, 7, 200), (0, 7, 200))):
        source = WORK / f"undeclared-{name}.tga"
        source.write_bytes(tga(3, 1, 2, 32, bytes(b for a in alphas for b in (30, 20, 10, a)), descriptor=0x20))
        out = WORK / f"undeclared-{name}-out.tga"
        code, _, err = run("convert", source, out)
        check(code == 0, f"convert undeclared alpha {name}: exit {code}, {err!r}")
        with Image.open(out) as image:
            got = list(image.convert("RGBA").getdata())
        check(got == [(10, 20, 30, a) for a in expected], f"undeclared alpha {name} read back as {got}")
        out.unlink()
        source.unlink()


def fill_of(pid, folder):
    """Offset and size of a file in `folder` the process `pid` has open, or None."""
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return None
    for fd in fds:
        try:
            if not os.readlink(f"/proc/{pid}/fd/{fd}").startswith(f"{folder}/"):
                continue
            size = os.stat(f"/proc/{pid}/fd/{fd}").st_size
            with open(f"/proc/{pid}/fdinfo/{fd}") as info:
                offset = int(info.readline().split()[1])
            return offset, size
        except (OSError, ValueError, IndexError):
            continue
    return None


def check_ended_part_way():
    # 4096 x 4096 in run-length packets of 128 pixels: 512 KiB that convert --raw makes 48 MiB.
    source = WORK / "source" / "large.tga"
    source.parent.mkdir()
    source.write_bytes(tga(4096, 4096, 10, 24, bytes([0xFF, 1, 2, 3]) * (4096 * 4096 // 128)))
    folder = WORK / "out"
    folder.mkdir()
    out = folder / "texture.tga"
    real = os.path.realpath(folder)
    for sent in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        caught = False
        for _ in range(20):
            out.write_bytes(OLD)
            # Started with the signal's default action, as from a shell (a test run under nohup ignores SIGHUP).
            child = subprocess.Popen([TOOL, "convert", source, out, "--raw"], stderr=subprocess.DEVNULL,
                                     preexec_fn=lambda: signal.signal(sent, signal.SIG_DFL))
            while child.poll() is None:
                fill = fill_of(child.pid, real)
                if fill and 0 < fill[0] < fill[1]:
                    child.send_signal(sent)
                    caught = True
                    break
            child.wait()
            if caught:
                break
        check(caught, f"{sent.name}: no convert was caught part way")
        check(not caught or child.returncode == -sent, f"{sent.name}: convert ended with {child.returncode}")
        check(out.read_bytes() == OLD and others(folder, "texture.tga") == [], f"{sent.name}: left {os.listdir(folder)}")

    # A file larger than the process may write: the write fails, the old file stays.
    out.write_bytes(OLD)
    limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))
    code, _, err = run("convert", source, out, "--raw", preexec_fn=limit)
    check(code == 1 and err == f"morvane-tga: {out}: {os.strerror(27)}\n", f"convert past the size limit: {code}, {err!r}")
    check(out.read_bytes() == OLD and others(folder, "texture.tga") == [], f"size limit: left {os.listdir(folder)}")
    shutil.rmtree(source.parent)
    shutil.rmtree(folder)


def check_standard_output():
    source = WORK / "in.tga"
    source.write_bytes(tga(3, 2, 2, 24, bytes(range(18))))
    with open("/dev/full", "w") as full:
        for arguments in (["info", source], ["info", "--json", source], ["--help"], ["--version"]):
            done = subprocess.run([TOOL, *map(str, arguments)], stdout=full, stderr=subprocess.PIPE, text=True,
                                  timeout=60)
            check(done.returncode == 1 and done.stderr.startswith("morvane-tga: "),
                  f"{arguments} to /dev/full: exit {done.returncode}, {done.stderr!r}")
    source.unlink()


def check_no_controlling_terminal():
    master, slave = os.openpty()
    terminal = os.ttyname(slave)
    os.close(slave)
    # In a session of its own; its answers (a message each: a terminal is no file it reads) fill a pipe no
    # one reads, so it waits there, the terminal opened.
    child = subprocess.Popen([TOOL, "info", *[terminal] * 2000], stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, start_new_session=True)
    waited = 0
    while child.poll() is None and waited < 1000:
        queued = struct.unpack("i", fcntl.ioctl(child.stderr.fileno(), termios.FIONREAD, b"\0\0\0\0"))[0]
        if queued >= 60000:
            break
        time.sleep(0.01)
        waited += 1
    with open(f"/proc/{child.pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    controlling = int(fields[4])
    check(controlling == 0, f"info of {terminal} took it as its controlling terminal ({controlling:#x})")
    child.stderr.read()
    child.wait()
    os.close(master)


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    WORK.mkdir(parents=True)
    check_limits()
    check_destinations()
    check_grey_and_alpha()
    check_undeclared_alpha()
    check_ended_part_way()
    check_standard_output()
    check_no_controlling_terminal()
    shutil.rmtree(WORK, ignore_errors=True)
    for failure in FAILURES:
        print(failure)
    print(f"{len(FAILURES)} failures")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
