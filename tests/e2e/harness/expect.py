"""What the app under test is expected to show or do, named once for every app test."""

import json

TITLE = "ZOQ Meet"
INNER_SIZE = (940, 620)
MEETING_LINK = "zoqmeet://meeting/987654321"
MEETING_PATH = "/meeting/987-654-321"
MEETING_QUERY = "client=desktop&join=1"
MEETING_URL = f"https://meet.zoq.uz{MEETING_PATH}?{MEETING_QUERY}"
CONNECT_URL = "https://meet.zoq.uz/desktop/connect"
ZOQ_DESKTOP = {"isDesktop": True, "isZoqShell": True}
FATAL_PREFIX = "ZOQ Meet ishga tushmadi: "

# Bounds, generous for a loaded 2-core machine (seen here: a window taking over 10 s to appear
# while other builds ran).
WINDOW_TIMEOUT = 30.0
SECOND_START_LIMIT = 3.0
PAGE_TIMEOUT = 30.0
EXIT_TIMEOUT = 20.0
QUIET_PERIOD = 2.0  # how long "nothing happens" is watched


def is_top_load(path: str):
    def match(report: dict) -> bool:
        return report.get("kind") == "load" and report.get("label") == "top" and \
            report.get("reportHost") == "meet.zoq.uz" and report.get("href", "").startswith(f"https://meet.zoq.uz{path}")
    match.__name__ = f"top page {path} loaded"
    return match


def zoq_desktop_of(report: dict):
    return json.loads(report["zoq"]) if report.get("zoq") not in (None, "undefined") else None

# The launcher page and what its three requests lead to.
DASHBOARD_URL = "https://meet.zoq.uz/dashboard"
STATUS_COLOUR = "#a62823"  # the launcher's status line, where refusals are shown
QUIET_COLOUR = "#56657e"  # the launcher's lead line, and its status line when nothing failed
DONE_COLOUR = "#146c3c"  # the launcher's status line saying what just happened (a meeting in the browser)

# This machine's engine (Debian's WebKitGTK) is built without WebRTC, so every meeting goes to the
# system browser, in the launcher's browser-meeting form.
BROWSER_MEETING_URL = f"https://meet.zoq.uz{MEETING_PATH}?join=1"
# A link that takes the window to a page of the service (the connect page).
SERVICE_PAGE_LINK = "zoqmeet://signin"
SERVICE_PAGE_PATH = "/desktop/connect"

