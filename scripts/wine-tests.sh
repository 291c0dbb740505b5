#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows programs under Wine against hv5sim on a pseudo-terminal, mapped
# to Wine's COM1 through the registry (scripts/wine.sh --map-com1 checks the
# mapping and stops before any frame when it is wrong).
#
#   scripts/wine-tests.sh link    (b) the MinGW-built link end to end
#                                 (build/mingw/tests/win32_wine_link.exe), and
#                                 hv5ctl.exe: its commands, tcp://, watch
#                                 --mqtt to Debian's mosquitto (plain and TLS)
#                                 and --metrics scraped by curl; watch as
#                                 a service of Wine's service manager
#   scripts/wine-tests.sh smoke   (c) hv5tool.exe, hv5panel.exe, hv5plot.exe on Xvfb
#                                 (build/windows, scripts/windows.sh programs):
#                                 ctest --preset wine-smoke, the test
#                                 tests/wine/smoke.py in the default build;
#                                 then what page runs
#   scripts/wine-tests.sh page    hv5ctl.exe of build/windows: watch --http
#                                 asked by curl (the API, the headers, the
#                                 live stream, the token, HTTPS, Ctrl+C and
#                                 SIGTERM), then tests/ctl/page_browser.py
#                                 (chromium) against it
#
# HV5_SIM    the simulator (default build/default/sim/hv5sim)
# HV5_SHOTS  a folder for the smoke test's screenshots (default: none kept)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

sim=${HV5_SIM:-$root/build/default/sim/hv5sim}
wine=(bash "$root/scripts/wine.sh")
mapped=""

. scripts/lib.sh
hv5_make_work
work=$hv5_work

# No mapping to a pseudo-terminal that is gone stays behind, and no Wine
# server of these tests goes on running.
end_wine() {
    if [ -n "$mapped" ]; then
        local name
        for name in COM1 COM12; do
            "${wine[@]}" reg delete 'HKLM\Software\Wine\Ports' /v "$name" /f >/dev/null 2>&1 || true
        done
    fi
    "${wine[@]}" --prefix >/dev/null && WINEPREFIX=$("${wine[@]}" --prefix) \
        "${HV5_WINESERVER:-/usr/lib/wine/wineserver}" -k 2>/dev/null || true
}

hv5_at_exit end_wine

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

expect_eq() {
    [ "$2" = "$3" ] || fail "$1: '$2', expected '$3'"
    echo "ok: $1 = '$2'"
}

# Starts hv5sim with the arguments and maps COM1 (and COM12, for the device
# namespace) to its pseudo-terminal.
start_sim() {
    hv5_start_sim "$sim" "$@" || fail "hv5sim did not start"
    mapped=yes
    "${wine[@]}" --map-com1 "$hv5_sim_pty" COM12
}

# --- (b) ----------------------------------------------------------------------

link_tests() {
    local exe=$root/build/mingw/tests/win32_wine_link.exe
    [ -f "$exe" ] || fail "no $exe (cmake --build --preset mingw)"
    echo "--- against a controller that answers"
    start_sim --temp 23.5
    "${wine[@]}" "$exe" --gtest_filter='Live.*' || fail "link end to end"
    echo "--- against a silent controller"
    start_sim --silent
    "${wine[@]}" "$exe" --gtest_filter='Silent.*' || fail "link, silent controller"
    ctl_tests
    network_tests
    mqtt_tests
    metrics_tests
    service_tests
    hv5_stop_sim
}

