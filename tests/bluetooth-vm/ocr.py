"""Prints the text tesseract reads in a PPM screenshot, after enlarging it twice: even drawn at
twice their size, the window's labels read more reliably larger still."""
import subprocess
import sys
import tempfile

SCALE = 2

with open(sys.argv[1], "rb") as shot:
    magic, width, height, _ = shot.readline().split()
    pixels = shot.read()
width, height = int(width), int(height)
rows = []
for y in range(height):
    row = pixels[y * width * 3:(y + 1) * width * 3]
    wide = b"".join(row[x:x + 3] * SCALE for x in range(0, len(row), 3))
    rows.append(wide * SCALE)
with tempfile.NamedTemporaryFile(suffix=".ppm") as big:
    big.write(b"P6 %d %d 255\n" % (width * SCALE, height * SCALE) + b"".join(rows))
    big.flush()
    text = subprocess.run(["tesseract", big.name, "-", "--psm", "11"], capture_output=True, text=True).stdout
print(" ".join(text.split()))
