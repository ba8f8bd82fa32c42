#!/usr/bin/python3
# The program's alerts as a screen reader meets them, read with pyatspi over the AT-SPI bus.
# Usage: atspi-alert.py shown WORD   waits until exactly one alert of the program is showing,
#                                    with WORD in its texts, and prints them;
#        atspi-alert.py ok           presses that alert's OK through its action and waits
#                                    until no alert shows;
#        atspi-alert.py none         checks that no alert of the program is showing.
# Exits 0 when the check holds, else prints what it found and exits 1.
import os
import sys
import time

import pyatspi

TIMEOUT_S = 20


def fail(message):
    print("FAIL: " + message, flush=True)
    os._exit(1)


def walk(node, depth=0):
    if node is None or depth > 30:
        return
    yield node
    try:
        for child in node:
            yield from walk(child, depth + 1)
    except Exception:
        return


def application():
    for candidate in pyatspi.Registry.getDesktop(0):
        if candidate is not None and candidate.name == "Lunvestra":
            return candidate
    return None


def showing_alerts():
    app = application()
    if app is None:
        return []
    return [n for n in walk(app) if n.getRole() == pyatspi.ROLE_ALERT
            and n.getState().contains(pyatspi.STATE_SHOWING)]


def texts(node):
    return [t for n in walk(node) for t in (n.name, n.description) if t]


def wait_for(what, probe):
    deadline = time.monotonic() + TIMEOUT_S
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.1)
    fail("timed out waiting for " + what)


def main():
    mode = sys.argv[1]
    if mode == "shown":
        word = sys.argv[2]
        wait_for("an alert naming %r" % word,
                 lambda: any(word in t for a in showing_alerts() for t in texts(a)))
        time.sleep(0.5)  # a second one would be up by now
        alerts = showing_alerts()
        if len(alerts) != 1:
            fail("%d alerts showing: %s" % (len(alerts), [texts(a) for a in alerts]))
        print(" | ".join(texts(alerts[0])), flush=True)
    elif mode == "ok":
        alerts = wait_for("an alert", showing_alerts)
        ok = [n for n in walk(alerts[0])
              if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "OK"]
        if not ok:
            fail("the alert has no OK button: %s" % texts(alerts[0]))
        action = ok[0].queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        presses = [i for i, name in enumerate(names)
                   if name in ("press", "click", "Press", "activate")]
        if not presses:
            fail("the OK button has no press action: %s" % names)
        action.doAction(presses[0])
        wait_for("the alert to go", lambda: not showing_alerts())
    elif mode == "none":
        time.sleep(0.5)
        alerts = showing_alerts()
        if alerts:
            fail("alerts showing: %s" % [texts(a) for a in alerts])
    else:
        fail("unknown mode " + mode)


if __name__ == "__main__":
    main()
