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
# Waits up to 60 s for the window and what it acts on; exits 1 with a message when it or a
# widget is not there by then.
import sys
import time

import pyatspi

from atspi_search import find, find_all, press, until

# Within the 90 s the tests give a run of this script: a loaded machine builds a window slowly.
deadline = time.monotonic() + 60


def remaining():
    return max(0.0, deadline - time.monotonic())


def client():
    def attempt():
        for application in pyatspi.Registry.getDesktop(0):
            # By the program's name: the shell's own tree is large and slow to walk.
            if application is not None and application.name == "client" and find(application, main_window):
                return application
        return None

    return until(attempt, remaining(), "the client's window is not on the accessibility bus", pause=0.1)


def main_window(node):
    return node.getRole() in (pyatspi.ROLE_FRAME, pyatspi.ROLE_FILLER, pyatspi.ROLE_WINDOW) and node.name == "Client"


# By role, not the role's name: AT-SPI's names change between releases ("push button", "button").
def button(root, name):
    return find(root, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == name)


def boxes(application):
    return find_all(application, lambda n: n.getRole() == pyatspi.ROLE_ALERT)


# Every action looks its widgets up afresh at each attempt: one can be missing while the window
# is built, or go stale between finding and pressing it (while a box opens or closes).
def start(host):
    def attempt():
        window = find(client(), main_window)
        field = find(window, lambda n: n.getRole() == pyatspi.ROLE_TEXT)
        start_button = button(window, "Start")
        if field is None or start_button is None:
            return None
        field.queryEditableText().setTextContents(host)
        # Off the field, so no caret blinks in the frames.
        start_button.queryComponent().grabFocus()
        return True if press(start_button) else None

    until(attempt, remaining(), "the host field and Start could not be used")


def stop():
    def attempt():
        stop_button = button(find(client(), main_window), "Stop")
        if stop_button is None:
            return None
        stop_button.queryComponent().grabFocus()
        return True if press(stop_button) else None

    until(attempt, remaining(), "Stop could not be pressed")


def box_text():
    def attempt():
        open_boxes = boxes(client())
        if not open_boxes:
            return None
        return "\n".join(n.name for n in find_all(open_boxes[0], lambda n: n.getRole() == pyatspi.ROLE_LABEL))

    return until(attempt, remaining(), "no error box is open")


def close_box():
    # Done once the box that was pressed has gone; before the first press, a box is waited for.
    pressed = False

    def attempt():
        nonlocal pressed
        open_boxes = boxes(client())
        if not open_boxes:
            return True if pressed else None
        ok = button(open_boxes[0], "OK")
        if ok is not None and not pressed:
            pressed = press(ok)
        return None

    until(attempt, remaining(), "no error box could be closed", pause=0.1)


def main():
    command = sys.argv[1:]
    if command[:1] == ["start"] and len(command) == 2:
        start(command[1])
    elif command == ["stop"]:
        stop()
    elif command == ["boxes"]:
        print(until(lambda: [len(boxes(client()))], remaining(), "the client's boxes could not be counted")[0])
    elif command == ["box-text"]:
        print(box_text())
    elif command == ["close-box"]:
        close_box()
    else:
        raise SystemExit(__doc__)
    return 0


sys.exit(main())
