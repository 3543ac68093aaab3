#!/usr/bin/env bash
# make run: starts the chat service and, when a display is available, the desktop program
# pointed at it. Ctrl+C stops both.
set -euo pipefail
cd "$(dirname "$0")/.."
port="${VORTELL_PORT:-8787}"
program="${1:-build/shell/vortell-chat}"

VORTELL_PORT="$port" node server/src/main.js &
service=$!
trap 'kill "$service" 2>/dev/null || true; [ -n "${desktop:-}" ] && kill "$desktop" 2>/dev/null || true' EXIT INT TERM

# Wait until the service answers before opening a window on it.
for _ in $(seq 1 100); do
  curl -fsS -o /dev/null "http://127.0.0.1:$port/api/tunnel-url" 2>/dev/null && break
  kill -0 "$service" 2>/dev/null || exit 1
  sleep 0.1
done

echo
echo "Vortell Chat is running: open http://localhost:$port/ in a browser (Ctrl+C stops it)."
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$program" ]; then
  echo "Opening the desktop program ($program)."
  "$program" &
  desktop=$!
else
  echo "Desktop program: $program (needs a display)."
fi
wait "$service"
