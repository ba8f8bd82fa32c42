#!/usr/bin/python3
# Reads the program's accessibility tree as a screen reader does (pyatspi over the AT-SPI bus)
# and drives it through accessibility actions only. Steps:
#   1. the rows: their names in set order, focusable; the menus' items;
#   2. "Preferences" pressed through its action answers at once; every field of the dialog is
#      named by its label; "Cancel" pressed closes it;
#   3. "Start" pressed; once the rows tell the first cycle, the name changes of every row are
#      counted while set 2 goes down and comes back (the commands in DOWN_CMD and UP_CMD): each
#      real change is one name change, and nothing else changes: no row's description, which
#      would say the state a second time, is set or changed.
# Prints "OK" and exits 0 when every check holds, else names the first that failed and exits 1.
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

CYCLE_S = 1.0
TIMEOUT_S = 30


def fail(message):
    print("FAIL: " + message, flush=True)
    os._exit(1)


def find(node, pred, depth=0):
    if node is None or depth > 40:
        return None
    try:
        if pred(node):
            return node
        for child in node:
            found = find(child, pred, depth + 1)
            if found is not None:
                return found
    except Exception:
        return None
    return None


def find_all(node, pred, out, depth=0):
    if node is None or depth > 40:
        return out
    try:
        if pred(node):
            out.append(node)
        for child in node:
            find_all(child, pred, out, depth + 1)
    except Exception:
        pass
    return out


def app():
    desktop = pyatspi.Registry.getDesktop(0)
    for candidate in desktop:
        if candidate is not None and candidate.name == "Lunvestra":
            return candidate
    return None


def wait_for(what, probe, timeout=TIMEOUT_S):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        pump(0.1)
    fail("timed out waiting for " + what)


def pump(seconds):
    # Lets the event listeners run while waiting.
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.pending():
            context.iteration(False)
        time.sleep(0.01)


def row_number(node):
    name = node.name or ""
    if not name.startswith("Set "):
        return None
    head = name[4:].split(":", 1)[0].split(" ", 1)[0]
    return int(head) if head.isdigit() else None


def rows(application):
    found = find_all(application, lambda n: row_number(n) is not None
                     and n.getRole() != pyatspi.ROLE_FRAME, [])
    return {row_number(n): n for n in found}


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("press", "click", "Press", "activate", "toggle"):
            started = time.monotonic()
            action.doAction(i)
            return time.monotonic() - started
    fail("no press action on %s (%s)" % (node.name, [action.getName(i) for i in range(action.nActions)]))


def item(application, name):
    found = find(application, lambda n: n.getRole() == pyatspi.ROLE_MENU_ITEM and n.name == name)
    if found is None:
        fail("no menu item %r" % name)
    return found


def main():
    application = wait_for("the program on the accessibility bus", app)

    # 1. The rows.
    table = wait_for("sixty rows", lambda: (lambda r: r if len(r) == 60 else None)(rows(application)))
    expected = {1: "Set 1 alpha: not monitored", 2: "Set 2 bravo: not monitored",
                3: "Set 3: not monitored", 60: "Set 60: not monitored"}
    for k, name in expected.items():
        if table[k].name != name:
            fail("row %d reads %r, not %r" % (k, table[k].name, name))
    for k, node in table.items():
        if not node.getState().contains(pyatspi.STATE_FOCUSABLE):
            fail("row %d is not focusable" % k)
        if node.getRole() != pyatspi.ROLE_LIST_ITEM or node.parent.getRole() != pyatspi.ROLE_LIST:
            fail("row %d is a %s in a %s, not an item of a list" % (
                k, node.getRoleName(), node.parent.getRoleName()))
    for name in ("Start", "Stop", "Refresh", "Exit", "Preferences", "About"):
        item(application, name)

    # 2. Preferences through its action: the caller gets its answer while the dialog is up.
    took = press(item(application, "Preferences"))
    if took > 5:
        fail("pressing Preferences took %.1f s: the dialog blocked the caller" % took)
    dialog = wait_for("the Preferences dialog", lambda: find(
        application, lambda n: n.getRole() == pyatspi.ROLE_DIALOG and n.name == "Preferences"))
    fields = {
        "Refresh/sec:": pyatspi.ROLE_TEXT, "IP address:": pyatspi.ROLE_TEXT,
        "Caption:": pyatspi.ROLE_TEXT, "Timeout/sec:": pyatspi.ROLE_TEXT,
        "Set No.:": pyatspi.ROLE_SCROLL_BAR, "View: 60": pyatspi.ROLE_RADIO_BUTTON,
        "View: 30": pyatspi.ROLE_RADIO_BUTTON, "Logging:": pyatspi.ROLE_CHECK_BOX,
        "Set:": pyatspi.ROLE_CHECK_BOX, "Save": pyatspi.ROLE_PUSH_BUTTON,
        "Cancel": pyatspi.ROLE_PUSH_BUTTON}
    controls = find_all(dialog, lambda n: n.getRole() in set(fields.values()), [])
    named = {n.name: n.getRole() for n in controls}
    for name, role in fields.items():
        if named.get(name) != role:
            fail("Preferences has no %s named %r: %s" % (role, name,
                 sorted((n.name, str(n.getRole())) for n in controls)))
    if any(not n.name for n in controls):
        fail("a Preferences control has no name")
    press(find(dialog, lambda n: n.name == "Cancel"))
    wait_for("the dialog to close", lambda: find(
        application, lambda n: n.getRole() == pyatspi.ROLE_DIALOG and n.name == "Preferences"
        and n.getState().contains(pyatspi.STATE_SHOWING)) is None)

    # 3. One name change per real change of state.
    changes = {}

    def on_name(event):
        k = row_number(event.source)
        if k is not None and event.source.getRole() != pyatspi.ROLE_FRAME:
            changes.setdefault(k, []).append(event.source.name)

    described = []

    def on_description(event):
        if row_number(event.source) is not None:
            described.append((event.source.name, event.source.description))

    pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")
    pyatspi.Registry.registerEventListener(on_description,
                                           "object:property-change:accessible-description")
    pump(0.5)
    press(item(application, "Start"))
    wait_for("the first cycle", lambda: table[1].name == "Set 1 alpha: up")
    wait_for("the first cycle's last row", lambda: table[60].name == "Set 60: disabled")
    pump(0.5)
    changes.clear()
    pump(4 * CYCLE_S)  # cycles in which nothing changes
    quiet = dict(changes)
    subprocess.run(os.environ["DOWN_CMD"], shell=True, check=True)
    wait_for("set 2 down", lambda: table[2].name == "Set 2 bravo: no reply", 20)
    pump(3 * CYCLE_S)
    subprocess.run(os.environ["UP_CMD"], shell=True, check=True)
    wait_for("set 2 up", lambda: table[2].name == "Set 2 bravo: up", 20)
    pump(3 * CYCLE_S)
    pyatspi.Registry.deregisterEventListener(on_name, "object:property-change:accessible-name")
    pyatspi.Registry.deregisterEventListener(on_description,
                                             "object:property-change:accessible-description")

    if described:
        fail("rows changed their descriptions as well as their names: %s" % described)
    repeated = {k: n.description for k, n in table.items() if n.description}
    if repeated:
        fail("rows describe themselves besides their names: %s" % repeated)
    if quiet:
        fail("rows changed their names in cycles that changed nothing: %s" % quiet)
    if changes != {2: ["Set 2 bravo: no reply", "Set 2 bravo: up"]}:
        fail("name changes: %s" % changes)
    print("name changes while set 2 went down and up: %s" % changes)
    print("OK", flush=True)


if __name__ == "__main__":
    main()
