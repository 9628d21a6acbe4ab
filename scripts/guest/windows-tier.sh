#!/usr/bin/env bash
# The shipped Windows programs against kernel HID devices, run inside the guest on the host's
# system (hostroot.sh): zapload4.exe cases, then update.exe driven in its window, once in
# English and once in Chinese. Wine's HID bus sees the uhid keyboards through udevd.
#
#   windows-tier.sh DIR
#
# DIR (on the read-write share) holds what run-tests.py prepared: prefix/ (Wine, the udev
# backend of its HID bus switched on), locale/, bin/ (zapload4.exe, update.exe,
# window_driver.exe, virtual-keyboard), fw/ and flasher-cases.sh. Results go to DIR/results
# (one set of files per zapload4.exe case) and DIR/runs (the window runs' logs); the console
# gets one "@@window NAME STATUS" line per window run and "@@time STAGE SECONDS" lines.
set -u
DIR=$1
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

export WORK=$DIR SHOTS=$DIR/shots DRIVER_EXE=$DIR/bin/window_driver.exe
VIRTUAL_KEYBOARD=$DIR/bin/virtual-keyboard
source "$root/tests/window/session.sh"
export WINEPREFIX=$DIR/prefix WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all

uptime_s() { cut -d' ' -f1 /proc/uptime; }
since() { awk -v a="$1" -v b="$(uptime_s)" 'BEGIN { printf "%.1f", b - a }'; }
hidraw_count() { ls /dev | grep -c '^hidraw'; }
wait_nodes() {
    local tries=0
    while [ "$(hidraw_count)" != "$1" ]; do
        tries=$((tries + 1))
        [ $tries -gt 500 ] && { echo "guest: $(hidraw_count) hidraw nodes, not $1"; return 1; }
        sleep 0.01
    done
    # Wine learns of the node from udevd's event, after udevd has handled it, and then needs a
    # moment of its own (a listing ran before Wine had the second keyboard, or had dropped the
    # last case's one).
    udevadm settle -t 10
    sleep 2
}

# One Wine session (a wineserver that stays when its last program ends, so that its services
# start only once), begun again after a case that unplugged two keyboards at once: Wine's HID bus
# then kept an entry for one of them, the next keyboard got a new bus number, its replies never
# reached the flasher, and the next case failed (in 4 of 8 full runs).
new_wine_session() {
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
    # Wine's first start in the guest is slow; the services it leaves running inherit its
    # standard handles, so they must not be anyone's captured output.
    wineserver -p </dev/null >/dev/null 2>&1
    wineboot </dev/null >/dev/null 2>&1
}

# The keyboard as a kernel device; the window tests' helpers read its report log.
start_keyboard() {
    KEYBOARD_RUN=$((${KEYBOARD_RUN:-0} + 1))
    KEYBOARD_LOG="$RUN/keyboard-$KEYBOARD_RUN.log"
    "$VIRTUAL_KEYBOARD" --uhid --log "$KEYBOARD_LOG" "$@" >"$RUN/keyboard-$KEYBOARD_RUN.out" 2>&1 &
    KEYBOARD_PID=$!
    wait_nodes 1 || fail "keyboard not plugged in"
    log "keyboard plugged in: $*"
}
stop_keyboard() {
    kill "$KEYBOARD_PID" 2>/dev/null
    wait "$KEYBOARD_PID" 2>/dev/null
    KEYBOARD_PID=""
    wait_nodes 0
    log "keyboard unplugged"
}

# One zapload4.exe run: try_case NAME NODES KEYBOARD-OPTIONS|none ARGUMENTS...
# The flasher's trace is written to tmpfs first, not through the share, so that it costs the
# run no time.
try_case() {
    local name=$1 nodes=$2 keyboard=$3
    shift 3
    local out=$DIR/results/$name pid="" trace=/tmp/zapload-$name.trace requests=/tmp/keyboard-$name.log
    rm -f "$out".* "$trace" "$requests"
    if [ "$keyboard" != none ]; then
        # shellcheck disable=SC2086 # the options are words without spaces
        "$VIRTUAL_KEYBOARD" --uhid $keyboard --save-image "$out.image" --log "$requests" >"$out.keyboard" 2>&1 &
        pid=$!
        wait_nodes "$nodes" >>"$out.keyboard"
    fi
    local start
    start=$(uptime_s)
    # The bound only keeps a hung run from holding the guest until the host gives up on it.
    ZAPLOAD_TRACE=$(winpath "$trace") timeout 120 wine "$DIR/bin/zapload4.exe" "$@" >"$out.stdout" 2>"$out.stderr"
    echo $? >"$out.status"
    since "$start" >"$out.seconds"
    mv "$trace" "$out.trace" 2>/dev/null
    if [ -n "$pid" ]; then
        kill "$pid"
        wait "$pid"
        mv "$requests" "$out.requests" 2>/dev/null
        wait_nodes 0 >>"$out.keyboard"
        if [ "$nodes" -gt 1 ]; then new_wine_session; fi
    fi
}

