"""Just enough Xlib, through ctypes, for the guest checks: the pointer position, a window that
records the text typed into it, and a screenshot of the whole screen as a binary PPM."""
import ctypes
import ctypes.util
import time

_x = ctypes.CDLL(ctypes.util.find_library("X11"))
_x.XOpenDisplay.restype = ctypes.c_void_p
_x.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x.XDefaultRootWindow.restype = ctypes.c_ulong
_x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x.XQueryPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
_x.XWarpPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 2 + [ctypes.c_int] * 2
_x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x.XCreateSimpleWindow.restype = ctypes.c_ulong
_x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
_x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
_x.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
_x.XPending.argtypes = [ctypes.c_void_p]
_x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
_x.XLookupString.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p]
_x.XGetImage.restype = ctypes.c_void_p
_x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 2 + [ctypes.c_ulong, ctypes.c_int]
_x.XDestroyImage.argtypes = [ctypes.c_void_p]

KEY_PRESS = 2
KEY_PRESS_MASK = 1 << 0
EXPOSURE_MASK = 1 << 15
REVERT_TO_PARENT = 2
CURRENT_TIME = 0
Z_PIXMAP = 2
ALL_PLANES = 0xFFFFFFFF


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class Display:
    def __init__(self, name):
        self.dpy = _x.XOpenDisplay(name.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {name}")
        self.root = _x.XDefaultRootWindow(self.dpy)

    def pointer(self):
        root, child = ctypes.c_ulong(), ctypes.c_ulong()
        rx, ry, wx, wy, mask = (ctypes.c_int() for _ in range(5))
        _x.XQueryPointer(self.dpy, self.root, ctypes.byref(root), ctypes.byref(child), ctypes.byref(rx),
                         ctypes.byref(ry), ctypes.byref(wx), ctypes.byref(wy), ctypes.byref(mask))
        return rx.value, ry.value

    def warp(self, x, y):
        _x.XWarpPointer(self.dpy, 0, self.root, 0, 0, 0, 0, x, y)
        _x.XSync(self.dpy, 0)

    def recording_window(self, x, y, width, height):
        """Maps a window that takes the keyboard focus; typed() then returns what reached it."""
        window = _x.XCreateSimpleWindow(self.dpy, self.root, x, y, width, height, 0, 0, 0xFFFFFF)
        _x.XSelectInput(self.dpy, window, KEY_PRESS_MASK | EXPOSURE_MASK)
        _x.XMapRaised(self.dpy, window)
        _x.XSync(self.dpy, 0)
        _x.XSetInputFocus(self.dpy, window, REVERT_TO_PARENT, CURRENT_TIME)
        _x.XSync(self.dpy, 0)
        self.typed_text = ""
        return window

    def typed(self, want, deadline):
        """Collects typed characters until they end with `want` or the deadline passes."""
        event = ctypes.create_string_buffer(192)
        keysym = ctypes.c_ulong()
        text = ctypes.create_string_buffer(32)
        end = time.monotonic() + deadline
        while time.monotonic() < end and not self.typed_text.endswith(want):
            if not _x.XPending(self.dpy):
                time.sleep(0.05)
                continue
            _x.XNextEvent(self.dpy, event)
            if ctypes.c_int.from_buffer(event).value == KEY_PRESS:
                count = _x.XLookupString(event, text, len(text), ctypes.byref(keysym), None)
                self.typed_text += text.raw[:count].decode("latin-1")
        return self.typed_text

    def screenshot(self, width, height):
        """The screen's top-left width x height pixels as a binary PPM."""
        image = ctypes.cast(_x.XGetImage(self.dpy, self.root, 0, 0, width, height, ALL_PLANES, Z_PIXMAP),
                            ctypes.POINTER(_XImage)).contents
        if image.bits_per_pixel != 32:
            raise RuntimeError(f"unexpected {image.bits_per_pixel} bits per pixel")
        raw = ctypes.string_at(image.data, image.bytes_per_line * height)
        rgb = bytearray()
        for row in range(height):
            line = raw[row * image.bytes_per_line: row * image.bytes_per_line + width * 4]
            pixels = bytearray(width * 3)
            pixels[0::3], pixels[1::3], pixels[2::3] = line[2::4], line[1::4], line[0::4]
            rgb += pixels
        _x.XDestroyImage(ctypes.byref(image))
        return b"P6 %d %d 255\n" % (width, height) + bytes(rgb)
