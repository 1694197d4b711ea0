#!/usr/bin/env python3
# X11 requests the Xvfb tests need beyond xdotool, through libX11 and ctypes
# (standard library only): the window manager's close request, and reading back
# what a window shows. Usage:
#   xclient.py close WINDOW COUNT        send COUNT WM_DELETE_WINDOW requests at once
#   xclient.py mean WINDOW               print the mean colour value (0..255) of the window
#   xclient.py tiles WINDOW TW TH X Y    exit 0 if the TW x TH block at (X, Y), counted from
#                                        the bottom-left, shows what the block at (0, 0) shows
#   xclient.py iconify-requests WINDOW STOPFILE
#                                        print "watching", then once STOPFILE exists the number
#                                        of requests to minimise WINDOW sent to the window manager
import ctypes
import os
import sys
import time

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x11.XPending.argtypes = [ctypes.c_void_p]
x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class XEvent(ctypes.Union):  # the XEvent union is 24 longs
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class XImage(ctypes.Structure):  # the leading fields of XImage
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                          ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
CLIENT_MESSAGE, Z_PIXMAP, ALL_PLANES = 33, 2, 0xFFFFFFFF
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


def close(display, window, count):
    event = XEvent()
    m = event.xclient
    m.type, m.window, m.format = CLIENT_MESSAGE, window, 32
    m.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    m.l[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    for _ in range(count):
        x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XSync(display, 0)


def iconify_requests(display, window, stop_file):
    """Counts WM_CHANGE_STATE messages for the window, which XIconifyWindow sends to the root window."""
    change_state = x11.XInternAtom(display, b"WM_CHANGE_STATE", 0)
    x11.XSelectInput(display, x11.XDefaultRootWindow(display), SUBSTRUCTURE_NOTIFY_MASK)
    x11.XSync(display, 0)
    print("watching", flush=True)
    count, event, stopping = 0, XEvent(), False
    while not stopping:
        stopping = os.path.exists(stop_file)
        x11.XSync(display, 0)
        while x11.XPending(display):
            x11.XNextEvent(display, ctypes.byref(event))
            m = event.xclient
            count += m.type == CLIENT_MESSAGE and m.message_type == change_state and m.window == window
        time.sleep(0.05)
    return count


def grab(display, window):
    """Rows of the window from the bottom up, each a bytes of 4-byte pixels (colour bytes then one unused)."""
    width, height = ctypes.c_uint(), ctypes.c_uint()
    scratch = [ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int(), ctypes.c_uint(), ctypes.c_uint()]
    x11.XGetGeometry(display, window, ctypes.byref(scratch[0]), ctypes.byref(scratch[1]), ctypes.byref(scratch[2]),
                     ctypes.byref(width), ctypes.byref(height), ctypes.byref(scratch[3]), ctypes.byref(scratch[4]))
    image = x11.XGetImage(display, window, 0, 0, width.value, height.value, ALL_PLANES, Z_PIXMAP).contents
    if image.bits_per_pixel != 32:
        sys.exit("xclient: %d bits per pixel, expected 32" % image.bits_per_pixel)
    data = ctypes.string_at(image.data, image.bytes_per_line * image.height)
    rows = [data[y * image.bytes_per_line:y * image.bytes_per_line + 4 * image.width] for y in range(image.height)]
    return rows[::-1]


def main():
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("xclient: cannot open the display")
    command, window = sys.argv[1], int(sys.argv[2], 0)
    if command == "close":
        close(display, window, int(sys.argv[3]))
    elif command == "iconify-requests":
        print(iconify_requests(display, window, sys.argv[3]))
    elif command == "mean":
        rows = grab(display, window)
        total = sum(sum(row) - sum(row[3::4]) for row in rows)
        print("%.3f" % (total / (len(rows) * len(rows[0]) * 3 / 4)))
    elif command == "tiles":
        tw, th, x0, y0 = (int(v) for v in sys.argv[3:7])
        rows = grab(display, window)
        if len(rows) < y0 + th or len(rows[0]) < 4 * (x0 + tw):
            sys.exit("xclient: window is %dx%d, too small" % (len(rows[0]) // 4, len(rows)))
        origin = [rows[y][:4 * tw] for y in range(th)]
        block = [rows[y0 + y][4 * x0:4 * (x0 + tw)] for y in range(th)]
        if len(set(b"".join(origin)[i:i + 4] for i in range(0, 4 * tw * th, 4))) < 2:
            sys.exit("xclient: the block at (0, 0) is one flat colour")
        if block != origin:
            sys.exit("xclient: the block at (%d, %d) differs from the block at (0, 0)" % (x0, y0))
    else:
        sys.exit("xclient: unknown command " + command)


main()
