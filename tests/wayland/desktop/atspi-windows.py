#!/usr/bin/python3
# atspi-windows.py TITLE: the top-level windows of that title that the programs on the
# accessibility bus show, one a line: the program's name, the window's width and height. For a
# compositor that tells no one about its windows (labwc); the programs run with
# QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.
import sys

import pyatspi

from atspi_search import look_patiently

if len(sys.argv) != 2:
    raise SystemExit("usage: atspi-windows.py TITLE")


def windows():
    found = []
    for application in pyatspi.Registry.getDesktop(0):
        if application is None:
            continue
        for window in application:
            if window is not None and window.name == sys.argv[1]:
                extents = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                found.append(f"{application.name} {extents.width} {extents.height}")
    return found


for line in look_patiently(windows):
    print(line)
