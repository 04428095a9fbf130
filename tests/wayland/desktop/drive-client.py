#!/usr/bin/python3
# Drives the client's window through AT-SPI (the client runs with
# QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1), where no virtual pointer or keyboard is to be had:
#
#   drive-client.py start HOST    the host field set to HOST, then Start pressed
#   drive-client.py stop          Stop pressed
#   drive-client.py boxes         prints how many error boxes are open
#   drive-client.py box-text      prints the text of the open error box
#   drive-client.py close-box     presses OK in the open error box
#
# Waits up to 15 s for the window; exits 1 with a message when it or a widget is not there.
import sys
import time

import pyatspi
from gi.repository import GLib

from atspi_search import find, find_all


def client():
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        for application in pyatspi.Registry.getDesktop(0):
            # By the program's name: the shell's own tree is large and slow to walk.
            if application is not None and application.name == "client" and find(application, main_window):
                return application
        time.sleep(0.1)
    raise SystemExit("the client's window is not on the accessibility bus")


def main_window(node):
    return node.getRole() in (pyatspi.ROLE_FRAME, pyatspi.ROLE_FILLER, pyatspi.ROLE_WINDOW) and node.name == "Client"


# By role, not the role's name: AT-SPI's names change between releases ("push button", "button").
def button(root, name):
    found = find(root, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == name)
    if found is None:
        raise SystemExit(f"no {name} button")
    return found


def press(node):
    node.queryAction().doAction(0)


def boxes(application):
    return find_all(application, lambda n: n.getRole() == pyatspi.ROLE_ALERT)


def main():
    # A widget's object can go stale between finding and pressing it (while a box opens or
    # closes): found afresh, a few times.
    for attempt in range(3):
        try:
            return act()
        except GLib.GError as error:
            if attempt == 2:
                raise SystemExit(f"the client's widgets did not answer: {error}")
            time.sleep(0.3)


def act():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    application = client()
    window = find(application, main_window)
    command = sys.argv[1]
    if command == "start" and len(sys.argv) == 3:
        field = find(window, lambda n: n.getRole() == pyatspi.ROLE_TEXT)
        if field is None:
            raise SystemExit("no host field")
        field.queryEditableText().setTextContents(sys.argv[2])
        start = button(window, "Start")
        # Off the field, so no caret blinks in the frames.
        start.queryComponent().grabFocus()
        press(start)
    elif command == "stop":
        stop = button(window, "Stop")
        stop.queryComponent().grabFocus()
        press(stop)
    elif command == "boxes":
        print(len(boxes(application)))
    elif command == "box-text":
        open_boxes = boxes(application)
        if not open_boxes:
            raise SystemExit("no error box is open")
        print("\n".join(n.name for n in find_all(open_boxes[0], lambda n: n.getRole() == pyatspi.ROLE_LABEL)))
    elif command == "close-box":
        open_boxes = boxes(application)
        if not open_boxes:
            raise SystemExit("no error box is open")
        press(button(open_boxes[0], "OK"))
    else:
        raise SystemExit(__doc__)
    return 0


sys.exit(main())
