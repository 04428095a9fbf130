#!/usr/bin/python3
# gnome-screenshot.py FILE: GNOME's own picture of the screen (org.gnome.Shell.Screenshot), as a
# PNG in FILE. gnome-shell answers only callers that own one of a few names; this one owns
# gnome-screenshot's.
import sys

import dbus

if len(sys.argv) != 2:
    raise SystemExit("usage: gnome-screenshot.py FILE")
bus = dbus.SessionBus()
if bus.request_name("org.gnome.Screenshot") != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
    raise SystemExit("cannot own org.gnome.Screenshot")
shell = bus.get_object("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot")
success, _ = shell.Screenshot(True, False, sys.argv[1], dbus_interface="org.gnome.Shell.Screenshot")
if not success:
    raise SystemExit("gnome-shell took no screenshot")
