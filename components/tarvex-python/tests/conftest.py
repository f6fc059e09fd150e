import pytest

import helpers
import pytarvex


def pytest_configure(config):
    helpers.requested_draws()  # a malformed OMNAR_TEST_DRAWS stops the run before any test


def pytest_terminal_summary(terminalreporter):
    # After the tests, where pytest no longer captures output: the margin lines on standard output.
    for line in helpers.MARGIN_LINES:
        terminalreporter.write_line(line)


@pytest.fixture(scope="session")
def device():
    """One device for the whole run: lavapipe compiles every pipeline anew for each device."""
    return pytarvex.Device()
