#!/bin/sh
# Measures how fast the window follows a save and a camera key, on a copy of
# data/ (the repository's files are never written):
#
#   tools/measure_live_view.sh [QUORIN] [SCENE] [COUNT]
#
# QUORIN defaults to build/quorin, SCENE to meshes.quorin (a file of data/),
# COUNT (at least 7) to 9. It renders the scene headless three times (default
# threads) for the Rendertime to compare with, then starts the window with
# --watch under a private Xvfb and
#   - saves the scene COUNT times with one shader colour changed,
#   - saves it COUNT times with one node moved,
#   - presses a camera key COUNT times (left and right in turn),
# each time waiting for the frame to finish, and prints the program's lines
# "Scene reloaded: ..." and "Camera moved: ..." with their medians and
# ranges. Needs Xvfb, xdotool and python3. MEASURE_KEEP=DIR copies the
# window's standard output and error there; MEASURE_TRACE=1 traces the script.
set -eu
[ -n "${MEASURE_TRACE:-}" ] && set -x
top=$(cd "$(dirname "$0")/.." && pwd)
quorin=$(realpath "${1:-$top/build/quorin}")
scene=${2:-meshes.quorin}
count=${3:-9}
[ "$count" -ge 7 ] || { echo "measure_live_view: COUNT must be at least 7" >&2; exit 2; }
work=$(mktemp -d)
xvfb=""
app=""
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    [ -n "${MEASURE_KEEP:-}" ] && cp "$work/out" "$work/err" "$MEASURE_KEEP"/
    rm -rf "$work"
}
trap cleanup EXIT
cp -r "$top/data" "$work/data"
cd "$work/data"

echo "Headless (default threads):"
for i in 1 2 3; do "$quorin" -o "$work/headless.png" "$scene" | grep Rendertime; done

# A private X server on a free display.
exec 3>"$work/display"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x1024x24 >/dev/null 2>&1 &
xvfb=$!
exec 3>&-
for i in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
DISPLAY=:$(cat "$work/display")
export DISPLAY
SDL_VIDEODRIVER=x11
export SDL_VIDEODRIVER

"$quorin" --watch "$scene" >"$work/out" 2>"$work/err" &
app=$!

# Waits until standard output holds at least $2 lines matching $1.
wait_for() {
    for i in $(seq 600); do
        [ "$(grep -c "$1" "$work/out" || true)" -ge "$2" ] && return 0
        kill -0 "$app" 2>/dev/null || { echo "the program ended" >&2; cat "$work/out" "$work/err" >&2; exit 1; }
        sleep 0.05
    done
    echo "measure_live_view: no line \`$1' number $2" >&2
    exit 1
}
wait_for Rendertime: 1
window=$(xdotool search --sync --name "^Quorin rules$" | tail -1)

original=$(cat "$scene")
# One save: the scene with the edit $1 (a sed expression) applied, written
# in place; the next line "Scene reloaded" is waited for.
saves=0
save() {
    printf '%s\n' "$original" | sed "$1" >"$work/next"
    cat "$work/next" >"$scene"
    saves=$((saves + 1))
    wait_for "Scene reloaded:" "$saves"
    sleep 0.3
}

for i in $(seq "$count"); do
    save "s/color    (0.85, 0.62, 0.2)/color    (0.85, 0.62, 0.$((i % 2 + 3)))/"
done
colourLines=$saves
for i in $(seq "$count"); do
    save "s/translate (2.6, 0.95, -7.4)/translate (2.6, 0.95, -7.$((i % 2 + 5)))/"
done
moves=0
for i in $(seq "$count"); do
    if [ $((i % 2)) -eq 1 ]; then key=Left; else key=Right; fi
    # xdotool warns about the focus of a server without a window manager
    xdotool key --window "$window" "$key" 2>/dev/null
    moves=$((moves + 1))
    wait_for "Camera moved:" "$moves"
    sleep 0.3
done
# Only the press: the window is gone before a release could reach it.
xdotool keydown --window "$window" Escape 2>/dev/null || true
wait "$app" || true
app=""

python3 - "$work/out" "$colourLines" <<'EOF'
import re, statistics, sys
lines = open(sys.argv[1]).read().splitlines()
split = int(sys.argv[2])
reloads = [l for l in lines if l.startswith("Scene reloaded:")]
moves = [l for l in lines if l.startswith("Camera moved:")]
times = [int(l.split()[1]) for l in lines if l.startswith("Rendertime:")]
def summary(label, chosen):
    pairs = [tuple(map(int, re.findall(r"(\d+) ms", l))) for l in chosen]
    preview = [p[0] for p in pairs]
    frame = [p[-1] for p in pairs]
    print(f"{label} ({len(pairs)}): preview median {statistics.median(preview)} ms "
          f"({min(preview)}-{max(preview)}), frame median {statistics.median(frame)} ms ({min(frame)}-{max(frame)})")
print("Window Rendertime median %d ms (%d-%d)" % (statistics.median(times), min(times), max(times)))
summary("Save, one colour changed", reloads[:split])
summary("Save, one node moved", reloads[split:])
summary("Camera key", moves)
EOF
