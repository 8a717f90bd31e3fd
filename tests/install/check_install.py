#!/usr/bin/env python3
"""The program installed like other desktop programs: `cmake --install` into
a temporary prefix, the desktop entry checked with desktop-file-validate and
read back, the icons where the entry's icon name finds them; and the Debian
package made from the build with cpack.

    check_install.py CMAKE CPACK BUILD_DIR VERSION
"""
import configparser
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

CMAKE = CPACK = BUILD_DIR = VERSION = ""
PRODUCT_NAME = "Zelqa游戏盒子"
# The hicolor folders of the packaging settings' icons, with their sizes.
ICONS = {"32x32": 32, "128x128": 128, "128x128@2": 256}


def run(*argv):
    out = subprocess.run(list(argv), stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    return out.returncode, (out.stdout + out.stderr).decode("utf-8", "replace")


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="zelqa-install-")
        code, out = run(CMAKE, "--install", BUILD_DIR, "--prefix", cls.prefix)
        if code != 0:
            shutil.rmtree(cls.prefix, True)
            raise AssertionError("cmake --install failed: " + out)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, True)

    def entry(self):
        parser = configparser.RawConfigParser(strict=True, interpolation=None)
        parser.optionxform = str  # keys are case-sensitive
        with open(os.path.join(self.prefix, "share", "applications", "zelqa.desktop"), encoding="utf-8") as f:
            parser.read_file(f)
        return parser["Desktop Entry"]

    def test_program_desktop_entry_and_icons(self):
        path = os.path.join(self.prefix, "share", "applications", "zelqa.desktop")
        code, out = run("desktop-file-validate", path)
        self.assertEqual((code, out.strip()), (0, ""), "desktop-file-validate: " + out)

        entry = self.entry()
        self.assertEqual(entry["Type"], "Application")
        self.assertEqual(entry["Name"], PRODUCT_NAME)
        # The command is the installed program, found in PATH.
        program = entry["Exec"].split()[0]
        self.assertTrue(os.access(os.path.join(self.prefix, "bin", program), os.X_OK), program)
        # The toolkit names the windows' class after the program's file name,
        # first letter in capitals: the dock matches them to the entry by it.
        self.assertEqual(entry["StartupWMClass"], program[:1].upper() + program[1:])
        # The icon by its theme name, in every size of the packaging settings.
        icon = entry["Icon"]
        self.assertNotIn("/", icon)
        for folder, side in ICONS.items():
            png = os.path.join(self.prefix, "share", "icons", "hicolor", folder, "apps", icon + ".png")
            self.assertEqual(png_size(png), (side, side), png)

    def test_debian_package(self):
        out_dir = tempfile.mkdtemp(prefix="zelqa-deb-")
        self.addCleanup(shutil.rmtree, out_dir, True)
        code, out = run(CPACK, "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-G", "DEB", "-B", out_dir)
        self.assertEqual(code, 0, out)
        debs = [f for f in os.listdir(out_dir) if f.endswith(".deb")]
        self.assertEqual(len(debs), 1, os.listdir(out_dir))
        deb = os.path.join(out_dir, debs[0])

        code, fields = run("dpkg-deb", "-f", deb, "Package", "Version", "Depends")
        self.assertEqual(code, 0, fields)
        self.assertIn("Package: zelqa\n", fields)
        self.assertIn("Version: %s\n" % VERSION, fields)
        for library in ("libgtk-3-0", "libwebkit2gtk-4.1-0", "libx11-6"):
            self.assertIn(library, fields)

        code, listing = run("dpkg-deb", "-c", deb)
        self.assertEqual(code, 0, listing)
        for path in ["./usr/bin/zelqa", "./usr/share/applications/zelqa.desktop"] + [
                "./usr/share/icons/hicolor/%s/apps/zelqa.png" % folder for folder in ICONS]:
            self.assertIn(" " + path + "\n", listing)


def main():
    global CMAKE, CPACK, BUILD_DIR, VERSION
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    CMAKE, CPACK, BUILD_DIR, VERSION = sys.argv[1:5]
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:], verbosity=2)


if __name__ == "__main__":
    main()
