"""The checks of the roads that clean up after a failure: a check that does not hold raises
RoadFailure, which the road's driver reports once its processes are stopped."""
import time


class RoadFailure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise RoadFailure(what)


def wait_until(pred, what, timeout=120, step=0.05):
    """Polls `pred` until it answers something true; a bound against hanging, not a timing check."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = pred()
        if value:
            return value
        time.sleep(step)
    raise RoadFailure("gave up waiting for " + what)
