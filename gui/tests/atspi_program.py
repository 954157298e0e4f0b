"""Drives a programming run of tovarin-gui through AT-SPI alone, as a screen reader would:
reads the slot map's sixteen entries with their states, fills in the core and ROM files,
chooses slot 3, presses Program, reads and confirms the question, waits for the result, and
quits through the File menu.

usage: atspi_program.py CORE.rbf CORE.rom   (with tovarin-gui on the accessibility bus)
"""
import sys
import time

import pyatspi


def log(*words):
    print(*words, flush=True)


def walk(node):
    yield node
    try:
        children = [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:  # the node left the tree (a dialog that closed) while it was read
        return
    for child in children:
        if child is not None:
            yield from walk(child)


def find(root, role, name=None, starts=None):
    for node in walk(root):
        try:
            if node.getRoleName() != role:
                continue
            if name is not None and node.name != name:
                continue
            if starts is not None and not node.name.startswith(starts):
                continue
            return node
        except Exception:  # a node that left the tree while it was read
            continue
    return None


def wait_for(what, probe, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            found = probe()
        except Exception:  # the tree changed under the probe: look again
            found = None
        if found:
            return found
        time.sleep(0.1)
    sys.exit(f"timed out waiting for {what}")


def text_of(node):
    try:
        text = node.queryText()
        return text.getText(0, text.characterCount)
    except NotImplementedError:
        return node.name


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press", "click", "Toggle", "activate", "Activate"):
            action.doAction(i)
            return
    action.doAction(0)


def choose(listing, index):
    """Makes an entry of a list the chosen one, as a screen reader's user moves to it."""
    entry = listing.getChildAtIndex(index)
    try:
        listing.querySelection().selectChild(index)
        return
    except NotImplementedError:
        pass
    # Qt's item views offer their cells' actions and focus instead.
    try:
        action = entry.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        log(f"actions of {entry.name}: {names}")
        for wanted in ("Toggle", "Press", "SetFocus", "setFocus", "Select"):
            if wanted in names:
                action.doAction(names.index(wanted))
                return
    except NotImplementedError:
        pass
    entry.queryComponent().grabFocus()


def main():
    core, rom = sys.argv[1], sys.argv[2]

    def application():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == "tovarin-gui":
                return app
        return None

    app = wait_for("tovarin-gui on the accessibility bus", application)
    slots = wait_for("the slot map", lambda: find(app, "list", "Slots"))

    def entries():
        names = [slots.getChildAtIndex(i).name for i in range(slots.childCount)]
        ready = len(names) == 16 and not any("not read yet" in n for n in names)
        return names if ready else None

    names = wait_for("sixteen slots read", entries)
    for i, name in enumerate(names):
        log(f"list item: {name}")
        role = slots.getChildAtIndex(i).getRoleName()
        if role != "list item" or not name.startswith(f"Slot {i}: "):
            sys.exit(f"entry {i} reads {role}: {name}")
    if names[3] != "Slot 3: empty" or not names[5].startswith("Slot 5: core, "):
        sys.exit("the map does not show the board's flash")

    for field, path in (("Core file", core), ("ROM file", rom)):
        node = find(app, "text", field)
        node.queryEditableText().setTextContents(path)
        if text_of(node) != path:
            sys.exit(f"{field} reads {text_of(node)!r}")
    choose(slots, 3)
    wait_for("slot 3 chosen", lambda: slots.getChildAtIndex(3).getState().contains(
        pyatspi.STATE_SELECTED) or slots.getChildAtIndex(3).getState().contains(pyatspi.STATE_FOCUSED))
    program = find(app, "push button", "Program")
    wait_for("Program enabled", lambda: program.getState().contains(pyatspi.STATE_ENABLED))
    press(program)

    go = wait_for("the confirmation", lambda: find(app, "push button", "Erase and program"))
    dialog = go.parent
    while dialog is not None and dialog.getRoleName() not in ("dialog", "alert"):
        dialog = dialog.parent
    question = " ".join(n.name for n in walk(dialog) if n.getRoleName() == "label")
    log(f"question: {question}")
    if "Slot 3 now holds no core (empty)" not in question:
        sys.exit("the confirmation does not name the slot and what it holds")
    press(go)

    def result():
        for node in walk(app):
            # An empty label takes its group's name: only a sentence is a result.
            if (node.getRoleName() == "label" and node.description == "Result"
                    and node.name.endswith(".")):
                return node.name
        return None

    outcome = wait_for("the result", result, seconds=240)
    log(f"result: {outcome}")
    if not outcome.startswith("Slot 3 programmed and verified"):
        sys.exit("the run did not end as programmed and verified")
    entry = slots.getChildAtIndex(3).name
    log(f"list item: {entry}")
    if not entry.startswith("Slot 3: core, "):
        sys.exit("slot 3 does not show its new core")

    quit_item = find(app, "menu item", "Quit")
    press(quit_item)
    log("quit")


if __name__ == "__main__":
    main()
