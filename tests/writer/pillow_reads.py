"""Checks the writer's files in FOLDER with Pillow: each NAME.tga must read as the pixels in NAME.expected
(top row first, rows packed), and each run-length file's pixel data must be no larger than Pillow's own
run-length encoding of the same pixels. Prints one line per difference, then how many files it checked."""

import io
import sys
from pathlib import Path

from PIL import Image

MODES = {1: "L", 2: "LA", 3: "RGB", 4: "RGBA"}
SIGNATURE = b"TRUEVISION-XFILE.\0"


def packet_bytes(data):
    """The pixel data's size: the file less its header, image ID and footer."""
    footer = 26 if data.endswith(SIGNATURE) else 0
    return len(data) - 18 - data[0] - footer


def main(folder):
    failures = 0
    checked = 0
    for path in sorted(Path(folder).glob("*.tga")):
        checked += 1
        expected = path.with_suffix(".expected").read_bytes()
        data = path.read_bytes()
        with Image.open(io.BytesIO(data)) as image:
            image.load()
            channels = data[16] // 8
            if image.mode != MODES[channels] or image.tobytes() != expected:
                print(f"{path.name}: Pillow reads {image.mode} {image.size}, not the pixels written")
                failures += 1
                continue
            if data[2] >= 9:
                theirs = io.BytesIO()
                image.save(theirs, "TGA", compression="tga_rle")
                pillow = packet_bytes(theirs.getvalue())
                if packet_bytes(data) > pillow:
                    print(f"{path.name}: {packet_bytes(data)} bytes of packets, Pillow's {pillow}")
                    failures += 1
    print(f"checked {checked} files")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
