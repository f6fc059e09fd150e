import pytest

import pytarvex


@pytest.fixture(scope="session")
def device():
    """One device for the whole run: lavapipe compiles every pipeline anew for each device."""
    return pytarvex.Device()
