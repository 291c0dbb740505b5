#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the pictures of the operator's guide (docs/PODRECZNIK.md), each
# docs/podrecznik-*.png: the real hv5panel, hv5tool and hv5plot against
# hv5sim on a virtual X display in the Polish locale, driven with xdotool
# and taken with ImageMagick's import. The simulator is on a pseudo-terminal
# in a temporary folder; no serial port of the machine is touched.
#   scripts/guide-screenshots.sh [BUILD_DIR]     (default build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
build=${1:-build/default}
out=docs

[ -f "$build/build.ninja" ] || cmake --preset default >/dev/null
cmake --build "$build" --target hv5panel hv5tool hv5plot hv5sim >/dev/null
bash scripts/deps.sh test >/dev/null

hv5_make_work
hv5_start_xvfb 1024x768x24
export DISPLAY=$hv5_display LC_ALL=pl_PL.UTF-8 QT_QPA_PLATFORM=xcb
export HV5_COM1=$hv5_work/COM1
unset HV5_TRACE
programs=()
# Nothing of these runs needs to be kept: gone at once.
stop_programs() {
    local pid
    for pid in "${programs[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    programs=()
}
hv5_at_exit stop_programs

start() { # PROGRAM ARGS... (from the work folder, where temp.log goes)
    # A session of its own: a signal to the program stays with it.
    (cd "$hv5_work" && exec setsid "$@") >>"$hv5_work/programs.log" 2>&1 &
    programs+=($!)
}

# window PATTERN: the visible window whose name matches PATTERN (xdotool
# matches in the C locale: no Polish letters in it), within 20 s.
window() {
    local id
    for _ in $(seq 200); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1) || true
        [ -n "$id" ] && {
            sleep 0.5 # painted
            echo "$id"
            return 0
        }
        sleep 0.1
    done
    echo "${0##*/}: no window named '$1' appeared" >&2
    return 1
}

gone() { # ID: waits until the window is no longer shown
    for _ in $(seq 100); do
        xwininfo -id "$1" 2>/dev/null | grep -q IsViewable || return 0
        sleep 0.1
    done
    return 1
}

click() { # ID X Y [BUTTON]: a click at X,Y inside the window
    xdotool mousemove --window "$1" "$2" "$3" click "${4:-1}"
}

answer() { # ID: presses the box's default button
    xdotool windowfocus "$1" key Return
    gone "$1"
}

# shot FILE ID [MARGIN [RIGHT]]: the window as on the screen, with what lies
# over it (a box, a menu), MARGIN pixels more on each side and RIGHT more on
# the right.
shot() {
    local file=$1 id=$2 margin=${3:-0} right=${4:-0} x y w h corner
    eval "$(xdotool getwindowgeometry --shell "$id")"
    x=$((X - margin)) y=$((Y - margin)) w=$((WIDTH + 2 * margin + right)) h=$((HEIGHT + 2 * margin))
    ((x >= 0)) || x=0
    ((y >= 0)) || y=0
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$out/$file"
    # What of the margin no window covers is the bare screen, black: white
    # there, from the corners on the right (a menu reaching past the window
    # parts that side in two).
    for corner in "$((w - 1)),0" "$((w - 1)),$((h - 1))"; do
        case $(convert "$out/$file" -format "%[hex:p{$corner}]" info:) in
        000000*) convert "$out/$file" -fill white -draw "color $corner floodfill" "$out/$file" ;;
        esac
    done
    echo "$out/$file"
}

panel_title='Program steruj.*cy regulatora'
tool_title='Program serwisowy'

# hv5panel: reading the settings, logging, a failed reading.
hv5_start_sim "$build/sim/hv5sim" --link "$HV5_COM1"
start "$PWD/$build/panel/hv5panel"
panel=$(window "$panel_title")
click "$panel" 61 228 # Odczytaj
box=$(window '^OK$')
shot podrecznik-panel-odczyt.png "$panel"
answer "$box"
click "$panel" 277 220 # Start
# The reading's hint in the status bar, not the log's place, which here is
# the script's temporary folder.
xdotool mousemove --window "$panel" 288 100
sleep 12
shot podrecznik-panel.png "$panel"
click "$panel" 288 100 3 # the reading's menu
sleep 1
shot podrecznik-panel-menu.png "$panel" 0 140
xdotool key Escape
xdotool mousemove 1000 700
hv5_stop_sim
box=$(window '^ERROR!$')
shot podrecznik-panel-utracono.png "$box"
answer "$box"
shot podrecznik-panel-blad.png "$panel"
click "$panel" 365 220 # Stop
stop_programs

# hv5panel with a port that is not there.
start "$PWD/$build/panel/hv5panel" --port /dev/ttyUSB7
box=$(window '^hv5panel$')
shot podrecznik-port-blad.png "$box"
answer "$box"
stop_programs

# hv5panel and a controller that does not answer.
hv5_start_sim "$build/sim/hv5sim" --link "$HV5_COM1" --silent
start "$PWD/$build/panel/hv5panel"
panel=$(window "$panel_title")
click "$panel" 61 228 # Odczytaj
box=$(window '^OK$')
shot podrecznik-panel-nieodczytano.png "$box"
answer "$box"
stop_programs

# hv5tool: the parameters read, then a port that is not there and the list
# of ports it offers.
hv5_start_sim "$build/sim/hv5sim" --link "$HV5_COM1"
start "$PWD/$build/tool/hv5tool"
tool=$(window "$tool_title")
click "$tool" 165 204 # Odczyt
box=$(window '^OK$')
answer "$box"
shot podrecznik-tool.png "$tool"
stop_programs
start "$PWD/$build/tool/hv5tool" --port /dev/ttyUSB7
box=$(window '^hv5tool$') # the reason, as hv5panel shows it
answer "$box"
picker=$(window '^hv5tool$')
shot podrecznik-tool-port.png "$picker"
stop_programs

# hv5plot on a night's log: heating up to 120 st C, held, two failed readings.
log=$hv5_work/noc.log
{
    printf -- '---------------------------------------------------------\r\n'
    printf 'Rozpocz\xeato log o godzinie: 22:00:00. W dniu: 21.12.2026\r\n'
    printf 'Temp [st C]\tCzas [s]\r\n'
    awk 'BEGIN {
        for (t = 0; t <= 36000; t += 60) {
            v = 120 - 98 * exp(-t / 2400) + 0.4 * sin(t / 700)
            if (t == 14400 || t == 14460) printf "+INF\t\t%d\r\n", t
            else printf "%.1f\t\t%d\r\n", v, t
        }
    }'
} >"$log"
start "$PWD/$build/plot/hv5plot" "$log"
plot=$(window 'Wykres temperatury')
sleep 1
shot podrecznik-wykres.png "$plot"
stop_programs
