# Pieces of a window-test session, sourced by run-scenario.sh: a display of its own, a fresh
# Wine session in the window tests' prefix, the program, the simulated keyboard, screenshots,
# and the clean-up of everything started here.
#
# Expected in the environment: WORK (the window tests' folder in the build tree), SHOTS (where
# screenshots go), DRIVER_EXE.

SESSION_PIDS=()
DISPLAY_FD_DIR=""
KEYBOARD_PID=""
KEYBOARD_PORT=""
STEP=0

log() { printf '[%s] %s\n' "$(date +%T.%3N)" "$*"; }
fail() { log "FAILED: $*"; exit 1; }

# Locales for LANG: the system may not have them generated, so they are made here once.
prepare_locales() {
  export LOCPATH="$WORK/locale"
  mkdir -p "$LOCPATH"
  (
    flock 9
    for l in en_US zh_CN; do
      [ -d "$LOCPATH/$l.UTF-8" ] || localedef -i "$l" -f UTF-8 "$LOCPATH/$l.UTF-8" 2>/dev/null ||
        [ -d "$LOCPATH/$l.UTF-8" ]
    done
  ) 9>"$WORK/locale.lock"
}

# The prefix is made once. Its programs run in a virtual desktop, so that Wine draws the
# window frames and captions the screenshots show.
prepare_prefix() {
  export WINEPREFIX="$WORK/prefix"
  export WINEDLLOVERRIDES="mscoree,mshtml="
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.window-tests-ready" ]; then
      WINEDEBUG=-all DISPLAY= wineboot -i >/dev/null 2>&1
      WINEDEBUG=-all wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
      WINEDEBUG=-all wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 800x600 /f >/dev/null 2>&1
      wineserver -w
      touch "$WINEPREFIX/.window-tests-ready"
    fi
  ) 9>"$WORK/prefix.lock"
}

start_display() {
  DISPLAY_FD_DIR=$(mktemp -d)
  mkfifo "$DISPLAY_FD_DIR/fd"
  Xvfb -displayfd 5 -noreset -screen 0 800x600x24 5>"$DISPLAY_FD_DIR/fd" 2>"$RUN/xvfb.log" &
  SESSION_PIDS+=($!)
  # Kept open for Xvfb's whole run: it may write again, and a closed pipe would end it.
  exec 6<"$DISPLAY_FD_DIR/fd"
  local number
  read -r -t 20 -u 6 number || fail "Xvfb did not start"
  export DISPLAY=":$number"
  log "display $DISPLAY"
}

# A new Wine session, so that it draws on this display: whatever session the prefix still
# had is ended, and the first program started here begins the next one.
start_wine_session() {
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  # The debugger output (OutputDebugString) goes to the program's standard error, as
  #   ...:warn:seh:OutputDebugStringA "text\n"
  export WINEDEBUG="-all,+debugstr,warn+seh"
}

stop_everything() {
  local status=$?
  set +e
  [ -n "$KEYBOARD_PID" ] && stop_keyboard
  if [ -n "${WINEPREFIX:-}" ]; then
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
  fi
  for pid in "${SESSION_PIDS[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  exec 6<&- 2>/dev/null
  [ -n "$DISPLAY_FD_DIR" ] && rm -rf "$DISPLAY_FD_DIR"
  exit $status
}

begin_session() {
  RUN="$WORK/runs/$SCENARIO-$LANG_TAG"
  mkdir -p "$WORK"
  rm -rf "$RUN"
  mkdir -p "$RUN" "$SHOTS"
  rm -f "$SHOTS/$SCENARIO-$LANG_TAG"-*.png
  trap stop_everything EXIT
  trap 'exit 1' INT TERM
  prepare_locales
  prepare_prefix
  start_display
  start_wine_session
  case "$LANG_TAG" in
    en) export LANG=en_US.UTF-8 ;;
    zh) export LANG=zh_CN.UTF-8 ;;
  esac
  export LC_ALL="$LANG"
}

winpath() { printf 'Z:%s' "${1//\//\\}"; }

# The driver, with its output kept in the run's log.
# Its output goes through a file, not a pipe: a Wine service that this call happens to start
# inherits the handles, and a captured pipe would then stay open for the session's life.
drv() {
  local out status
  wine "$DRIVER_EXE" "$@" >"$RUN/driver.out" 2>>"$RUN/driver.err"
  status=$?
  out=$(cat "$RUN/driver.out")
  printf '%s\n' "$out" >>"$RUN/driver.log"
  [ -n "$out" ] && printf '%s\n' "$out" | sed 's/^/    /'
  return $status
}

