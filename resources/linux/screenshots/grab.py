"""Writes one X window's pixels as a PNG file, through Xlib's XGetImage.
   python3 grab.py <window-id> <out.png>        (DISPLAY names the X server)"""
import ctypes
import ctypes.util
import struct
import sys
import zlib


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("rest", ctypes.c_byte * 256)]


x = ctypes.CDLL(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
x.XGetImage.restype = ctypes.c_void_p
x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 2 \
    + [ctypes.c_ulong, ctypes.c_int]

display = x.XOpenDisplay(None)
if not display:
    sys.exit("grab.py: cannot open the X display")
window = int(sys.argv[1], 0)
attributes = XWindowAttributes()
x.XGetWindowAttributes(display, window, ctypes.byref(attributes))
width, height = attributes.width, attributes.height
image = ctypes.cast(x.XGetImage(display, window, 0, 0, width, height, 0xFFFFFFFF, 2),
                    ctypes.POINTER(XImage)).contents
if image.bits_per_pixel != 32:
    sys.exit(f"grab.py: unexpected {image.bits_per_pixel} bits per pixel")
raw = ctypes.string_at(image.data, image.bytes_per_line * height)
rows = []
for row in range(height):
    line = raw[row * image.bytes_per_line:row * image.bytes_per_line + width * 4]
    pixels = bytearray(width * 3)
    pixels[0::3], pixels[1::3], pixels[2::3] = line[2::4], line[1::4], line[0::4]
    rows.append(b"\0" + bytes(pixels))  # each PNG row starts with its filter type, none


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


with open(sys.argv[2], "wb") as out:
    out.write(b"\x89PNG\r\n\x1a\n")
    out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
    out.write(chunk(b"IDAT", zlib.compress(b"".join(rows), 9)))
    out.write(chunk(b"IEND", b""))
