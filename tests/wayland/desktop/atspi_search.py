# The search of an AT-SPI tree that the scripts driving the desktops' dialogs and the client
# share; imported from beside them (WaylandDesktop copies it with them).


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
