"""Starting and ending the processes a test runs beside the program under
test (X servers, window managers, fixture servers, tools)."""

import ctypes
import os
import signal
import subprocess

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # Every process a test starts gets SIGTERM when the test process ends,
    # even when ctest kills it on a time-out.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


def start_process(argv, env=None, stdout=None, stderr=None, new_session=False, pass_fds=(),
                  stdin=subprocess.DEVNULL, cwd=None, text=False):
    """Starts `argv`, with no standard input unless `stdin` gives one; it ends
    with the test process. With `new_session`, in a session (and so a process
    group) of its own."""
    return subprocess.Popen(argv, env=env, stdin=stdin, stdout=stdout, stderr=stderr, cwd=cwd, text=text,
                            preexec_fn=_die_with_parent, start_new_session=new_session,
                            pass_fds=pass_fds, close_fds=True)


def stop_process(proc, sig=signal.SIGTERM, timeout=5.0, group=False):
    """Ends a process that start_process started (and its group when asked):
    `sig`, then SIGKILL after `timeout` seconds. Returns its exit code."""
    if proc is None:
        return None
    if proc.poll() is None:
        try:
            if group:
                os.killpg(proc.pid, sig)
            else:
                proc.send_signal(sig)
        except ProcessLookupError:
            pass
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            try:
                if group:
                    os.killpg(proc.pid, signal.SIGKILL)
                else:
                    proc.kill()
            except ProcessLookupError:
                pass
            proc.wait(timeout)
    elif group:
        # The leader has gone; children left in its group go too.
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
    return proc.returncode


def run_tool(argv, env, timeout=10.0, check=True):
    """Runs a command-line tool to its end and returns its standard output;
    with `check`, a non-zero exit raises RuntimeError with its errors."""
    out = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    if check and out.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(argv), out.returncode,
                                                    out.stderr.decode("utf-8", "replace").strip()))
    return out.stdout.decode("utf-8", "replace")
