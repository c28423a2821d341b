#!/usr/bin/python3
"""The main window as a screen reader finds it over AT-SPI.

atspi_check.py TEXT FILE: checks the accessible tree of the running program
"quelbrin", whose hosts box shows TEXT from the hosts file FILE: every
control's role and name, the hosts box's text read, edited and followed
through its events. Prints what differs and exits 1 where something does.
"""
import sys
import time

import pyatspi
from gi.repository import GLib

failures = []


def check(what, got, expected):
    if got != expected:
        failures.append(f"{what}: {got!r}, expected {expected!r}")


def application(name):
    # Up to 30 s: on a loaded machine the program's start, its write to the
    # file among it, may take its time before its window reaches the bus.
    for _ in range(300):
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == name and app.childCount > 0:
                return app
        time.sleep(0.1)
    sys.exit(f"no application {name!r} on the accessibility bus")


def controls(window):
    """The window's own controls, as (role, name) to the accessible."""
    return {(c.getRoleName(), c.name): c for c in window}


def events_during(names, action, seconds=2.0):
    """The events of `names` that `action` brings about, as (type, detail1, data)."""
    heard = []

    def listen(event):
        heard.append((event.type, event.detail1, event.any_data))

    for name in names:
        pyatspi.Registry.registerEventListener(listen, name)
    GLib.idle_add(lambda: (action(), False)[1])
    GLib.timeout_add(int(seconds * 1000), lambda: (pyatspi.Registry.stop(), False)[1])
    pyatspi.Registry.start()
    for name in names:
        pyatspi.Registry.deregisterEventListener(listen, name)
    return heard


def main():
    shown, hosts = sys.argv[1], sys.argv[2]
    window = application("quelbrin")[0]
    check("window", window.name, "Quelbrin")
    found = controls(window)
    for role, name in [
        ("text", "要屏蔽或解开的网址"),
        ("push button", "屏蔽框中网址"),
        ("push button", "解开框中网址"),
        ("text", "Hosts文件内容"),
        ("push button", "将上述内容全部写入Hosts文件"),
        ("push button", "显示Hosts文件内容"),
        ("push button", "关于"),
        ("label", ""),
    ]:
        if (role, name) not in found:
            failures.append(f"no {role} named {name!r} among {sorted(found)}")
    if not any(role == "label" and name.startswith("左边是屏蔽还是移除指定的网址") for role, name in found):
        failures.append("no help text")

    box = found.get(("text", "Hosts文件内容"))
    if box is None:
        return
    interfaces = pyatspi.listInterfaces(box)
    for interface in ("Text", "EditableText"):
        if interface not in interfaces:
            failures.append(f"the hosts box has no {interface} interface: {interfaces}")
    if failures:
        return
    text = box.queryText()
    check("the hosts text", text.getText(0, -1), shown)
    check("its length", text.characterCount, len(shown))
    check("the caret", text.caretOffset, len(shown))
    first_line = shown[: shown.index("\r\n") + 2]
    check("the first line", text.getTextAtOffset(3, pyatspi.TEXT_BOUNDARY_LINE_START)[0], first_line)

    added = "# 广告\r\n"
    heard = events_during(
        ["object:text-changed:insert", "object:text-caret-moved"],
        lambda: box.queryEditableText().insertText(0, added, len(added)))
    if ("object:text-changed:insert", 0, added) not in heard:
        failures.append(f"no insertion heard: {heard}")
    check("the edited text", text.getText(0, -1), added + shown)

    heard = events_during(["object:text-caret-moved"], lambda: text.setCaretOffset(4))
    check("the caret set", text.caretOffset, 4)
    if not any(offset == 4 for _, offset, _ in heard):
        failures.append(f"no caret move heard: {heard}")

    # Typed at the caret, as a user types: the insertion is heard, and the
    # caret moving on past it.
    box.queryComponent().grabFocus()
    heard = events_during(
        ["object:text-changed:insert", "object:text-caret-moved"],
        lambda: pyatspi.Registry.generateKeyboardEvent(ord("x"), None, pyatspi.KEY_SYM))
    check("the typed text", text.getText(0, 5), added[:4] + "x")
    if ("object:text-changed:insert", 4, "x") not in heard:
        failures.append(f"no typing heard: {heard}")
    if not any(kind == "object:text-caret-moved" and offset == 5 for kind, offset, _ in heard):
        failures.append(f"no caret move heard with the typing: {heard}")

    # The file shown afresh: what changed in the box is heard.
    with open(hosts, "wb") as f:
        f.write(("# 新\r\n" + shown + "\r\n").encode("gbk"))
    show = found[("push button", "显示Hosts文件内容")].queryAction()
    heard = events_during(["object:text-changed:insert"], lambda: show.doAction(0))
    check("the text shown afresh", text.getText(0, -1), "# 新\r\n" + shown)
    if ("object:text-changed:insert", 2, "新") not in heard:
        failures.append(f"the change shown afresh not heard: {heard}")

    # A block on the file as shown, the box unedited: the box takes the
    # block's own edit instead of the file read again, and that is heard too.
    before = text.getText(0, -1)
    entry = "\r\n127.0.0.1\texample.com #"
    block = found[("push button", "屏蔽框中网址")].queryAction()
    heard = events_during(["object:text-changed:insert"], lambda: block.doAction(0))
    check("the text after the block", text.getText(0, -1), before + entry)
    if ("object:text-changed:insert", len(before), entry) not in heard:
        failures.append(f"the block not heard: {heard}")


main()
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