# A TCP port of 127.0.0.1 that nothing listens on now.
free_port() {
    /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# hv5ctl.exe over Winsock: tcp:// through ser2net (raw) in front of hv5sim,
# and a port where nothing listens.
network_tests() {
    echo "--- hv5ctl.exe over tcp:// (ser2net)"
    start_sim --temp 23.5
    local port refused s2n_pid
    port=$(free_port)
    cat >"$work/ser2net.yaml" <<EOT
connection: &raw
  accepter: tcp,127.0.0.1,$port
  connector: serialdev,$hv5_sim_pty,1200e81,local
EOT
    /usr/sbin/ser2net -n -u -c "$work/ser2net.yaml" >"$work/ser2net.log" 2>&1 &
    s2n_pid=$!
    for _ in $(seq 100); do
        grep -qi "$(printf ':%04X 00000000:0000 0A' "$port")" /proc/net/tcp && break
        sleep 0.1
    done
    ctl -p "tcp://127.0.0.1:$port" --json status
    expect_status "hv5ctl -p tcp:// --json status" 0
    expect_eq "status over tcp://" "$out" \
        '{"address":2,"display":true,"heating":false,"setpoint_c":40.0,"temperature_c":23.5}'
    kill "$s2n_pid"
    wait "$s2n_pid" 2>/dev/null || true
    refused=$(free_port)
    ctl -p "tcp://127.0.0.1:$refused" status
    expect_status "hv5ctl -p tcp:// status (nothing listens)" 3
    grep -q "tcp://127.0.0.1:$refused" "$work/ctl.err" ||
        fail "the connection error names no host: $(cat "$work/ctl.err")"
}

# A Linux path as hv5ctl.exe names it: on Wine's drive Z:, the Unix root.
win_path() {
    local path=$1
    echo "Z:${path//\//\\}"
}

# The broker's lines so far that start with TEXT ("RETAIN TOPIC PAYLOAD").
sub_lines() {
    tr -d '\r' <"$work/sub.out" | grep -F -- "$1" || true
}

# Waits up to 20 s for the subscriber to have seen the line LINE.
wait_line() {
    for _ in $(seq 200); do
        grep -qxF -- "$1" "$work/sub.out" && return 0
        sleep 0.1
    done
    fail "$2: the broker passed no '$1' (it passed: $(tail -5 "$work/sub.out" | tr '\n' '|'))"
}

# What the broker keeps for TOPIC: its retained message, or nothing.
retained() {
    mosquitto_sub -h 127.0.0.1 -p "$mqtt_port" -t "$1" -C 1 -W 2 2>/dev/null || true
}

# hv5ctl.exe's watch --mqtt, under Wine, to Debian's mosquitto on 127.0.0.1:
# plain MQTT to the end of a --count, then over TLS with the test's own CA
# until the process is killed outright, which leaves its Last Will.
mqtt_tests() {
    echo "--- hv5ctl.exe watch --mqtt (mosquitto on 127.0.0.1)"
    start_sim --temp 23.5
    local tls_port broker_pid sub_pid watch_pid
    mqtt_port=$(free_port)
    tls_port=$(free_port)
    # The broker's certificate for 127.0.0.1, signed by a CA of the test's.
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=hv5 wine test CA' \
        -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' \
        -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
    echo 'subjectAltName=IP:127.0.0.1' >"$work/san.cnf"
    openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
        -CAcreateserial -days 2 -extfile "$work/san.cnf" -out "$work/server.pem" 2>/dev/null
    # As this user: a broker started as root would read the key as the
    # mosquitto user, which may not enter the work folder.
    cat >"$work/mosquitto.conf" <<EOT
user $(id -un)
persistence false
allow_anonymous true
listener $mqtt_port 127.0.0.1
listener $tls_port 127.0.0.1
cafile $work/ca.pem
certfile $work/server.pem
keyfile $work/server.key
EOT
    /usr/sbin/mosquitto -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
    broker_pid=$!
    hv5_at_exit "kill $broker_pid 2>/dev/null"
    for _ in $(seq 100); do
        grep -qi "$(printf ':%04X 00000000:0000 0A' "$tls_port")" /proc/net/tcp && break
        kill -0 "$broker_pid" 2>/dev/null || fail "mosquitto did not start: $(cat "$work/mosquitto.log")"
        sleep 0.1
    done
    : >"$work/sub.out"
    mosquitto_sub -h 127.0.0.1 -p "$mqtt_port" -t 'hv5/#' -F '%r %t %p' >"$work/sub.out" 2>&1 &
    sub_pid=$!
    hv5_at_exit "kill $sub_pid 2>/dev/null"
    for _ in $(seq 100); do
        grep -q "New client connected.*as auto" "$work/mosquitto.log" && break
        sleep 0.1
    done

    ctl watch --interval 0.5 --count 3 --mqtt "mqtt://127.0.0.1:$mqtt_port" --mqtt-prefix hv5/w
    expect_status "hv5ctl watch --mqtt mqtt:// --count 3" 0
    wait_line "0 hv5/w/status offline" "the clean end"
    expect_eq "readings on hv5/w/2/temperature" "$(sub_lines 'hv5/w/2/temperature ' | tr '\n' '|')" \
        "0 hv5/w/2/temperature 23.5|0 hv5/w/2/temperature 23.5|0 hv5/w/2/temperature 23.5|"
    expect_eq "the first status" "$(sub_lines 'hv5/w/status ' | head -1)" "0 hv5/w/status online"
    expect_eq "retained setpoint" "$(retained hv5/w/2/setpoint)" "40.0"
    expect_eq "retained status after a clean end" "$(retained hv5/w/status)" "offline"

    echo "--- hv5ctl.exe watch --mqtt mqtts:// (the test's CA), killed outright"
    "${wine[@]}" "$root/build/mingw/ctl/hv5ctl.exe" watch --interval 0.5 \
        --mqtt "mqtts://127.0.0.1:$tls_port" --mqtt-ca "$(win_path "$work/ca.pem")" \
        --mqtt-prefix hv5/k >"$work/watch.out" 2>"$work/watch.err" &
    watch_pid=$!
    hv5_at_exit "kill -9 $watch_pid 2>/dev/null"
    wait_line "0 hv5/k/status online" "over TLS (hv5ctl.exe said: $(cat "$work/watch.err"))"
    wait_line "0 hv5/k/2/temperature 23.5" "a reading over TLS"
    expect_eq "retained status while it runs" "$(retained hv5/k/status)" "online"
    # The Wine process is hv5ctl.exe itself (wine.sh execs it): SIGKILL
    # ends it with no DISCONNECT, as a crash or a pulled plug would.
    kill -9 "$watch_pid"
    wait "$watch_pid" 2>/dev/null || true
    wait_line "0 hv5/k/status offline" "the Last Will after the kill"
    expect_eq "retained status after the kill" "$(retained hv5/k/status)" "offline"
    grep -q "connected" "$work/watch.err" || fail "the watch said nothing of its connection: $(cat "$work/watch.err")"

    echo "--- hv5ctl.exe watch --mqtt mqtts:// with a CA that did not sign the broker's"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=another CA' \
        -keyout "$work/other.key" -out "$work/other.pem" 2>/dev/null
    ctl watch --interval 0.5 --count 2 --mqtt "mqtts://127.0.0.1:$tls_port" \
        --mqtt-ca "$(win_path "$work/other.pem")" --mqtt-prefix hv5/x
    grep -q "mqtts://127.0.0.1:$tls_port" "$work/ctl.err" ||
        fail "the watch said nothing of the broker it could not trust: $(cat "$work/ctl.err")"
    expect_eq "retained status at a broker the CA did not sign" "$(retained hv5/x/status)" ""

    echo "--- hv5ctl.exe watch --mqtt mqtts:// without --mqtt-ca"
    ctl watch --interval 0.5 --count 2 --mqtt "mqtts://127.0.0.1:$tls_port" --mqtt-prefix hv5/n
    expect_status "mqtts:// without --mqtt-ca (Windows' store is not OpenSSL's)" 2
    grep -q -- "mqtts:// needs --mqtt-ca FILE here" "$work/ctl.err" ||
        fail "the reason for needing --mqtt-ca: $(cat "$work/ctl.err")"
    expect_eq "readings without --mqtt-ca" "$out" ""
    kill "$sub_pid" "$broker_pid" 2>/dev/null || true
    wait "$sub_pid" "$broker_pid" 2>/dev/null || true
}

# hv5ctl.exe's watch --metrics under Wine, its page scraped by curl while the
# watch runs.
metrics_tests() {
    echo "--- hv5ctl.exe watch --metrics (curl)"
    start_sim --temp 23.5
    local port watch_pid page=""
    port=$(free_port)
    "${wine[@]}" "$root/build/mingw/ctl/hv5ctl.exe" watch --interval 0.5 --count 10 \
        --metrics "127.0.0.1:$port" >"$work/watch.out" 2>"$work/watch.err" &
    watch_pid=$!
    hv5_at_exit "kill -9 $watch_pid 2>/dev/null"
    for _ in $(seq 100); do
        page=$(curl -fsS --max-time 2 "http://127.0.0.1:$port/metrics" 2>/dev/null || true)
        grep -q '^hv5_temperature_celsius' <<<"$page" && break
        sleep 0.2
    done
    expect_eq "hv5_temperature_celsius" "$(grep '^hv5_temperature_celsius' <<<"$page")" \
        'hv5_temperature_celsius{port="COM1",address="2"} 23.5'
    expect_eq "hv5_up" "$(grep '^hv5_up' <<<"$page")" 'hv5_up{port="COM1",address="2"} 1'
    expect_eq "the page's type" \
        "$(curl -fsS -o /dev/null -w '%{content_type}' "http://127.0.0.1:$port/metrics")" \
        "text/plain; version=0.0.4; charset=utf-8"
    wait "$watch_pid" || fail "watch --metrics ended with $? ($(cat "$work/watch.err"))"
    echo "ok: watch --metrics --count 10 exits 0"
    # A port that is taken: the watch says so before its first reading.
    local taken_pid
    /usr/bin/python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(); time.sleep(60)' "$port" &
    taken_pid=$!
    for _ in $(seq 100); do
        grep -qi "$(printf ':%04X 00000000:0000 0A' "$port")" /proc/net/tcp && break
        sleep 0.1
    done
    ctl watch --interval 0.5 --count 1 --metrics "127.0.0.1:$port"
    kill "$taken_pid"
    wait "$taken_pid" 2>/dev/null || true
    expect_status "watch --metrics on a port that is taken" 2
    # The reason is Winsock's (WSAEADDRINUSE), by its number where Wine has no
    # text for it.
    grep -Eq -- "--metrics cannot listen on 127.0.0.1:$port: (.*in use|Winsock error 10048)" \
        "$work/ctl.err" || fail "the taken port's message: $(cat "$work/ctl.err")"
    echo "ok: said $(grep -- "cannot listen" "$work/ctl.err")"
}

# hv5ctl.exe service: the watch installed, started and stopped through Wine's
# service manager, in its own folder under ProgramData, and removed.
service_tests() {
    echo "--- hv5ctl.exe service (Wine's service manager)"
    start_sim --temp 23.5
    local name=winetest$$ folder started stopped state
    local service=hv5-watch-$name
    folder="$("${wine[@]}" --prefix)/drive_c/ProgramData/HV5/$name"
    cat >"$work/$name.conf" <<EOT
port = "COM1"
address = 2

[watch]
interval = 0.5
log = "temp.log"
csv = "readings.csv"
EOT
    # It starts with the system: none may stay behind for a later Wine to
    # start against whatever COM1 is then.
    hv5_at_exit "${wine[*]} $root/build/mingw/ctl/hv5ctl.exe service remove $name >/dev/null 2>&1; rm -rf '$folder'"
    # --manual: a Wine killed before the removal starts nothing at its next
    # boot.
    ctl service install "$name" --config "$(win_path "$work/$name.conf")" --manual
    expect_status "service install" 0
    [ -d "$folder" ] || fail "no folder $folder"
    expect_eq "started only when asked (--manual)" \
        "$("${wine[@]}" reg query "HKLM\\System\\CurrentControlSet\\Services\\$service" /v Start |
            tr -d '\r' | awk '/Start/ {print $3}')" 0x3
    state=$("${wine[@]}" sc query "$service" | tr -d '\r' | awk '/STATE/ {print $4}')
    expect_eq "the state after install" "$state" STOPPED
    ctl service install "$name" --config "$(win_path "$work/$name.conf")"
    expect_status "service install of a name that is there" 2
    grep -q "is there already" "$work/ctl.err" || fail "the second install: $(cat "$work/ctl.err")"

    ctl service start "$name"
    expect_status "service start" 0
    for _ in $(seq 100); do
        [ -f "$folder/temp.log" ] && grep -q '23[.,]5' "$folder/temp.log" && break
        sleep 0.2
    done
    grep -q '23[.,]5' "$folder/temp.log" 2>/dev/null ||
        fail "no reading in $folder/temp.log ($(cat "$folder/service.log" 2>/dev/null))"
    echo "ok: the service writes temp.log in ProgramData\\HV5\\$name"
    [ -s "$folder/readings.csv" ] || fail "no readings.csv beside temp.log"
    state=$("${wine[@]}" sc query "$service" | tr -d '\r' | awk '/STATE/ {print $4}')
    expect_eq "the state while it runs" "$state" RUNNING

    started=$(date +%s%N)
    ctl service stop "$name"
    stopped=$(date +%s%N)
    expect_status "service stop" 0
    [ $(((stopped - started) / 1000000)) -lt 5000 ] ||
        fail "the stop took $(((stopped - started) / 1000000)) ms"
    echo "ok: stopped in $(((stopped - started) / 1000000)) ms"
    grep -q "transactions, 0 replies failed a check" "$folder/service.log" ||
        fail "no summary in service.log: $(cat "$folder/service.log")"
    grep -q "HV5 watch $name: ended, exit 0" "$folder/service.log" ||
        fail "the service's end: $(cat "$folder/service.log")"
    state=$("${wine[@]}" sc query "$service" | tr -d '\r' | awk '/STATE/ {print $4}')
    expect_eq "the state after stop" "$state" STOPPED

    ctl service remove "$name"
    expect_status "service remove" 0
    ctl service start "$name"
    expect_status "service start after remove" 2
    grep -q "no service $service" "$work/ctl.err" || fail "start after remove: $(cat "$work/ctl.err")"
    [ -f "$folder/temp.log" ] || fail "the remove took the logs"
    ctl service start "bad/name"
    expect_status "service start with a bad NAME" 2
}