# run_case: try_case, and once more when the results do not pass: Wine's HID bus in the guest
# has had states (above) in which a keyboard plugged in is not heard, which are no fault of the
# flasher. The first try's results, trace included, stay in results/first-try, and the report
# shows them, so that a case failing now and then is seen even when its second try passes.
run_case() {
    try_case "$@"
    python3 "$here/windows_tier.py" check "$DIR" "$1" && return
    mkdir -p "$DIR/results/first-try"
    for file in "$DIR/results/$1".*; do mv "$file" "$DIR/results/first-try/"; done
    try_case "$@"
}

# The shipped update.exe beside the shipped zapload4.exe, with a keyboard that comes, is
# updated, goes and comes back.
window_run() {
    LANG_TAG=$1
    SCENARIO=kernel
    RUN=$DIR/runs/kernel-$LANG_TAG
    rm -rf "$RUN"
    mkdir -p "$RUN" "$SHOTS"
    case "$LANG_TAG" in
        en) export LANG=en_US.UTF-8 ;;
        zh) export LANG=zh_CN.UTF-8 ;;
    esac
    export LC_ALL=$LANG
    source "$root/tests/window/scenarios.sh"
    # A failed check ends this subshell, which the session's own clean-up does not cover.
    trap '[ -n "$KEYBOARD_PID" ] && stop_keyboard; [ -n "${PROGRAM_PID:-}" ] && kill "$PROGRAM_PID" 2>/dev/null' EXIT
    APP_DIR="$RUN/Quorlin Update"
    mkdir -p "$APP_DIR"
    cp "$DIR/bin/update.exe" "$DIR/bin/zapload4.exe" "$APP_DIR/"
    local firmware="$RUN/firmware files/korvel new.bin"
    mkdir -p "$(dirname "$firmware")"
    make_firmware "$firmware" 4096

    start_program
    # Each start of the driver takes seconds here: the steps between two changes of the
    # keyboard go in one batch.
    check batch wait-window 120000 --then expect --within 10000 window=shown "caption=$T_CAPTION" \
        "button.text=$T_BUTTON" button.enabled=0
    shot absent

    start_keyboard "${KEYBOARD_LAYOUT[@]}" --no-restart --version V2.15.0001 --new-version V2.16.0007 \
        --save-image "$RUN/received.bin"
    check expect --within 40000 button.enabled=1
    [ "$(requests $GET_VERSION)" = 1 ] || fail "version queries on arrival: $(requests $GET_VERSION), wanted 1"
    check batch click --then expect --within 10000 box=message "box.text=$T_NEW_FIRMWARE V2.15.000\\n" \
        --then answer ok 5000 --then file-open "$(winpath "$firmware")" 10000 \
        --then expect --within 90000 box=message "box.caption=$T_CAPTION" "box.text=\\n $T_UPGRADED \\n"
    shot success
    check batch answer ok 5000 --then expect --within 10000 box=none label.visible=1 button.enabled=1
    cmp -s "$firmware" "$RUN/received.bin" || fail "the keyboard received another image"

    stop_keyboard
    check expect --within 30000 button.enabled=0
    start_keyboard "${KEYBOARD_LAYOUT[@]}" --no-restart --version V2.16.0007
    check expect --within 40000 button.enabled=1
    [ "$(requests $GET_VERSION)" = 1 ] || fail "version not read anew on the next arrival"
    check batch click --then expect --within 10000 box=message "box.text=$T_NEW_FIRMWARE V2.16.000\\n" \
        --then answer cancel 5000 --then close --then gone 10000
    stop_keyboard
}

mkdir -p "$DIR/results" "$DIR/runs/session"
RUN=$DIR/runs/session
trap stop_everything EXIT
trap 'exit 1' INT TERM
prepare_locales
tier_start=$(uptime_s)
start_display
new_wine_session
echo "@@time wine-start $(since "$tier_start")"

start=$(uptime_s)
source "$DIR/flasher-cases.sh"
echo "@@time zapload4.exe-cases $(since "$start")"

for language in en zh; do
    start=$(uptime_s)
    # English with the vendor collection alone; Chinese with a composite keyboard laid out as
    # Wine can show it (vendor collection first), typed on throughout.
    KEYBOARD_LAYOUT=(--layout vendor)
    [ "$language" = zh ] && KEYBOARD_LAYOUT=(--layout vendor-first --type-every 200)
    log_file=$DIR/runs/kernel-$language.log
    ( window_run "$language" ) >"$log_file" 2>&1
    status=$?
    if [ $status != 0 ]; then
        # Once more, as for the flasher's cases; the first try's log stays beside.
        mv "$log_file" "$DIR/runs/kernel-$language.first-try.log"
        ( window_run "$language" ) >"$log_file" 2>&1
        status=$?
    fi
    echo "@@window kernel-$language $status"
    echo "@@time window-$language $(since "$start")"
done
