#!/usr/bin/python3
# Drives History windows through the accessibility tree (pyatspi over the AT-SPI bus) and the
# keyboard, as a screen reader's user does. Steps:
#   1. "Start" pressed; once set 2 answers, its row takes the focus and Enter opens its History;
#   2. the History is announced as a window (a frame, as the main window is), named by its
#      title, and its frame stands on the screen against the main window's side, its top level
#      with the main window's, covering none of it;
#   3. the range choice is a focusable combo box labelled "Range:"; the Down key takes the next
#      range, and the figures tell it;
#   4. set 2 goes down (DOWN_CMD): the outage list, a table named "Outages", gets a row that
#      is going on; set 2 comes back (UP_CMD): the row tells its end and duration.
# Prints "OK" and exits 0 when every check holds, else names the first that failed and exits 1.
import importlib.util
import os
import subprocess

import pyatspi

here = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("atspi_reader", os.path.join(here, "atspi-reader.py"))
reader = importlib.util.module_from_spec(spec)
spec.loader.exec_module(reader)
fail, find, wait_for, press, item, rows, app = (
    reader.fail, reader.find, reader.wait_for, reader.press, reader.item, reader.rows, reader.app)


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def frame_geometry(window):
    # openbox's frame is the client window's parent.
    parent = [line for line in run("xwininfo", "-tree", "-id", window).splitlines()
              if "Parent window id:" in line][0].split()[3]
    values = {}
    for line in run("xwininfo", "-id", parent).splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
            int(values["Width"]), int(values["Height"]))


def history(application, name):
    return find(application, lambda n: n.name == name and n.parent is not None
                and n.parent.getRole() == pyatspi.ROLE_APPLICATION)


def open_history(application, k, title):
    subprocess.run(["xdotool", "windowactivate", "--sync", os.environ["MAIN_WINDOW"]],
                   capture_output=True)
    row = rows(application)[k]
    row.queryComponent().grabFocus()
    wait_for("row %d focused" % k, lambda: row.getState().contains(pyatspi.STATE_FOCUSED))
    run("xdotool", "key", "Return")
    return wait_for("the History window " + title, lambda: history(application, title))


def main():
    application = wait_for("the program on the accessibility bus", app)
    press(item(application, "Start"))
    table = rows(application)
    wait_for("set 2 up", lambda: table[2].name == "Set 2 bravo: up")

    # 1 and 2: opened from the keyboard, announced as a window, placed beside.
    window = open_history(application, 2, "History - 2: bravo")
    if window.getRole() != pyatspi.ROLE_FRAME:
        fail("the History window is announced as %s, not as a frame" % window.getRoleName())
    mine = wait_for("the History's X window", lambda: run(
        "xdotool", "search", "--onlyvisible", "--name", "^History - 2: bravo$").split())
    main_frame = frame_geometry(os.environ["MAIN_WINDOW"])
    wait_for("the History framed", lambda: frame_geometry(mine[0])[2] > 100)
    placed = frame_geometry(mine[0])
    mx, my, mw, mh = main_frame
    hx, hy, hw, hh = placed
    overlap = max(0, min(mx + mw, hx + hw) - max(mx, hx)) * max(0, min(my + mh, hy + hh) - max(my, hy))
    # The screen has room on either side: the History stands against one, its top level.
    beside = min(abs(hx - (mx + mw)), abs(hx + hw - mx)) <= 2 and abs(hy - my) <= 2
    if overlap > 0 or not beside or hx < 0 or hy < 0 or hx + hw > 1920 or hy + hh > 1080:
        fail("the History's frame %s is not beside the main window's %s on the screen" % (
            placed, main_frame))
    print("main window frame %s, History frame %s" % (main_frame, placed))

    # 3. The range choice.
    choice = wait_for("the range choice", lambda: find(
        window, lambda n: n.getRole() == pyatspi.ROLE_COMBO_BOX))
    labels = [target.name for relation in choice.getRelationSet()
              if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
              for target in (relation.getTarget(i) for i in range(relation.getNTargets()))]
    if labels != ["Range:"] or choice.name != "Last hour":
        fail("the range choice is %r labelled by %s" % (choice.name, labels))
    if not choice.getState().contains(pyatspi.STATE_FOCUSABLE):
        fail("the range choice is not focusable")
    plot = find(window, lambda n: n.name == "Round-trip time of set 2")
    subprocess.run(["xdotool", "windowactivate", "--sync", mine[0]], capture_output=True)
    choice.queryComponent().grabFocus()
    wait_for("the range choice focused", lambda: choice.getState().contains(pyatspi.STATE_FOCUSED))
    run("xdotool", "key", "Down")
    wait_for("the next range", lambda: choice.name == "Last 6 hours")
    wait_for("the figures of 6 hours", lambda: "in the last 6 hours" in (plot.description or ""))

    # 4. The outage list.
    outages = find(window, lambda n: n.name == "Outages" and n.getRole() in (
        pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TREE))
    if outages is None:
        fail("no table named Outages")

    def row(r):
        table = outages.queryTable()
        if table.nRows <= r:
            return None
        return [table.getAccessibleAt(r, c).name for c in range(table.nColumns)]

    subprocess.run(os.environ["DOWN_CMD"], shell=True, check=True)
    going = wait_for("an outage of two cycles going on", lambda: (
        lambda r: r if r and r[1] == "going on" and int(r[3]) >= 2 else None)(row(0)), 20)
    subprocess.run(os.environ["UP_CMD"], shell=True, check=True)
    ended = wait_for("the outage ended", lambda: (lambda r: r if r and r[1] != "going on" else None)(row(0)), 20)
    if ended[0] != going[0] or not ended[1][:4].isdigit() or not ended[2] or int(ended[3]) < 1:
        fail("the outage reads %s while going on, then %s" % (going, ended))
    print("outage going on %s, then %s" % (going, ended))
    print("OK", flush=True)


if __name__ == "__main__":
    main()
