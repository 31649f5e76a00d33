"""Decodes TGA files with Pillow for the peer comparison: for each path given, one line
"OK <channels> <width> <height> <bytes>" followed by that many bytes of pixels (top row first, left to
right; grey, grey and alpha, RGB or RGBA, palettes applied), or "FAIL <reason>"."""
import sys

from PIL import Image

CHANNELS = {"L": 1, "LA": 2, "RGB": 3, "RGBA": 4}


def decode(path):
    with Image.open(path) as image:
        image.load()
        if image.mode == "P":
            palette = image.palette.mode if image.palette else "RGB"
            image = image.convert("RGBA" if "A" in palette else "RGB")
        elif image.mode == "1":
            image = image.convert("L")
        elif image.mode not in CHANNELS:
            raise ValueError("mode " + image.mode)
        return CHANNELS[image.mode], image.size, image.tobytes()


def main():
    out = sys.stdout.buffer
    for path in sys.argv[1:]:
        try:
            channels, (width, height), pixels = decode(path)
        except Exception as error:  # any refusal is reported, not raised
            out.write(("FAIL " + type(error).__name__ + "\n").encode())
            continue
        out.write(("OK %d %d %d %d\n" % (channels, width, height, len(pixels))).encode())
        out.write(pixels)
    out.flush()


if __name__ == "__main__":
    main()
