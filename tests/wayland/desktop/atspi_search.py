# The search of an AT-SPI tree that the scripts driving the desktops' dialogs and the client
# share, and the patient way they act on what they find; imported from beside them
# (WaylandDesktop copies it with them).
import time


def find_all(node, wanted, found=None, depth=0):
    """Every node below node (itself included) that wanted accepts, in the tree's order."""
    found = [] if found is None else found
    if node is None or depth > 16:
        return found
    try:
        if wanted(node):
            found.append(node)
        for child in node:
            find_all(child, wanted, found, depth + 1)
    except Exception:  # a widget that went away while it was read
        pass
    return found


def find(node, wanted, depth=0):
    """The first such node, or None; the search ends there."""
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


def until(attempt, seconds, failure, pause=0.05):
    """Calls attempt() until it returns something other than None, and returns that.

    A dialog or window is still being built when it is first seen, and may be rebuilt while it is
    shown: a widget can be missing, can have no Action interface yet (NotImplementedError), or can
    be gone by the time it is used (a GLib error). So every attempt looks its widgets up afresh,
    and one that raises is simply made again. At the deadline: SystemExit with failure and the
    last error met."""
    deadline = time.monotonic() + seconds
    last_error = None
    while True:
        try:
            result = attempt()
            if result is not None:
                return result
        except Exception as error:  # noqa: BLE001 - any of the above; told at the deadline
            last_error = error
        if time.monotonic() > deadline:
            reason = f" (last: {type(last_error).__name__}: {last_error})" if last_error is not None else ""
            raise SystemExit(failure + reason)
        time.sleep(pause)


def press(node):
    """Presses node's first action; whether the toolkit took it."""
    return bool(node.queryAction().doAction(0))


def look_patiently(look, seconds=5):
    """look()'s answer, None included; a look that raises is made again."""
    return until(lambda: [look()], seconds, "the accessibility bus did not answer")[0]
