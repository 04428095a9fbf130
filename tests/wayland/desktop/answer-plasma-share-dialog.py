#!/usr/bin/python3
# Answers Plasma's "Screen Sharing" dialog (xdg-desktop-portal-kde, started with
# QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1) through AT-SPI, as a user would: presses the card of the
# screen named OUTPUT (nothing is chosen beforehand; the card's press is the answer). Waits up to
# SECONDS for the dialog; prints how long it waited and exits 1 if it never came.
#
#   answer-plasma-share-dialog.py OUTPUT [SECONDS]
import sys
import time

import pyatspi

from atspi_search import find, look_patiently, press, until


def look():
    for application in pyatspi.Registry.getDesktop(0):
        if application is not None and application.name == "xdg-desktop-portal-kde":
            frame = find(application, lambda n: n.getRole() == pyatspi.ROLE_FRAME and n.name == "Screen Sharing")
            if frame is not None:
                return frame
    return None


def dialog():
    return look_patiently(look)


def main():
    if len(sys.argv) not in (2, 3):
        raise SystemExit("usage: answer-plasma-share-dialog.py OUTPUT [SECONDS]")
    started = time.monotonic()
    deadline = started + (float(sys.argv[2]) if len(sys.argv) == 3 else 20)
    while dialog() is None:
        if time.monotonic() > deadline:
            print("no Screen Sharing dialog came", file=sys.stderr)
            return 1
        time.sleep(0.05)
    print(f"dialog after {1000 * (time.monotonic() - started):.0f} ms", flush=True)
    # Looked up afresh at each attempt: the dialog is still being built when it is first seen.
    def attempt():
        frame = dialog()
        # By role, not the role's name, which changed between releases ("push button", "button").
        card = find(frame, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == sys.argv[1])
        return True if card is not None and press(card) else None

    until(attempt, 10, f"the dialog's screen named {sys.argv[1]} could not be pressed")
    return 0


sys.exit(main())
