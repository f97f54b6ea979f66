#!/usr/bin/env bash
# Starts the window on a virtual display with a window manager and saves docs/window.png, then
# docs/progress.png: the progress window of a long run (a log file that inflates to 4 GiB), cancelled after the picture.
# Usage: scripts/screenshot.sh [BUILD_DIR]   (default: build; the window must be built there)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
# shellcheck disable=SC2086
kivo_install $KIVO_RUN_PACKAGES $KIVO_SCREENSHOT_PACKAGES python3

build_dir=${1:-build}
program="$build_dir/bin/KivoDecode"
[ -x "$program" ] || { echo "screenshot: $program not built; run ./run.sh or cmake --build first" >&2; exit 1; }

if [ -z "${KIVO_SCREENSHOT_INNER:-}" ]; then
    # Run again inside a fresh virtual display of our own.
    export KIVO_SCREENSHOT_INNER=1
    exec xvfb-run -a -s "-screen 0 800x500x24" "$0" "$@"
fi

export NO_AT_BRIDGE=1 GDK_BACKEND=x11
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -f "${config:-}"
    rm -rf "${bundle:-}"
}
trap cleanup EXIT

# A window manager draws the caption, so the picture shows the title bar. Its
# buttons are set to what the window allows (window icon, caption, close);
# openbox would otherwise draw minimize and maximize for every window.
config=$(mktemp --suffix=.xml)
cat >"$config" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <theme><titleLayout>NLC</titleLayout></theme>
</openbox_config>
XML
openbox --sm-disable --config-file "$config" >/dev/null 2>&1 &
pids+=($!)
sleep 1
"$program" >/dev/null 2>&1 &
pids+=($!)

window=$(timeout 20 xdotool search --sync --onlyvisible --class '^KivoDecode$' | head -n 1)
[ -n "$window" ] || { echo "screenshot: the window did not appear" >&2; exit 1; }
sleep 1  # let it finish painting
mkdir -p docs
# The frame (caption and border) belongs to the window manager's parent window.
frame=$(xwininfo -id "$window" -children | awk '/Parent window id:/ { print $4 }')
import -window "${frame:-$window}" docs/window.png
echo "screenshot: saved docs/window.png" >&2
kill "${pids[-1]}"

# A bundle whose last log file decodes for a long time: one record that
# inflates to 4 GiB of one byte, a compressed megabyte repeated.
bundle=$(mktemp -d)
mkdir "$bundle/device-logs"
python3 - "$bundle/device-logs" <<'PY'
import struct, sys, zlib
def record(payload):
    header = bytearray(73)
    header[5:9] = struct.pack("<I", len(payload))
    return bytes(header) + payload + b"\0"
def deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()
c = zlib.compressobj(9, zlib.DEFLATED, -15, 9, zlib.Z_RLE)
piece = c.compress(b"z" * (1 << 20)) + c.flush(zlib.Z_SYNC_FLUSH)
folder = sys.argv[1]
for name in ("boot", "radio"):
    with open(f"{folder}/{name}.kivo", "wb") as f:
        f.write(record(deflate(f"{name} log line\n".encode() * 1000)))
with open(f"{folder}/system-2026-12-18-full-trace-of-the-main-controller-board.kivo", "wb") as f:
    f.write(record(piece * 4096 + b"\x03\x00"))
PY
"$program" "$bundle/device-logs" >/dev/null 2>&1 &
pids+=($!)
window=$(timeout 20 xdotool search --sync --onlyvisible --class '^KivoDecode$' | head -n 1)
[ -n "$window" ] || { echo "screenshot: the window did not appear for the run" >&2; exit 1; }
sleep 1
xdotool windowfocus --sync "$window" key space
sleep 1.5
import -window root docs/progress.png
xdotool key Escape
echo "screenshot: saved docs/progress.png" >&2
