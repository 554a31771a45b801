"""The desktop shell on a real X display: a private Xvfb, the environment the program gets there,
and a picture of the screen (through libX11, so that no screenshot program is needed)."""

import ctypes
import ctypes.util
import os
import shutil
import struct
import subprocess
import zlib

TOOLS = all(shutil.which(tool) for tool in ("Xvfb", "xdotool"))


def start_display(case, size="1024x768x24"):
    """A new Xvfb, stopped when the test ends; its display name (":N")."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", size, "-nolisten", "tcp"],
                            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    os.close(write)
    case.addCleanup(lambda: (xvfb.kill(), xvfb.wait()))
    with os.fdopen(read) as f:
        number = f.readline().strip()
    case.assertTrue(number, "Xvfb gave no display")
    return ":" + number


def desktop_env(display, home, path=None):
    """The environment of a desktop start on display: no headless switch, no toolkit platform
    chosen, HOME as given; the sanitizer's leak report of the message bus library (not ours) off."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("TARVELLO_HEADLESS", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME")}
    env.update({"DISPLAY": display, "HOME": home})
    if path is not None:
        env["PATH"] = path
    suppressions = os.path.join(home, "lsan.supp")
    with open(suppressions, "w") as f:
        f.write("leak:libdbus-1.so\n")
    env["LSAN_OPTIONS"] = f"suppressions={suppressions}:" + env.get("LSAN_OPTIONS", "")
    return env


def visible_windows(env, name, timeout=20):
    """The ids of the visible windows whose title matches name, waiting until there is one."""
    result = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", name], env=env,
                            capture_output=True, text=True, timeout=timeout)
    return result.stdout.split()


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


def screenshot(display, path):
    """Writes the whole screen of display (24-bit TrueColor, as start_display makes it) to path as
    a PNG."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XDisplayWidth.argtypes = x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XGetImage.restype = ctypes.POINTER(_XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    handle = x11.XOpenDisplay(display.encode())
    if not handle:
        raise RuntimeError(f"cannot open display {display}")
    try:
        width, height = x11.XDisplayWidth(handle, 0), x11.XDisplayHeight(handle, 0)
        all_planes, z_pixmap = 0xFFFFFFFF, 2
        image = x11.XGetImage(handle, x11.XDefaultRootWindow(handle), 0, 0, width, height, all_planes, z_pixmap)
        if not image or image.contents.bits_per_pixel != 32:
            raise RuntimeError("unexpected screen format")
        stride = image.contents.bytes_per_line
        raw = ctypes.string_at(image.contents.data, stride * height)
    finally:
        x11.XCloseDisplay(handle)
    rows = bytearray()
    for y in range(height):
        row = raw[y * stride:y * stride + width * 4]
        rows.append(0)  # no filter
        # Little-endian BGRX pixels to RGB.
        pixels = bytearray(width * 3)
        pixels[0::3], pixels[1::3], pixels[2::3] = row[2::4], row[1::4], row[0::4]
        rows += pixels

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))
