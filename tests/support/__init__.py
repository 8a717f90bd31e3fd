"""What the tests that run real windows share: waiting for a condition
(`wait`), starting and ending helper processes (`processes`) and a desktop of
their own under Xvfb (`desktop`). The backend probes' tests (tests/backend)
and the end-to-end harness (tests/e2e) both use it; they import it with the
tests folder on the path: `from support.desktop import Desktop`."""