# Runs hv5ctl.exe: its standard output in $out, its exit status in
# $ctl_status, its standard error in $work/ctl.err.
ctl() {
    ctl_status=0
    "${wine[@]}" "$root/build/mingw/ctl/hv5ctl.exe" "$@" >"$work/ctl.out" 2>"$work/ctl.err" || ctl_status=$?
    out=$(tr -d '\r' <"$work/ctl.out")
}

expect_status() {
    [ "$ctl_status" = "$2" ] || fail "$1: exit $ctl_status, expected $2 ($(cat "$work/ctl.err"))"
    echo "ok: $1 exits $2"
}

# hv5ctl.exe, the command-line program as a Windows user runs it: COM1 by
# default, COM12 through the device namespace, the exit codes.
ctl_tests() {
    [ -f "$root/build/mingw/ctl/hv5ctl.exe" ] || fail "no build/mingw/ctl/hv5ctl.exe (cmake --build --preset mingw)"
    echo "--- hv5ctl.exe"
    start_sim --temp 23.5
    local out
    ctl --json status
    expect_status "hv5ctl --json status" 0
    expect_eq "status on COM1" "$out" \
        '{"address":2,"display":true,"heating":false,"setpoint_c":40.0,"temperature_c":23.5}'
    ctl -p COM12 --fast set --setpoint 61.5 --heating on
    expect_status "hv5ctl -p COM12 --fast set" 0
    ctl --json status
    expect_eq "set read back" "$out" \
        '{"address":2,"display":true,"heating":true,"setpoint_c":61.5,"temperature_c":23.5}'
    ctl -a 9 status
    expect_status "hv5ctl -a 9 status (no controller there)" 1
    grep -q 'read register 0 (temperature) at address 9' "$work/ctl.err" ||
        fail "the silent address's message: $(cat "$work/ctl.err")"
    # A COM name that leads to no device: checked first, so that no frame
    # can reach a port of the machine.
    [ ! -e "$("${wine[@]}" --prefix)/dosdevices/com87" ] || fail "COM87 leads to a device"
    ctl -p COM87 status
    expect_status "hv5ctl -p COM87 status (no such port)" 3
    grep -q 'COM87' "$work/ctl.err" || fail "the port error names no port: $(cat "$work/ctl.err")"
}

