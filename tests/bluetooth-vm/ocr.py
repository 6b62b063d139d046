"""Prints the text tesseract reads in a PPM screenshot, after enlarging it twice and turning it
into black text on white: even drawn at twice their size, the window's labels read more reliably
larger still, and tesseract's own binarisation lost the red headline once the rows moved."""
import subprocess
import sys
import tempfile

SCALE = 2


def ink(r, g, b):
    # The screen's bare black around the window is paper too; a coloured or dark pixel is ink.
    if r == g == b == 0:
        return False
    return max(r, g, b) - min(r, g, b) > 60 or (r * 299 + g * 587 + b * 114) // 1000 < 180


with open(sys.argv[1], "rb") as shot:
    magic, width, height, _ = shot.readline().split()
    pixels = shot.read()
width, height = int(width), int(height)
black, white = b"\x00\x00\x00", b"\xff\xff\xff"
rows = []
for y in range(height):
    row = pixels[y * width * 3:(y + 1) * width * 3]
    wide = b"".join((black if ink(*row[x:x + 3]) else white) * SCALE for x in range(0, len(row), 3))
    rows.append(wide * SCALE)
with tempfile.NamedTemporaryFile(suffix=".ppm") as big:
    big.write(b"P6 %d %d 255\n" % (width * SCALE, height * SCALE) + b"".join(rows))
    big.flush()
    text = subprocess.run(["tesseract", big.name, "-", "--psm", "11"], capture_output=True, text=True).stdout
print(" ".join(text.split()))
