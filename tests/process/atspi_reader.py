# Reads the simulator's window over the accessibility bus as Orca does, with
# Orca's library (pyatspi): finds the application and its window, prints
# every object as a table, opens the help window and reads its text, presses
# "update" through its action, follows the progress and the update button's
# state during the update, and waits for the outcome's announcement.
# Exit status 0 when everything was found; each failure says what was missing.
import sys
import time

import pyatspi
from gi.repository import GLib

APP = "Firmware Updater"
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)
    return condition


def states(o):
    return sorted(pyatspi.stateToString(s) for s in o.getState().getStates())


def value_of(o):
    try:
        return o.queryValue().currentValue
    except NotImplementedError:
        return None


def text_of(o):
    try:
        t = o.queryText()
        return t.getText(0, -1)
    except NotImplementedError:
        return None


def actions_of(o):
    try:
        a = o.queryAction()
        return [a.getName(i) for i in range(a.nActions)]
    except NotImplementedError:
        return []


def descendants(o):
    for child in o:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def table(frame):
    print("| role | name | state | value |")
    print("|---|---|---|---|")
    for o in [frame] + list(descendants(frame)):
        v = value_of(o)
        shown = "%g" % v if v is not None else ""
        if text_of(o) is not None and o.getRoleName() != "label":
            shown = "%d characters" % len(text_of(o) or "")
        wanted = [s for s in states(o) if s in ("enabled", "sensitive", "focused", "active", "read only", "multi line")]
        print("| %s | %s | %s | %s |" % (o.getRoleName(), o.name, ", ".join(wanted), shown))


def find(predicate, limit_s, what):
    """Polls the bus until predicate returns something, at most limit_s."""
    end = time.monotonic() + limit_s
    while time.monotonic() < end:
        try:
            found = predicate()
        except Exception:
            found = None
        if found:
            return found
        run_loop(0.1)
    check(False, what)
    return None


loop = GLib.MainLoop()


def run_loop(seconds):
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    loop.run()


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    return next((a for a in desktop if a is not None and a.name == APP), None)


def frame_named(name):
    app = application()
    return next((w for w in app if w is not None and w.name == name and w.getRoleName() == "frame"), None) if app else None


def by_role(frame, role, name=None):
    return [o for o in descendants(frame) if o.getRoleName() == role and (name is None or o.name == name)]


events = []
announcements = []


def on_event(e):
    if e.type.startswith("object:announcement"):
        announcements.append(str(e.any_data))
    data = e.any_data
    if e.type.startswith("object:property-change:accessible-value"):
        data = value_of(e.source)
    events.append((e.type, e.source.name if e.source else "", e.detail1, data))


for kind in ("object:announcement", "object:property-change:accessible-value", "object:state-changed:enabled",
             "object:state-changed:focused", "object:text-changed:insert", "window:create", "focus:"):
    pyatspi.Registry.registerEventListener(on_event, kind)

app = find(application, 20, "the application \"%s\" is on the bus" % APP)
frame = find(lambda: frame_named(APP), 10, "the application has a frame \"%s\"" % APP) if app else None
if not frame:
    sys.exit(1)

# The pedal is found in boot mode: the device line names it, the button is enabled.
find(lambda: any(l.name.startswith("Device: Halden55") for l in by_role(frame, "label")), 20, "the device line names the pedal")
update = (by_role(frame, "push button", "update") or [None])[0]
find(lambda: "enabled" in states(update), 10, "the update button is enabled")

print("## The window before the update")
table(frame)
labels = [l.name for l in by_role(frame, "label")]
print("labels:", labels)
check(any(l.startswith("This software updater will update your") for l in labels), "the introduction is read")
check("Update progress:" in labels, "the progress caption is read")
for name in ("Help", "update"):
    buttons = by_role(frame, "push button", name)
    check(len(buttons) == 1 and actions_of(buttons[0]) == ["press"], "the \"%s\" button has a press action" % name)
bar = (by_role(frame, "progress bar", "Update progress") or [None])[0]
check(bar is not None and value_of(bar) == 0.0, "the progress bar reads 0 before the update")

# Help: a second frame with its text readable.
help_button = by_role(frame, "push button", "Help")[0]
help_button.queryAction().doAction(0)
help_frame = find(lambda: frame_named("Firmware Update Help"), 10, "\"Help\" opens the frame \"Firmware Update Help\"")
if help_frame:
    print("## The help window")
    table(help_frame)
    texts = [o for o in descendants(help_frame) if o.name == "Help text"]
    check(len(texts) == 1 and len(text_of(texts[0]) or "") > 100, "the help text is readable text")
    if texts:
        print("help text begins:", repr((text_of(texts[0]) or "")[:80]))

# Focus follows the keyboard: the update button takes it, and says so.
update.queryComponent().grabFocus()
find(lambda: "focused" in states(update), 5, "the update button takes the focus")
find(lambda: any(t.startswith("focus") and n == "update" for t, n, _, _ in events), 5, "the focus event names the update button")

# The update, started through the button's action as a screen reader does.
check(update.queryAction().doAction(0), "the update button's press action is done")
find(lambda: "enabled" not in states(update), 10, "the update starts: the update button is disabled")
midway = find(lambda: (lambda v: v if v and 0 < v < 100 else None)(value_of(bar)), 60, "the progress bar reads a value between 0 and 100 during the update")
print("progress read during the update: %s" % midway)
find(lambda: any("Firmware upgrade successful" in a for a in announcements), 120, "the announcement \"Firmware upgrade successful\" is received")
check(value_of(bar) == 100.0, "the progress bar reads 100 at the end")

print("## The window after the update")
table(frame)
values = [a for t, n, _, a in events if t == "object:property-change:accessible-value"]
print("value events:", ["%g" % v for v in values])
check(0 < len(values) <= 11, "the progress is told at most once a tenth (%d times)" % len(values))
print("announcements:", announcements)
sys.exit(1 if failures else 0)
