#!/bin/sh
# Installs every Debian package that the build, the tests and the demo need. Idempotent; run as root.
set -eu
PACKAGES="
  build-essential cmake pkg-config ninja-build git ca-certificates
  clang libclang-rt-14-dev llvm clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev
  curl libcurl4-openssl-dev libicu-dev libsodium-dev nlohmann-json3-dev libbrotli-dev libzip-dev libpng-dev
  libgtest-dev googletest libbenchmark-dev
  python3 python3-pil python3-gi gir1.2-webkit2-4.1 openssl minisign brotli zip
  nodejs
  xvfb openbox trayer xdotool wmctrl x11-utils x11-xserver-utils imagemagick fonts-wqy-microhei
  weston xwayland desktop-file-utils
  procps psmisc dbus-x11 dbus-daemon at-spi2-core gir1.2-atspi-2.0
"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: run as root to install:$missing" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends $missing
fi
