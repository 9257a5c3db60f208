"""An error page shown because the network was gone comes back by itself once the system reports
the network again, without a click; a service that answers with an error is not asked again.

The network is taken away as a user loses it: the namespace's default route is removed, which
GLib's monitor in the app sees over netlink (and the stand-in is stopped, so that the load fails
rather than reaching it over the loopback's own route). The error page is local and cannot report;
it is seen by its blue button.
"""

from __future__ import annotations

import os
import subprocess

import pytest

from harness import expect
from harness.service import Answer, StandInService
from harness.wait import stays, wait_until
from test_app_recovery import _drawn_with_a_button

PAGE_PATH = expect.SERVICE_PAGE_PATH
# The first step of the app's back-off is 5 s after the error page: watched past it.
FIRST_STEP_WATCH = 9.0
# Past the back-off's first two steps (5 s, then 10 s more).
TWO_STEPS_WATCH = 20.0


def _default_route(present: bool) -> None:
    subprocess.run(["ip", "route", "replace" if present else "del", "default", "dev", "lo"], check=True,
                   capture_output=True, timeout=10)


@pytest.fixture
def network():
    """Takes the namespace's network away on request; it is back after the test in any case."""
    class Network:
        def drop(self) -> None:
            _default_route(False)

        def restore(self) -> None:
            _default_route(True)

    yield Network()
    _default_route(True)


@pytest.fixture
def services(service):
    """The stand-in, and any that replace it in the test, all stopped at the end."""
    started = [service]
    yield started
    for server in started[1:]:
        server.stop()


def _start_again(services) -> StandInService:
    services[-1].stop()
    replacement = StandInService(os.environ["ZOQ_E2E_CERT"], os.environ["ZOQ_E2E_KEY"]).start()
    services.append(replacement)
    return replacement


def _offline_error_page(app, services, network, name: str) -> int:
    services[-1].stop()
    network.drop()
    app.start(expect.SERVICE_PAGE_LINK)
    wid = app.window(expect.WINDOW_TIMEOUT)
    _drawn_with_a_button(app, wid, name)
    return wid


def test_the_error_page_loads_its_page_by_itself_when_the_network_returns(app, session, services, network):
    wid = _offline_error_page(app, services, network, "network-gone")
    service = _start_again(services)
    top = expect.is_top_load(PAGE_PATH)
    # The service answers again, but the system still reports no network: nothing is tried.
    stays(lambda: not service.requests(lambda r: r.path == PAGE_PATH), FIRST_STEP_WATCH,
          "no retry while the system reports no network")
    network.restore()
    wait_until(lambda: service.reports(top), expect.PAGE_TIMEOUT, "the page loaded again without a click",
               describe=lambda: f"requests: {[r.path for r in service.requests()]}")
    app.screenshot("network-back", wid)
    assert len(service.reports(top)) == 1
    stays(lambda: len(service.requests(lambda r: r.path == PAGE_PATH)) == 1, expect.QUIET_PERIOD,
          "one load of the page")


def test_a_service_answering_with_an_error_is_not_asked_again(app, session, services, network):
    _offline_error_page(app, services, network, "network-gone-500")
    service = _start_again(services)
    service.set_answer(PAGE_PATH, Answer(status=500))
    network.restore()
    asked = lambda: service.requests(lambda r: r.path == PAGE_PATH)  # noqa: E731
    wait_until(lambda: asked(), expect.PAGE_TIMEOUT, "the retry once the network is back")
    stays(lambda: len(asked()) == 1, TWO_STEPS_WATCH, "no further request to a service that answered 500")
