"""Waiting for a condition: poll with an upper bound, never a fixed sleep."""

import time


class WaitTimeout(AssertionError):
    """A condition that did not come true in time: an AssertionError, so the
    test fails rather than errs."""


def wait_for(condition, timeout=30.0, interval=0.05, what=None):
    """Calls `condition` until it gives a true value, and returns that value.

    `timeout` is an upper bound for a loaded machine. Raises WaitTimeout
    naming `what` and the last value seen."""
    deadline = time.monotonic() + timeout
    while True:
        last = condition()
        if last:
            return last
        if time.monotonic() >= deadline:
            raise WaitTimeout("timed out after %.1f s waiting for %s (last: %r)"
                              % (timeout, what or getattr(condition, "__name__", "a condition"), last))
        time.sleep(interval)
