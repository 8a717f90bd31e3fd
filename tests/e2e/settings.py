"""The settings of the test build that the scenarios run against, from the
environment that the ctest command passes:

  ZELQA_PROGRAM      the built program (empty while it is not built)
  ZELQA_BUILD_DIR    the build folder (artifacts, test keys)
  ZELQA_SOURCE_DIR   the source folder
  ZELQA_TEST_KEYS    the folder of the test certificate authority and server key
  ZELQA_PORTAL_HOST, ZELQA_MAKER_SITE_HOST, ZELQA_SIGN_IN_CALLBACK_HOST,
  ZELQA_RELEASE_HOST and ZELQA_H5_PORT
                     the settings compiled into the test build

and where the scenarios leave their artifacts (<build>/e2e-artifacts)."""

import os

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("ZELQA_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))
BUILD_DIR = os.environ.get("ZELQA_BUILD_DIR") or os.path.join(SOURCE_DIR, "build", "test")
PROGRAM = os.environ.get("ZELQA_PROGRAM", "")
TEST_KEYS = os.environ.get("ZELQA_TEST_KEYS") or os.path.join(BUILD_DIR, "test-keys")
PORTAL_HOST = os.environ.get("ZELQA_PORTAL_HOST", "127.0.0.1:18443")
MAKER_SITE_HOST = os.environ.get("ZELQA_MAKER_SITE_HOST", "localhost:18444")
SIGN_IN_CALLBACK_HOST = os.environ.get("ZELQA_SIGN_IN_CALLBACK_HOST", "localhost")
H5_PORT = int(os.environ.get("ZELQA_H5_PORT", "18445"))
RELEASE_HOST = os.environ.get("ZELQA_RELEASE_HOST", "localhost:18446")
ARTIFACTS = os.path.join(BUILD_DIR, "e2e-artifacts")
PORTAL_SERVER = os.path.join(SOURCE_DIR, "tests", "fixtures", "portal_server.py")

PORTAL_ORIGIN = "https://" + PORTAL_HOST
MAKER_ORIGIN = "https://" + MAKER_SITE_HOST
H5_ORIGIN = "https://%s:%d" % (SIGN_IN_CALLBACK_HOST, H5_PORT)
START_PAGE = PORTAL_ORIGIN + "/pc.php"


def _port_of(host):
    return int(host.rsplit(":", 1)[1])


FIXTURE_PORTS = {
    "portal": _port_of(PORTAL_HOST),
    "maker": _port_of(MAKER_SITE_HOST),
    "h5": H5_PORT,
    "release": _port_of(RELEASE_HOST),
}


def artifact_path(name):
    """<build>/e2e-artifacts/<name>, the folder made when missing."""
    os.makedirs(ARTIFACTS, exist_ok=True)
    return os.path.join(ARTIFACTS, name)
