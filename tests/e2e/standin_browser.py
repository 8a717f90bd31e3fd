#!/usr/bin/python3
"""A minimal WebKitGTK window for the harness self-test, standing in for the
program: it opens one 1250 × 820 centred window titled TITLE on URL, trusts
the fixture servers' certificate for localhost and 127.0.0.1, ends with exit
code 0 on SIGTERM and with 101 when there is no display.

    standin_browser.py TITLE URL SERVER_CERT_PEM
"""

import signal
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gio, GLib, Gtk, WebKit2  # noqa: E402


def main():
    title, url, cert_path = sys.argv[1:4]
    ok, _ = Gtk.init_check(sys.argv)
    if not ok:
        sys.stderr.write("standin: cannot open the display\n")
        sys.exit(101)
    context = WebKit2.WebContext.get_default()
    cert = Gio.TlsCertificate.new_from_file(cert_path)
    for host in ("localhost", "127.0.0.1"):
        context.allow_tls_certificate_for_host(cert, host)
    window = Gtk.Window(title=title)
    window.set_default_size(1250, 820)
    window.set_position(Gtk.WindowPosition.CENTER)
    view = WebKit2.WebView.new_with_context(context)
    window.add(view)
    window.connect("destroy", lambda *_: Gtk.main_quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda *_: (Gtk.main_quit(), False)[1])
    view.load_uri(url)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