# --- (c) the page -------------------------------------------------------------

# hv5ctl.exe of the Windows build (with QtCore and the page): watch --http
# under Wine against hv5sim with addresses 2 and 3 (7 is silent), asked by
# curl, then the browser test of the page against it.
page_ctl=$root/build/windows/ctl/hv5ctl.exe

# Runs the page's watch in the background: its standard output in
# $work/page.out, its standard error in $work/page.err, its process in
# $page_pid, once it says where the page is. Started under job control, so
# that it does not ignore SIGINT as a background child of a script would.
start_page() {
    set -m
    "${wine[@]}" "$page_ctl" -a 2,3,7 --json watch --interval 0.5 --state-every 2 \
        --log "$(win_path "$work/temp{address}.log")" "$@" >"$work/page.out" 2>"$work/page.err" &
    page_pid=$!
    set +m
    hv5_at_exit "kill -9 $page_pid 2>/dev/null"
    for _ in $(seq 200); do
        grep -q "the page is at" "$work/page.err" && return 0
        kill -0 "$page_pid" 2>/dev/null || fail "watch --http ended: $(cat "$work/page.err")"
        sleep 0.1
    done
    fail "watch --http did not serve its page: $(cat "$work/page.err")"
}

# What the JSON on standard input has at the Python expression EXPR (of j).
json_at() {
    /usr/bin/python3 -c 'import json, sys; j = json.load(sys.stdin); print(json.dumps(eval(sys.argv[1])))' "$1"
}

