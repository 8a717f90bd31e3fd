#!/usr/bin/env python3
"""The Linux backend's global keys through keys_probe under Xvfb: the
combinations reach the handler while another program has the focus (with
Caps Lock and Num Lock on, held keys once), the grabs take every key of a
symbol and follow the keyboard map, and a registration fails whole when
another program holds a combination."""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from backend.cases import DesktopProbeTest, main  # noqa: E402
from backend.probes import LineProbe, probe_path  # noqa: E402
from support.wait import WaitTimeout, wait_for  # noqa: E402


class GlobalKeysTest(DesktopProbeTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            # Another program's window with the keyboard focus.
            cls.desktop.spawn(["xmessage", "-name", "otherprog", "-geometry", "300x100+100+100", "another program"])
            window = wait_for(lambda: cls.desktop.search(classname="otherprog"), what="the other window")[0]
            cls.desktop.tool("xdotool", "windowactivate", "--sync", str(window))
            cls.other_window = window
        except BaseException:
            super().tearDownClass()
            raise

    def keys(self, *combos):
        probe = LineProbe([probe_path("keys_probe")] + list(combos), env=self.probe_env())
        self.addCleanup(probe.stop)
        return probe

    def test_combinations_reach_the_handler_while_another_program_has_the_focus(self):
        probe = self.keys("F11", "Escape", "alt+Right")
        probe.wait_exact("registered")
        for key, combo_id in [("F11", 170), ("Escape", 114), ("alt+Right", 65617)]:
            start = len(probe.snapshot())
            self.desktop.key(key)
            pressed = probe.wait_exact("Pressed %d" % combo_id, start)
            released = probe.wait_exact("Released %d" % combo_id, start)
            self.assertLess(pressed, released)
            self.assertEqual(int(self.desktop.tool("xdotool", "getactivewindow")), self.other_window)

        # With Caps Lock and Num Lock on, the combinations still fire.
        self.desktop.key("Caps_Lock", "Num_Lock")
        self.addCleanup(self.desktop.key, "Caps_Lock", "Num_Lock")
        start = len(probe.snapshot())
        self.desktop.key("alt+Right")
        probe.wait_exact("Released 65617", start)

        # Held for a while (the server repeats the key): one press, one release.
        start = len(probe.snapshot())
        self.desktop.tool("xdotool", "keydown", "F11")
        probe.wait_exact("Pressed 170", start)
        time.sleep(1.0)  # longer than the auto-repeat delay: repeats would arrive now
        self.desktop.tool("xdotool", "keyup", "F11")
        probe.wait_exact("Released 170", start)
        self.assertEqual(probe.snapshot()[start:], ["Pressed 170", "Released 170"])

        # Keys that are not registered do not reach the handler.
        start = len(probe.snapshot())
        self.desktop.key("shift+F11", "alt+Left", "F10")
        self.desktop.key("Escape")
        probe.wait_exact("Released 114", start)
        self.assertEqual(probe.snapshot()[start:], ["Pressed 114", "Released 114"])

    def test_grabs_take_every_key_of_the_symbol_and_follow_the_keyboard_map(self):
        # Keycode 95 is F11 and 96 is F12 in this map; 97 is free.
        def xmodmap(*changes):
            self.desktop.tool("xmodmap", *[arg for change in changes for arg in ("-e", change)])
        self.addCleanup(xmodmap, "keycode 95 = F11", "keycode 96 = F12", "keycode 97 =")
        xmodmap("keycode 97 = F11")

        def fires(keycode, expected=True):
            """Whether the key reaches the handler (pressed again until the
            grabs have followed a map change)."""
            def pressed():
                start = len(probe.snapshot())
                self.desktop.press_keycode(keycode)
                try:
                    probe.wait_exact("Released 170", start, timeout=0.5)
                    return True
                except WaitTimeout:
                    return False
            if expected:
                wait_for(pressed, what="key %d to reach the handler" % keycode)
            else:
                self.assertFalse(pressed(), "key %d reached the handler" % keycode)

        # Both keys of F11 are grabbed.
        probe = self.keys("F11")
        probe.wait_exact("registered")
        fires(95)
        fires(97)

        # F11 moves from key 95 to key 96: the grabs follow; key 95 (F12 now) is let go.
        xmodmap("keycode 95 = F12", "keycode 96 = F11")
        fires(96)
        fires(97)
        fires(95, expected=False)

    def test_registration_fails_whole_when_another_program_holds_a_combination(self):
        holder = self.keys("F11")
        holder.wait_exact("registered")

        # The failing program stays connected, so that what it grabbed before
        # the failure is not released by the X server on its exit.
        failing = self.keys("--stay", "Escape", "F11")
        failing.wait_exact("error: F11 is held by another program")

        # Escape, grabbed before F11 failed, was released again.
        escape = self.keys("Escape")
        escape.wait_exact("registered")
        self.assertIsNone(failing.proc.poll())

        unsupported = self.keys("99")
        self.assertEqual(unsupported.finish(), 3)
        self.assertEqual(unsupported.snapshot(), ["error: the key of key 99 is not supported"])

        # The holder still has its combination.
        start = len(holder.snapshot())
        self.desktop.key("F11")
        holder.wait_exact("Released 170", start)


if __name__ == "__main__":
    main()
