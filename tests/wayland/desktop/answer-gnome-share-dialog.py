#!/usr/bin/python3
# Answers GNOME's "Screen Share" dialog ("Share Screen" on GNOME 48; xdg-desktop-portal-gnome)
# through AT-SPI, as a user would: "share" picks the first monitor, then presses Share; "cancel"
# presses Cancel. Waits up
# to SECONDS for the dialog; prints how long it waited and exits 1 if it never came.
#
#   answer-gnome-share-dialog.py share|cancel [SECONDS]
#
# For a benchmark beside it, it prints "ready" once it looks, and then, in seconds of the
# system's monotonic clock (steady_clock in C++): "dialog at T (came within the M ms before)", as
# the look that found it ended, with the time since the last look that did not find it began;
# "pressed at T", as the answer is given.
import sys
import time

import pyatspi

from atspi_search import find, look_patiently, until
from atspi_search import press as press_action


# By role, not the role's name: AT-SPI's names change between releases ("push button", "button").
# The dialog's title: GNOME 43's, GNOME 48's.
def is_dialog(node):
    return node.getRole() == pyatspi.ROLE_FRAME and node.name in ("Screen Share", "Share Screen")


def dialog():
    return look_patiently(look)


def look():
    for application in pyatspi.Registry.getDesktop(0):
        if application is not None and application.name == "xdg-desktop-portal-gnome":
            # A window is a child of its application: a look there is quick; deeper is a fallback.
            try:
                frame = next((window for window in application if window is not None and is_dialog(window)), None)
            except Exception:  # a window that went away while it was read, or one still being built
                frame = None
            frame = frame if frame is not None else find(application, is_dialog)
            if frame is not None:
                return frame
    return None


def button(frame, label):
    # GNOME 43 names the button with the dialog's title before its label; GNOME 48 by its label.
    return find(frame, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and
                (n.name == label or n.name.endswith(" " + label)))


def press(label):
    # Pressed in the dialog as it is at each attempt (it is rebuilt while it is shown). A press
    # taken while the dialog is still being shown can be lost: made again, a second after the
    # last one taken, until the dialog goes.
    pressed_at = None

    def attempt():
        nonlocal pressed_at
        frame = dialog()
        if frame is None:
            # Gone after a press; before one, it is between two builds.
            return True if pressed_at is not None else None
        if pressed_at is not None and time.monotonic() - pressed_at < 1:
            return None
        target = button(frame, label)
        if target is None:
            return None
        if pressed_at is None:
            print(f"pressed at {time.monotonic():.4f}", flush=True)
        if press_action(target):
            pressed_at = time.monotonic()
        return None

    until(attempt, 10, f"{label} could not be pressed, or the dialog stayed after it was")


def choose_first_monitor():
    # Share stays insensitive until a monitor is chosen: GNOME 43 lists them, GNOME 48 has a
    # toggle button for each. A choice made while the dialog is still being shown can be lost:
    # made again until Share can be pressed.
    def attempt():
        frame = dialog()
        share = button(frame, "Share")
        if share is None:
            return None
        if share.getState().contains(pyatspi.STATE_SENSITIVE):
            return True
        monitors = find(frame, lambda n: n.getRole() == pyatspi.ROLE_LIST)
        if monitors is not None:
            monitors.querySelection().selectChild(0)
            return None
        monitor = find(frame, lambda n: n.getRole() == pyatspi.ROLE_TOGGLE_BUTTON)
        if monitor is not None and not monitor.getState().contains(pyatspi.STATE_PRESSED):
            press_action(monitor)
        return None

    until(attempt, 10, "Share stayed insensitive: no monitor could be chosen", pause=0.1)


def main():
    if len(sys.argv) not in (2, 3) or sys.argv[1] not in ("share", "cancel"):
        raise SystemExit("usage: answer-gnome-share-dialog.py share|cancel [SECONDS]")
    started = time.monotonic()
    deadline = started + (float(sys.argv[2]) if len(sys.argv) == 3 else 20)
    frame = dialog()  # the first look, which sets AT-SPI's caches up, is the slow one
    print("ready", flush=True)
    # The start of the latest look that did not find it.
    missed_at = time.monotonic() if frame is None else started
    while frame is None:
        if time.monotonic() > deadline:
            print("no Screen Share dialog came", file=sys.stderr)
            return 1
        time.sleep(0.005)
        looking_since = time.monotonic()
        frame = dialog()
        if frame is None:
            missed_at = looking_since
    seen_at = time.monotonic()
    print(f"dialog after {1000 * (time.monotonic() - started):.0f} ms", flush=True)
    print(f"dialog at {seen_at:.4f} (came within the {1000 * (seen_at - missed_at):.1f} ms before)", flush=True)
    if sys.argv[1] == "cancel":
        press("Cancel")
        return 0
    choose_first_monitor()
    press("Share")
    return 0


sys.exit(main())
