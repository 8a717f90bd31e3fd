#!/usr/bin/env python3
"""The Linux backend's single-instance service through si_probe (no display
needed): the hand-over of a second launch, stale locks and sockets of a killed
instance, bad messages and idle connections, a running instance that does
not answer or ends before it answers, arguments over the message's size, and
(as root) other users and folders that are not the user's own."""

import fcntl
import json
import os
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from backend.cases import main  # noqa: E402
from backend.probes import TIMEOUT, LineProbe, probe_path  # noqa: E402
from support.wait import wait_for  # noqa: E402


SI_FRAME = struct.Struct("<II")
# Another local user: a user id of this run's own (no account is needed), so
# that nothing it makes meets what a parallel run makes.
OTHER_UID = 100000 + os.getpid() % 100000
AS_OTHER = ["setpriv", "--reuid=%d" % OTHER_UID, "--regid=%d" % OTHER_UID, "--clear-groups"]
NEEDS_ROOT = unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv")


def recv_or_reset(sock):
    """One byte, or b"" when the peer closed (a reset counts as closed)."""
    try:
        return sock.recv(1)
    except ConnectionResetError:
        return b""


class SingleInstanceTest(unittest.TestCase):
    def setUp(self):
        self.runtime_dir = tempfile.mkdtemp(prefix="si-test-")
        os.chmod(self.runtime_dir, 0o700)
        self.addCleanup(shutil.rmtree, self.runtime_dir, True)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime_dir)
        self.identifier = "com.Zelqa.test%d" % os.getpid()
        self.socket_path = os.path.join(self.runtime_dir, self.identifier + "-siw")

    def launch(self, *args, slow_ms=0, cwd=None, env=None, prefix=()):
        argv = [probe_path("si_probe"), self.identifier]
        if slow_ms:
            argv += ["--slow", str(slow_ms)]
        probe = LineProbe(argv + list(args), env=env or self.env, cwd=cwd, prefix=prefix)
        self.addCleanup(probe.stop)
        return probe

    def first(self, **kwargs):
        probe = self.launch(**kwargs)
        probe.wait_exact("first")
        return probe

    def hand_overs(self, probe):
        return [json.loads(l) for l in probe.snapshot() if l.startswith("{")]

    def test_second_launch_hands_over_after_the_callback_and_exits_zero(self):
        first = self.first(slow_ms=300)
        workdir = tempfile.mkdtemp(prefix="工作-", dir=self.runtime_dir)

        started = time.monotonic()
        second = self.launch("a|b", "游戏", cwd=workdir)
        self.assertEqual(second.finish(), 0)
        elapsed = time.monotonic() - started
        self.assertEqual(second.snapshot(), ["cleanup"])
        self.assertGreaterEqual(elapsed, 0.3, "the second launch ended before the callback returned")
        first.wait_line(lambda l: l.startswith("{"))
        # An argument holding "|" arrives cut in two, as the message form has it.
        self.assertEqual(self.hand_overs(first),
                         [{"args": [probe_path("si_probe"), self.identifier, "a", "b", "游戏"], "cwd": workdir}])

        # A working directory that no longer exists is handed over empty.
        gone = tempfile.mkdtemp(dir=self.runtime_dir)
        third = self.launch(cwd=gone, prefix=["sh", "-c", 'rmdir "$PWD" && exec "$@"', "sh"])
        self.assertEqual(third.finish(), 0)
        wait_for(lambda: len(self.hand_overs(first)) == 2, what="the second hand-over")
        self.assertEqual(self.hand_overs(first)[1], {"args": [probe_path("si_probe"), self.identifier], "cwd": ""})

    def test_stale_lock_and_socket_of_a_killed_instance_do_not_block(self):
        killed = self.first()
        killed.proc.send_signal(signal.SIGKILL)
        killed.proc.wait()
        self.assertTrue(os.path.exists(self.socket_path))

        first = self.first()
        second = self.launch("x")
        self.assertEqual(second.finish(), 0)
        first.wait_line(lambda l: l.startswith("{"))
        self.assertEqual(self.hand_overs(first)[0]["args"][-1], "x")

    def test_lock_held_while_nothing_listens_runs_as_ordinary_instance(self):
        with open(os.path.join(self.runtime_dir, self.identifier + "-sim"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            ordinary = self.launch()
            ordinary.wait_exact("ordinary")
            self.assertIsNone(ordinary.proc.poll())
            self.assertFalse(os.path.exists(self.socket_path))

    def connect(self):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.settimeout(TIMEOUT)
        sock.connect(self.socket_path)
        return sock

    def assert_dropped(self, payload, data_id=0x606, announced=None):
        with self.connect() as sock:
            length = len(payload) if announced is None else announced
            sock.sendall(SI_FRAME.pack(data_id, length) + payload)
            self.assertEqual(recv_or_reset(sock), b"", "the running instance acknowledged a bad message")

    def test_bad_messages_are_dropped_without_disturbing_the_running_instance(self):
        first = self.first()
        good = "/w|prog|arg".encode() + b"\0"
        slow = self.connect()  # a sender that stops half-way
        slow.sendall(SI_FRAME.pack(0x606, len(good)) + good[:5])
        self.addCleanup(slow.close)

        self.assert_dropped(good, data_id=0x607)
        self.assert_dropped(good[:-1])                                   # missing NUL
        self.assert_dropped(b"/w|\xc0\xaf\0")                             # not UTF-8
        self.assert_dropped(b"", announced=(1 << 20) + 1)                 # oversized
        with self.connect() as sock:                                      # closed half-way
            sock.sendall(b"\x06\x06")

        second = self.launch("still-works")
        self.assertEqual(second.finish(), 0)
        first.wait_line(lambda l: l.startswith("{"))
        self.assertEqual([h["args"][-1] for h in self.hand_overs(first)], ["still-works"])

        # The stalled sender is dropped after its time-out.
        slow.settimeout(TIMEOUT)
        self.assertEqual(recv_or_reset(slow), b"")
        self.assertIsNone(first.proc.poll())
        self.assertEqual(len(self.hand_overs(first)), 1)

    def test_idle_connections_do_not_keep_a_launch_out(self):
        first = self.first()
        # A process of the same user that connects again and again and never
        # sends anything.
        for _ in range(100):
            idle = self.connect()
            self.addCleanup(idle.close)
        second = self.launch("through")
        self.assertEqual(second.finish(), 0)
        first.wait_line(lambda l: l.startswith("{"))
        self.assertEqual([h["args"][-1] for h in self.hand_overs(first)], ["through"])

    def test_a_launch_stops_waiting_for_an_instance_that_does_not_answer(self):
        # An instance whose loop is stuck: it holds the lock and its socket
        # takes connections, but nothing reads them.
        lock = open(os.path.join(self.runtime_dir, self.identifier + "-sim"), "w")
        self.addCleanup(lock.close)
        fcntl.flock(lock, fcntl.LOCK_EX)
        stuck = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(stuck.close)
        stuck.bind(self.socket_path)
        stuck.listen(8)

        late = self.launch("--answer-timeout", "1500")
        self.assertEqual(late.finish(), 101)
        self.assertEqual(late.snapshot(), ["error: the running instance did not answer the hand-over within 1500 ms"])
        # It had sent its hand-over.
        conn, _ = stuck.accept()
        with conn:
            conn.settimeout(TIMEOUT)
            data_id, length = SI_FRAME.unpack(conn.recv(SI_FRAME.size, socket.MSG_WAITALL))
            self.assertEqual(data_id, 0x606)

    def test_an_instance_that_ends_before_answering_leaves_its_place_to_the_launch(self):
        dying = self.launch("--die-on-hand-over")
        dying.wait_exact("first")
        late = self.launch("late")
        late.wait_exact("first")
        self.assertEqual(dying.finish(), 3)
        self.assertIsNone(late.proc.poll())

        # The launch that took the place takes the next hand-over.
        third = self.launch("third")
        self.assertEqual(third.finish(), 0)
        late.wait_line(lambda l: l.startswith("{"))
        self.assertEqual([h["args"][-1] for h in self.hand_overs(late)], ["third"])

    def test_arguments_too_long_for_the_message_are_cut(self):
        first = self.first()
        # 1.2 MB of arguments, over the message's 1 MiB.
        long_args = ["%d" % i + "x" * 120000 for i in range(10)]
        second = self.launch(*long_args, cwd=self.runtime_dir)
        self.assertEqual(second.finish(), 0)
        first.wait_line(lambda l: l.startswith("{"))
        [handed] = self.hand_overs(first)
        args = handed["args"]
        self.assertEqual(args[:2], [probe_path("si_probe"), self.identifier])
        kept = len(args) - 2
        self.assertEqual(args[2:-1], long_args[:kept - 1], "whole arguments before the cut")
        self.assertTrue(long_args[kept - 1].startswith(args[-1]) and len(args[-1]) < len(long_args[kept - 1]),
                        "the argument at the limit is shortened")
        # Working directory, "|" and argument each, then the final NUL: the limit.
        self.assertEqual(len(self.runtime_dir) + sum(1 + len(a) for a in args) + 1, 1 << 20)

    def probe_for_other_user(self):
        """A copy of the probe that another user can run wherever this build
        lives."""
        folder = tempfile.mkdtemp(prefix="si-other-")
        self.addCleanup(shutil.rmtree, folder, True)
        os.chmod(folder, 0o755)
        copy = os.path.join(folder, "si_probe")
        shutil.copy(probe_path("si_probe"), copy)
        return copy

    def other_user_home(self):
        home = tempfile.mkdtemp(prefix="si-other-home-")
        self.addCleanup(shutil.rmtree, home, True)
        os.chown(home, OTHER_UID, OTHER_UID)
        return home

    def as_other_user(self, *args, env):
        probe = LineProbe(AS_OTHER + [self.probe_for_other_user(), self.identifier] + list(args), env=env, cwd="/")
        self.addCleanup(probe.stop)
        return probe

    def env_without_runtime_dir(self, home):
        env = dict(self.env, HOME=home)
        env.pop("XDG_RUNTIME_DIR")
        env.pop("XDG_CACHE_HOME", None)
        return env

    @NEEDS_ROOT
    def test_another_user_cannot_hand_over(self):
        first = self.first()

        # A launch by another user does not reach this user's instance, even
        # when pointed at its folder: it refuses the folder and runs on its own.
        other = self.as_other_user("from-other", env=dict(self.env, HOME=self.other_user_home()))
        other.wait_exact("first")
        self.assertEqual(self.hand_overs(first), [])

        # Even with the right to pass every file permission, the connection of
        # another user is closed unheard.
        message = "/|prog|intruder".encode() + b"\0"
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        sender = subprocess.run(
            AS_OTHER + ["--inh-caps=+dac_override", "--ambient-caps=+dac_override", python, "-c",
                        "import socket,struct,sys\n"
                        "s=socket.socket(socket.AF_UNIX); s.settimeout(10); s.connect(sys.argv[1])\n"
                        "try:\n"
                        "  s.sendall(struct.pack('<II',0x606,len(sys.argv[2])+1)+sys.argv[2].encode()+b'\\0')\n"
                        "  print('ack' if s.recv(1) else 'closed')\n"
                        "except (BrokenPipeError, ConnectionResetError): print('closed')",
                        self.socket_path, message[:-1].decode()],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
        self.assertEqual(sender.stdout.decode().strip(), "closed")
        second = self.launch("same-user")
        self.assertEqual(second.finish(), 0)
        first.wait_line(lambda l: l.startswith("{"))
        self.assertEqual([h["args"][-1] for h in self.hand_overs(first)], ["same-user"])

    @NEEDS_ROOT
    def test_a_name_taken_first_in_a_shared_folder_does_not_stop_a_start(self):
        # Without a usable XDG_RUNTIME_DIR, a fixed name in /tmp would be
        # the obvious place; another user made it first.
        squatted = "/tmp/webshell-%d" % OTHER_UID
        shutil.rmtree(squatted, True)
        os.mkdir(squatted, 0o700)
        self.addCleanup(shutil.rmtree, squatted, True)

        home = self.other_user_home()
        env = self.env_without_runtime_dir(home)
        first = self.as_other_user(env=env)
        first.wait_exact("first")
        # The user's own folder, in its cache folder, closed to others.
        folder = os.path.join(home, ".cache", "webshell-runtime")
        st = os.lstat(folder)
        self.assertEqual((stat.S_ISDIR(st.st_mode), st.st_uid, st.st_mode & 0o777), (True, OTHER_UID, 0o700))
        self.assertEqual(os.stat(os.path.join(folder, self.identifier + "-sim")).st_uid, OTHER_UID)

        second = self.as_other_user("again", env=env)
        self.assertEqual(second.finish(), 0)
        first.wait_line(lambda l: l.startswith("{"))
        self.assertEqual([h["args"][-1] for h in self.hand_overs(first)], ["again"])

    @NEEDS_ROOT
    def test_a_folder_that_is_not_the_users_own_is_refused(self):
        def link_to_own_folder(cache):
            target = os.path.join(cache, "elsewhere")
            os.mkdir(target, 0o700)
            os.chown(target, OTHER_UID, OTHER_UID)
            os.symlink(target, os.path.join(cache, "webshell-runtime"))
            os.lchown(os.path.join(cache, "webshell-runtime"), OTHER_UID, OTHER_UID)
            return os.path.join(cache, "webshell-runtime")

        def made_by_another_user(cache):
            os.mkdir(os.path.join(cache, "webshell-runtime"), 0o700)  # by root
            return os.path.join(cache, "webshell-runtime")

        def cache_open_to_others(cache):
            os.chmod(cache, 0o777)
            return cache

        for what, prepare in [("a link", link_to_own_folder), ("made by another user", made_by_another_user),
                              ("cache folder open to others", cache_open_to_others)]:
            with self.subTest(what):
                home = self.other_user_home()
                cache = os.path.join(home, ".cache")
                os.mkdir(cache, 0o700)
                os.chown(cache, OTHER_UID, OTHER_UID)
                refused = prepare(cache)
                probe = self.as_other_user(env=self.env_without_runtime_dir(home))
                self.assertEqual(probe.finish(), 101)
                self.assertEqual(probe.snapshot(),
                                 ["error: %s is not a folder of this user closed to others; refusing to use it"
                                  % refused])


if __name__ == "__main__":
    main()
