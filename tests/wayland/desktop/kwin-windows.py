#!/usr/bin/python3
# kwin-windows.py TITLE: the windows KWin manages under that title, one a line: its application
# id (a Wayland window's app_id). Found through KWin's own window search (its krunner interface),
# read through KWin's window information.
import sys

import dbus

if len(sys.argv) != 2:
    raise SystemExit("usage: kwin-windows.py TITLE")
bus = dbus.SessionBus()
search = bus.get_object("org.kde.KWin", "/WindowsRunner")
kwin = bus.get_object("org.kde.KWin", "/KWin")
for match in search.Match(sys.argv[1], dbus_interface="org.kde.krunner1"):
    # A match's id is "DESKTOP_UUID"; its text the window's title.
    if str(match[1]) != sys.argv[1]:
        continue
    info = kwin.getWindowInfo(str(match[0]).split("_", 1)[1], dbus_interface="org.kde.KWin")
    print(info["resourceClass"])