# The write frames (function 06) that reached the simulator so far.
sim_writes() {
    grep -c ' in  0[0-9A-F] 06 ' "$work/sim.trace" || true
}

# Waits up to 10 s for TEXT to be in FILE.
wait_text() {
    for _ in $(seq 100); do
        grep -qF -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    fail "$3: no '$2' in ${1##*/} ($(tail -3 "$1" 2>/dev/null | tr '\n' '|'))"
}

page_tests() {
    [ -f "$page_ctl" ] || fail "no $page_ctl (bash scripts/windows.sh programs)"
    echo "--- hv5ctl.exe watch --http (curl)"
    local port base token=wine-page-token-0123456789 audit=$work/page-audit.log
    local body started now case header want before
    hv5_sim_out=$work/sim.trace start_sim --link "$work/page-com1" --address 2,3 --temp 23.5 --trace
    # A run of the log half an hour ago: 60 readings a second apart at 25.0,
    # those of seconds 20 to 29 failed; the watch appends its own after it.
    started=$(/usr/bin/python3 -c 'import sys, time
start = time.localtime(time.time() - 1800)
head = "-" * 57 + "\r\nRozpoczęto log o godzinie: " + time.strftime("%H:%M:%S", start)
head += ". W dniu: " + time.strftime("%Y-%m-%d", start) + "\r\nTemp [st C]\tCzas [s]\r\n"
rows = "".join(("+INF" if 20 <= s < 30 else "25.0") + "\t\t%d\r\n" % s for s in range(60))
open(sys.argv[1], "wb").write((head + rows).encode("cp1250"))
print(int(time.mktime(start)) * 1000)' "$work/temp2.log")
    echo "$token" >"$work/page-token"
    port=$(free_port)
    base=http://127.0.0.1:$port
    HV5_AUDIT=$(win_path "$audit") start_page --http "127.0.0.1:$port" \
        --http-token-file "$(win_path "$work/page-token")"

    # The controllers as the simulator has them; 7 silent.
    for _ in $(seq 100); do
        body=$(curl -fsS --max-time 2 "$base/api/controllers")
        [ "$(json_at 'all(c["readings"] > 0 and (c["setpoint_c"] is not None or c["address"] == 7)
            for c in j["controllers"])' <<<"$body")" = true ] && break
        sleep 0.2
    done
    expect_eq "/api/controllers" "$(json_at '[[c["address"], c["temperature_c"], c["setpoint_c"],
        c["heating"], c["status"], c["answered"]] for c in j["controllers"]]' <<<"$body")" \
        '[[2, 23.5, 40.0, false, "ok", true], [3, 23.5, 40.0, false, "ok", true], [7, null, null, null, "no_reply", false]]'
    expect_eq "/api/controllers says control is open" "$(json_at 'j["control"]' <<<"$body")" true

    # The page with its headers.
    curl -fsS -D "$work/page.head" -o "$work/page.html" "$base/"
    expect_eq "the page's type" "$(tr -d '\r' <"$work/page.head" | sed -n 's/^Content-Type: //p')" \
        "text/html; charset=utf-8"
    expect_eq "the page's CSP" "$(tr -d '\r' <"$work/page.head" | sed -n 's/^Content-Security-Policy: //p')" \
        "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"
    expect_eq "nosniff" "$(tr -d '\r' <"$work/page.head" | sed -n 's/^X-Content-Type-Options: //p')" nosniff
    grep -q '<meta charset="utf-8">' "$work/page.html" || fail "the page declares no charset"

    # The chart's past from temp.log: the run of half an hour ago with its
    # gap, and the watch's own readings appended since.
    body=$(curl -fsS "$base/api/history?address=2&from=$started&to=$((started + 60000))&points=120")
    expect_eq "the old run's readings" "$(json_at 'j["readings"]' <<<"$body")" 60
    expect_eq "the old run's temperatures, the failed ones a gap" \
        "$(json_at '"".join("-" if v is None else ("o" if v == 25.0 else "?") for v in j["temperature_c"])' <<<"$body")" \
        '"oooooooooooooooooooo----------oooooooooooooooooooooooooooooo"'
    now=$(date +%s%3N)
    body=$(curl -fsS "$base/api/history?address=2&from=$((now - 120000))&to=$((now + 1000))")
    expect_eq "the watch's own readings in the chart" \
        "$(json_at 'j["readings"] > 0 and set(j["temperature_c"]) == {23.5}' <<<"$body")" true

    # Live: a new reading within 2 s of asking.
    curl -sS -N --max-time 2 "$base/api/events" >"$work/events.txt" 2>/dev/null || true
    grep -q '^event: controllers' "$work/events.txt" || fail "the stream began without the state"
    grep -A2 '^event: reading' "$work/events.txt" | grep -q '^data: {"address":2,' ||
        fail "no reading of address 2 within 2 s: $(head -c 300 "$work/events.txt")"
    echo "ok: /api/events gave a reading of address 2 within 2 s"

    # Writes without the watch's token: refused, no frame, no audit line.
    before=$(sim_writes)
    for case in "|401" "Authorization: Bearer not-the-watch-token-000|403" \
        "Authorization: Basic $(printf 'x:%s' "$token" | base64)|401" "Authorization: $token|401"; do
        header=${case%|*}
        want=${case##*|}
        expect_eq "a write with ${header:-no Authorization}" "$(curl -sS -o /dev/null \
            -w '%{http_code}' -H "${header:-X-None: none}" -H 'Content-Type: application/json' \
            -d '{"setpoint_c": 65.5}' "$base/api/controllers/2")" "$want"
    done
    sleep 1.5
    expect_eq "write frames after the refused writes" "$(sim_writes)" "$before"
    [ ! -s "$audit" ] || fail "a refused write is in the audit log: $(cat "$audit")"

    # With the token: to the simulator and into the audit log.
    expect_eq "a write with the token" "$(curl -sS -H "Authorization: Bearer $token" \
        -d '{"setpoint_c": 65.5}' "$base/api/controllers/2")" '{"done":true}'
    wait_text "$work/sim.trace" " in  02 06 00 01 02 8F" "65.5 °C at the simulator"
    wait_text "$audit" "$(printf '\tregister 1 setpoint\t-\t65.5\tyes\tthe page at 127.0.0.1')" \
        "the audit log"
    wait_text "$work/page.err" "wrote to address 2: set temperature 65.5 C: done" "the watch's record"

    # Ctrl+C: the watch's own ending, with the server stopped.
    local t0
    t0=$(date +%s%N)
    kill -INT "$page_pid"
    wait "$page_pid" 2>/dev/null || true
    [ $((($(date +%s%N) - t0) / 1000000)) -lt 5000 ] || fail "Ctrl+C took over 5 s"
    grep -q "transactions, 0 replies failed a check" "$work/page.err" ||
        fail "no summary after Ctrl+C: $(cat "$work/page.err")"
    curl -s --max-time 2 "$base/" >/dev/null && fail "the page is still served after Ctrl+C"
    echo "ok: Ctrl+C ends the watch and its page within 5 s, with its summary"

    # HTTPS with --http-cert and --http-key, read-only without a token file;
    # SIGTERM ends it at once.
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=127.0.0.1' \
        -addext 'subjectAltName=IP:127.0.0.1' -keyout "$work/page.key" -out "$work/page.pem" 2>/dev/null
    port=$(free_port)
    start_page --http "127.0.0.1:$port" --http-cert "$(win_path "$work/page.pem")" \
        --http-key "$(win_path "$work/page.key")"
    grep -q "https://127.0.0.1:$port/, read-only" "$work/page.err" ||
        fail "the start-up of HTTPS: $(cat "$work/page.err")"
    body=$(curl -fsS --cacert "$work/page.pem" "https://127.0.0.1:$port/api/controllers")
    expect_eq "/api/controllers over HTTPS" "$(json_at '[c["address"] for c in j["controllers"]]' <<<"$body")" \
        "[2, 3, 7]"
    before=$(sim_writes)
    expect_eq "a write to a read-only page" "$(curl -sS --cacert "$work/page.pem" -o /dev/null \
        -w '%{http_code}' -H "Authorization: Bearer $token" -d '{"setpoint_c": 30}' \
        "https://127.0.0.1:$port/api/controllers/2")" 403
    kill -TERM "$page_pid"
    t0=$(date +%s%N)
    wait "$page_pid" 2>/dev/null || true
    [ $((($(date +%s%N) - t0) / 1000000)) -lt 5000 ] || fail "SIGTERM took over 5 s"
    curl -s --max-time 2 --cacert "$work/page.pem" "https://127.0.0.1:$port/" >/dev/null &&
        fail "the page is still served after SIGTERM"
    echo "ok: SIGTERM ends the watch and its page"
    expect_eq "write frames after the read-only page's refusal" "$(sim_writes)" "$before"

    # A port that is taken: said before the first reading.
    local taken_pid
    port=$(free_port)
    /usr/bin/python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(); time.sleep(60)' "$port" &
    taken_pid=$!
    for _ in $(seq 100); do
        grep -qi "$(printf ':%04X 00000000:0000 0A' "$port")" /proc/net/tcp && break
        sleep 0.1
    done
    ctl_status=0
    "${wine[@]}" "$page_ctl" watch --count 1 --http "127.0.0.1:$port" >"$work/ctl.out" 2>"$work/ctl.err" ||
        ctl_status=$?
    kill "$taken_pid"
    wait "$taken_pid" 2>/dev/null || true
    expect_status "watch --http on a port that is taken" 2
    grep -q -- "--http cannot listen on 127.0.0.1:$port: ." "$work/ctl.err" ||
        fail "the taken port's message: $(cat "$work/ctl.err")"
    hv5_stop_sim

    echo "--- the page in chromium against hv5ctl.exe under Wine"
    /usr/bin/python3 tests/ctl/page_browser.py --ctl "$page_ctl" --sim "$sim" \
        --wine "$root/scripts/wine.sh" --out "${HV5_SHOTS:-$work}" || fail "the page in the browser"
}

# --- (c) ----------------------------------------------------------------------

# The window checks are a ctest test of the default build, under its own
# label, which the default test preset leaves out.
smoke_tests() {
    [ -f build/default/CTestTestfile.cmake ] ||
        fail "no configured build/default (bash scripts/test.sh builds it)"
    ctest --preset wine-smoke --verbose || fail "the window checks (ctest --preset wine-smoke)"
    page_tests
}

case "${1:-}" in
link) link_tests ;;
smoke) smoke_tests ;;
page) page_tests ;;
*)
    echo "usage: $0 link|smoke|page" >&2
    exit 2
    ;;
esac
