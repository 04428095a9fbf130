#!/usr/bin/python3
# Answers GNOME's "Screen Share" dialog (xdg-desktop-portal-gnome) through AT-SPI, as a user
# would: "share" picks the first monitor, then presses Share; "cancel" presses Cancel. Waits up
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


def find(node, wanted, depth=0):
    if node is None or depth > 16:
        return None
    try:
        if wanted(node):
            return node
        for child in node:
            found = find(child, wanted, depth + 1)
            if found is not None:
                return found
    except Exception:  # a widget that went away while it was read
        return None
    return None


def is_dialog(node):
    return node.getRoleName() == "frame" and node.name == "Screen Share"


def dialog():
    for application in pyatspi.Registry.getDesktop(0):
        if application is not None and application.name == "xdg-desktop-portal-gnome":
            # A window is a child of its application: a look there is quick; deeper is a fallback.
            try:
                frame = next((window for window in application if window is not None and is_dialog(window)), None)
            except Exception:  # a window that went away while it was read
                frame = None
            frame = frame if frame is not None else find(application, is_dialog)
            if frame is not None:
                return frame
    return None


def press(frame, label):
    button = find(frame, lambda n: n.getRoleName() == "push button" and n.name.endswith(" " + label))
    if button is None:
        raise SystemExit(f"the dialog has no {label} button")
    print(f"pressed at {time.monotonic():.4f}", flush=True)
    button.queryAction().doAction(0)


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
        press(frame, "Cancel")
        return 0
    # Share stays insensitive until a monitor is chosen.
    monitors = find(frame, lambda n: n.getRoleName() == "list")
    if monitors is None:
        raise SystemExit("the dialog lists no monitor")
    monitors.querySelection().selectChild(0)
    time.sleep(0.2)
    press(frame, "Share")
    return 0


sys.exit(main())