check() { log "check: $*"; drv "$@" || fail "$*"; }

shot() {
  STEP=$((STEP + 1))
  local file
  file=$(printf '%s/%s-%s-%02d-%s.png' "$SHOTS" "$SCENARIO" "$LANG_TAG" "$STEP" "$1")
  import -display "$DISPLAY" -window root "$file" || fail "screenshot $1"
  log "screenshot $file"
}

# The program's folder: a name with spaces, as an install folder may have.
install_program() {
  local exe=$1 with_flasher=$2
  APP_DIR="$RUN/Quorlin Update"
  mkdir -p "$APP_DIR"
  cp "$exe" "$APP_DIR/update.exe"
  if [ "$with_flasher" = yes ]; then
    cp "$FLASHER_VIRTUAL_EXE" "$APP_DIR/zapload4.exe"
  fi
}

start_program() {
  log "start $APP_DIR/update.exe ($LANG)"
  (cd "$RUN" && exec wine "$APP_DIR/update.exe" >"$RUN/update.out" 2>"$RUN/update.err") &
  PROGRAM_PID=$!
}

# The simulated keyboard; plugging in again reuses the port, so the program's bus address
# stays valid.
start_keyboard() {
  need_virtual_keyboard
  local port_arg=()
  [ -n "$KEYBOARD_PORT" ] && port_arg=(--port "$KEYBOARD_PORT")
  KEYBOARD_RUN=$((${KEYBOARD_RUN:-0} + 1))
  KEYBOARD_LOG="$RUN/keyboard-$KEYBOARD_RUN.log"
  rm -f "$RUN/port"
  "$VIRTUAL_KEYBOARD" "${port_arg[@]}" --port-file "$RUN/port" --log "$KEYBOARD_LOG" "$@" \
    >"$RUN/keyboard-$KEYBOARD_RUN.out" 2>&1 &
  KEYBOARD_PID=$!
  for _ in $(seq 100); do
    [ -s "$RUN/port" ] && break
    sleep 0.1
  done
  [ -s "$RUN/port" ] || fail "virtual-keyboard did not start"
  KEYBOARD_PORT=$(cat "$RUN/port")
  export ZAPLOAD_VIRTUAL_HID="127.0.0.1:$KEYBOARD_PORT"
  log "keyboard plugged in ($ZAPLOAD_VIRTUAL_HID) $*"
}

stop_keyboard() {
  kill "$KEYBOARD_PID" 2>/dev/null
  wait "$KEYBOARD_PID" 2>/dev/null
  KEYBOARD_PID=""
  log "keyboard unplugged"
}

# Requests the keyboard received with this command byte (hexadecimal, upper case).
requests() {
  local command=$1 logfile=${2:-$KEYBOARD_LOG}
  awk -v c="$command" '$2 == "OUT" && substr($4, 13, 2) == c { n++ } END { print n + 0 }' "$logfile"
}

wait_for_log() {
  local pattern=$1 seconds=$2 logfile=${3:-$KEYBOARD_LOG}
  for _ in $(seq $((seconds * 10))); do
    grep -q -- "$pattern" "$logfile" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# How many times the program wrote this text (escaped: \n for a line feed) to the debugger
# output.
debug_lines() { grep -c -F -- "OutputDebugStringA \"$1\"" "$RUN/update.err" || true; }

# A raw firmware image for the simulated keyboard: its information block names the model.
make_firmware() {
  local path=$1 size=$2
  python3 - "$path" "$size" <<'PY'
import sys
path, size = sys.argv[1], int(sys.argv[2])
name = b'KORVEL'
head = b'ABabJDFW' + bytes([1, len(name) + 1]) + name + b'\0'
body = bytes((i * 131 + 7) & 0xFF for i in range(size - len(head)))
open(path, 'wb').write(head + body)
PY
}

# The simulated keyboard comes from the native build; made there when missing.
need_virtual_keyboard() {
  [ -x "$VIRTUAL_KEYBOARD" ] && return 0
  log "building virtual-keyboard with the native preset"
  (
    flock 9
    cd "$SOURCE_DIR" && cmake --preset native >/dev/null &&
      cmake --build --preset native -j2 --target virtual-keyboard >/dev/null
  ) 9>"$WORK/native-build.lock" || fail "cannot build virtual-keyboard"
}
