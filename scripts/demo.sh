#!/bin/sh
# Shows the client against the bundled fixture portal: installs what it
# needs, builds a test build in build/demo (the portal, the maker's sites and
# the release server on 127.0.0.1, a test certificate), starts the fixture
# servers and the client, and stops the servers when the client ends.
# Without a DISPLAY it starts a virtual screen (Xvfb + openbox + trayer) and
# says how to look at it. On a fresh Debian 12 machine, run as root.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build/demo"

./scripts/install-deps.sh

echo "== building the demo client in build/demo"
cmake -S . -B "$build" -G Ninja -DZELQA_TEST_BUILD=ON -DZELQA_BENCH=OFF >/dev/null
cmake --build "$build" --target zelqa -j "$(nproc)"
program="$build/src/zelqa"

work=$(mktemp -d /tmp/zelqa-demo.XXXXXX)
pids=""
cleanup() {
  # Only what this script started, last started first.
  for pid in $pids; do
    kill "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ -z "${DISPLAY:-}" ]; then
  echo "== no DISPLAY: starting a virtual screen (Xvfb 1920x1080, openbox, trayer)"
  # A number no X server holds, its abstract socket included (see tests/support/desktop.py).
  number=$(python3 -c 'import sys; sys.path.insert(0, "tests"); from support.desktop import free_display; print(free_display())')
  Xvfb ":$number" -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  pids="$! $pids"
  i=0
  while [ ! -s "$work/display" ]; do
    i=$((i + 1))
    if [ $i -gt 200 ]; then echo "demo: Xvfb did not start (see $work/xvfb.log)" >&2; exit 1; fi
    sleep 0.1
  done
  DISPLAY=":$(cat "$work/display")"
  export DISPLAY
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  pids="$! $pids"
  trayer --edge top --align right --widthtype request --height 36 --SetDockType true \
    --SetPartialStrut true >"$work/trayer.log" 2>&1 &
  pids="$! $pids"
  # No session bus on the virtual screen: GLib would start one through the
  # X display, and it would outlive the demo.
  DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/zelqa-demo-bus
  NO_AT_BRIDGE=1
  export DBUS_SESSION_BUS_ADDRESS NO_AT_BRIDGE
  # Under Xvfb the web view paints only without WebKit's compositing mode.
  WEBKIT_DISABLE_COMPOSITING_MODE=1
  export WEBKIT_DISABLE_COMPOSITING_MODE
  echo "   virtual screen $DISPLAY; to look at it:"
  echo "     DISPLAY=$DISPLAY import -window root /tmp/zelqa-demo.png   # a screenshot"
  echo "     DISPLAY=$DISPLAY xdotool search --name 游戏盒子                # the client's windows"
fi

echo "== starting the fixture portal (https://127.0.0.1:18443/pc.php and its neighbours)"
mkfifo "$work/ready"
python3 tests/fixtures/portal_server.py --keys "$build/test-keys" --parent-pid $$ --time-limit 0 --wait-ports 120 \
  >"$work/ready" &
pids="$! $pids"
if ! read -r line <"$work/ready" || [ "${line%% *}" != READY ]; then
  echo "demo: the fixture portal did not start (see its messages above)" >&2
  exit 1
fi
echo "   $line"

echo "== starting the client; close it with its tray menu's 退出 (or Ctrl+C here)"
set +e
"$program"
code=$?
set -e
echo "== the client ended with exit code $code"
exit $code
