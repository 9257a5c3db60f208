"""What the program's own widgets say, read through the accessibility bus (AT-SPI), which GTK
joins in every test session (the session bus starts `org.a11y.Bus` when the program asks).

Run as `python3 -m harness.a11y APP_NAME` in the session's environment: prints a JSON list of
[role, name or text, showing] for the labels, text fields and buttons of that application's
windows. Web content is not walked (the engine's pages are read by their own reports)."""

from __future__ import annotations

import json
import subprocess
import sys
from pathlib import Path

SKIPPED_ROLES = {"document web", "document frame", "embedded component", "internal frame"}
WANTED_ROLES = {"label", "text", "entry", "push button", "password text"}


def _text_of(node) -> str:
    try:
        text = node.get_text_iface()
        if text is not None:
            return text.get_text(0, text.get_character_count())
    except Exception:  # noqa: BLE001 - a widget going away while read
        pass
    return ""


def _walk(node, out: list, depth: int = 0) -> None:
    from gi.repository import Atspi
    if node is None or depth > 40:
        return
    role = node.get_role_name()
    if role in SKIPPED_ROLES:
        return
    if role in WANTED_ROLES:
        showing = node.get_state_set().contains(Atspi.StateType.SHOWING)
        out.append([role, node.get_name() or _text_of(node), showing])
    for index in range(node.get_child_count()):
        _walk(node.get_child_at_index(index), out, depth + 1)


def main(app_name: str) -> None:
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    desktop = Atspi.get_desktop(0)
    out: list = []
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        if application is not None and application.get_name() == app_name:
            _walk(application, out)
    print(json.dumps(out))


def widgets(env: dict[str, str], app_name: str = "zoq-meet", timeout: float = 20.0) -> list[list]:
    """[role, name or text, showing] of the application's widgets, read in a process of its own."""
    result = subprocess.run([sys.executable, "-m", "harness.a11y", app_name], env=env, capture_output=True,
                            text=True, timeout=timeout, cwd=str(Path(__file__).resolve().parent.parent))
    if result.returncode != 0:
        raise AssertionError(f"reading the accessibility tree failed: {result.stderr.strip()}")
    return json.loads(result.stdout)


if __name__ == "__main__":
    main(sys.argv[1])
