#!/usr/bin/python3
"""What a screen reader learns of a running program, through AT-SPI on the
session's accessibility bus.

    a11y.py name PID     the application's name, as the reader announces it
    a11y.py menus PID    the menus on screen: a JSON list of lists of item names

Menus are the program's pop-up windows (role "window"; its own windows are
frames), so the page inside the main window is never walked.
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def showing(accessible):
    return accessible.get_state_set().contains(Atspi.StateType.SHOWING)


def menu_items(accessible, found):
    for i in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(i)
        if child is None:
            continue
        role = child.get_role()
        if role in (Atspi.Role.MENU_ITEM, Atspi.Role.CHECK_MENU_ITEM, Atspi.Role.RADIO_MENU_ITEM):
            if showing(child):
                found.append(child.get_name())
        elif role != Atspi.Role.SEPARATOR:
            menu_items(child, found)
    return found


def menus(app):
    shown = []
    for i in range(app.get_child_count()):
        window = app.get_child_at_index(i)
        if window is None or window.get_role() != Atspi.Role.WINDOW or not showing(window):
            continue
        items = menu_items(window, [])
        if items:
            shown.append(items)
    return shown


def main():
    what, pid = sys.argv[1], int(sys.argv[2])
    app = application(pid)
    if app is None:
        print(f"no accessible application for process {pid}", file=sys.stderr)
        return 1
    print(app.get_name() if what == "name" else json.dumps(menus(app)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
