#!/usr/bin/env bash
# Runs a command with a private X display and session bus, for tests of the desktop windows.
# Uses the caller's display when one is set. The WebKit switches here belong to the test
# harness only: compositing off so Xvfb paints, no accessibility bus.
set -euo pipefail
export WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1
if [ -n "${DISPLAY:-}" ]; then
  exec dbus-run-session -- "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- "$@"
