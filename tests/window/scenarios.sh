# The window scenarios. Each starts the program in a fresh session and checks what a user
# would see, step by step; texts are checked in the session's language.

if [ "$LANG_TAG" = zh ]; then
  T_CAPTION="Quorlin Update v2.15"
  T_BUTTON="USB 升级"
  T_UPGRADED="升级成功。"
  T_NEW_FIRMWARE="升级新固件"
  T_FILE_TYPE="文件类型中显示的内容"
  T_INSTRUCTIONS='1. 插入 USB 线。 \r\n\r\n2. 点击 USB 升级按钮，选择固件文件(.dat)升级。'
  T_NOTE="仅支持QuorlinKorvel键盘"
else
  T_CAPTION="Quorlin Update v2.15"
  T_BUTTON="USB Update"
  T_UPGRADED="Firmware upgraded!"
  T_NEW_FIRMWARE="New firmware"
  T_FILE_TYPE="File type"
  T_INSTRUCTIONS='1. Connect to PC via USB cable.\r\n\r\n2. Click "USB Update" button and select firmware file\r\n   (.dat).'
  T_NOTE="For Quorlin Korvel Keyboard only"
fi

GET_VERSION=60
WRITE_DATA=64
FINISH_UPDATE=66

progress_pos() { drv state | sed -n 's/^ *progress.pos=//p'; }

# What the window shows when it has just opened.
expect_opened() {
  local enabled=$1
  check expect --within 10000 window=shown "caption=$T_CAPTION" "button.text=$T_BUTTON" \
    "button.enabled=$enabled" progress.pos=0 progress.max=100 "label.text=$T_UPGRADED" \
    label.visible=0 "instructions.text=$T_INSTRUCTIONS" "note.text=$T_NOTE"
}

close_program() {
  check close
  check gone 5000
  wait "$PROGRAM_PID" 2>/dev/null
}

# Clicks the update button, confirms, and chooses the firmware file in the file dialog.
begin_update() {
  check click
  check answer ok 5000
  check file-open "$(winpath "$1")" 5000
}

# The shipped program, on Wine's own HID devices: no keyboard among them.
scenario_absent() {
  install_program "$UPDATE_EXE" yes
  start_program
  check wait-window 30000
  expect_opened 0
  shot start-absent
  # The button stays out of reach; a click that comes anyway starts nothing.
  check post-click
  check no-box 1500
  close_program
}

# Keyboard present at start: one version query before the window shows, the button
# enabled. Unplugged: button disabled, caption kept, debugger told. Plugged in again: the
# version is known, so no second query.
scenario_presence() {
  install_program "$UPDATE_VIRTUAL_EXE" yes
  start_keyboard --version V1.2.3
  start_program
  check wait-window 30000
  expect_opened 1
  [ "$(requests $GET_VERSION)" = 1 ] || fail "version queries at start: $(requests $GET_VERSION), wanted 1"
  [ "$(debug_lines 'm_DevicePath:vkbd0-app\n')" -ge 1 ] || fail "no m_DevicePath line"
  shot start-present

  stop_keyboard
  check expect --within 5000 button.enabled=0 "caption=$T_CAPTION"
  shot unplugged
  [ "$(debug_lines "$T_CAPTION")" = 1 ] || fail "removal written $(debug_lines "$T_CAPTION") times to the debugger output, wanted once"

  start_keyboard --version V1.2.3
  check expect --within 5000 button.enabled=1
  sleep 1
  [ "$(requests $GET_VERSION)" = 0 ] || fail "version queried again although known"
  # A device-tree change while the keyboard is there leaves the button as it is.
  check devnodes
  check expect button.enabled=1

  # The confirmation shows the version read at start; Cancel leaves the window ready.
  check click
  check expect --within 5000 box=message "box.caption=$T_CAPTION" \
    "box.text=$T_NEW_FIRMWARE V1.2.3\\n\\n" box.buttons=ok,cancel window.enabled=0
  shot confirm
  check answer cancel 3000
  check expect --within 3000 box=none button.enabled=1 progress.pos=0 window.enabled=1
  [ "$(debug_lines 'MessageBox == IDCANCEL\n')" = 1 ] || fail "Cancel not written to the debugger output"

  # A file dialog closed without a file leaves the window as it was; nothing is flashed.
  check click
  check answer ok 5000
  check expect --within 5000 box=file "file.types=$T_FILE_TYPE(*.bin)"
  shot file-dialog
  check file-cancel 5000
  check expect --within 3000 box=none button.enabled=1 progress.pos=0 label.visible=0
  sleep 1
  [ "$(requests $WRITE_DATA)" = 0 ] || fail "firmware written without a file"
  close_program
}

# A whole update: confirmation, file, progress, success, then the new version on the
# keyboard's next arrival.
scenario_update() {
  install_program "$UPDATE_VIRTUAL_EXE" yes
  local firmware="$RUN/firmware files/korvel new.bin"
  mkdir -p "$(dirname "$firmware")"
  make_firmware "$firmware" 24576
  start_keyboard --version V2.15.0001 --new-version V2.16.0007 --late-ms 2 \
    --restart-delay 1500 --save-image "$RUN/received.bin"
  start_program
  check wait-window 30000
  expect_opened 1
  shot start

  check click
  check expect --within 5000 box=message "box.text=$T_NEW_FIRMWARE V2.15.000\\n"
  shot confirm
  check answer ok 3000
  check expect --within 5000 box=file "file.types=$T_FILE_TYPE(*.bin)"
  shot file-dialog
  check file-open "$(winpath "$firmware")" 5000
  check expect --within 3000 button.enabled=0

  # The bar follows the flasher.
  local seen=""
  for _ in $(seq 200); do
    pos=$(progress_pos)
    if [ "${pos:-0}" -ge 25 ] && [ "$pos" -le 75 ]; then seen=$pos; break; fi
    sleep 0.1
  done
  [ -n "$seen" ] || fail "progress never seen between 25 and 75"
  shot mid-update
  check expect button.enabled=0 box=none

  check expect --within 30000 box=message "box.caption=$T_CAPTION" "box.text=\\n $T_UPGRADED \\n" box.buttons=ok
  shot success-box
  # The keyboard restarts while the box is open; its return offers no second update.
  wait_for_log "ARRIVE vkbd0-app" 10 || fail "keyboard did not restart"
  check expect button.enabled=0 box=message
  check answer ok 3000
  check expect --within 3000 box=none label.visible=1 progress.pos=0 button.enabled=1
  shot after-success
  cmp -s "$firmware" "$RUN/received.bin" || fail "the keyboard received another image"

  # Next arrival: the version is read anew and the next confirmation shows it.
  stop_keyboard
  check expect --within 5000 button.enabled=0
  start_keyboard --version V2.16.0007
  check expect --within 15000 button.enabled=1
  [ "$(requests $GET_VERSION)" = 1 ] || fail "version not read anew on the next arrival"
  check click
  check expect --within 5000 box=message "box.text=$T_NEW_FIRMWARE V2.16.000\\n"
  check answer cancel 3000
  check expect --within 3000 label.visible=1 button.enabled=1
  close_program
}

# A firmware file whose name no ANSI code page holds whole, on an English system: the flasher
# receives the name as the file dialog gave it, and the keyboard the whole image.
scenario_unicode_path() {
  install_program "$UPDATE_VIRTUAL_EXE" yes
  local firmware="$RUN/固件 文件/😀 固件.bin"
  mkdir -p "$(dirname "$firmware")"
  make_firmware "$firmware" 4096
  start_keyboard --save-image "$RUN/received.bin"
  start_program
  check wait-window 30000
  check expect --within 5000 button.enabled=1
  begin_update "$firmware"
  check expect --within 30000 box=message "box.caption=$T_CAPTION" "box.text=\\n $T_UPGRADED \\n" box.buttons=ok
  shot success-box
  check answer ok 3000
  check expect --within 3000 box=none label.visible=1
  cmp -s "$firmware" "$RUN/received.bin" || fail "the keyboard received another image"
  close_program
}

# The flasher reports an error: the reader gives up, nothing is shown, the button stays
# disabled and the bar keeps its place until the keyboard arrives again.
scenario_flasher_fails() {
  install_program "$UPDATE_VIRTUAL_EXE" yes
  local firmware="$RUN/fw.bin"
  make_firmware "$firmware" 4096
  start_keyboard --refuse-verify
  start_program
  check wait-window 30000
  check expect --within 5000 button.enabled=1
  begin_update "$firmware"
  check expect --within 15000 progress.pos=100
  # "Verify failed" ends the flasher's output; the reader gives up some six seconds later.
  check no-box 9000
  check expect button.enabled=0 progress.pos=100 label.visible=0
  shot gave-up
  # A click that comes anyway does not start another update once the first has ended, as
  # the button is disabled; the next arrival makes it available again.
  stop_keyboard
  start_keyboard
  check expect --within 10000 button.enabled=1 progress.pos=100
  close_program
}

# A flasher that falls silent for longer than the reader waits: the reader gives up, but the
# update lasts until the flasher has ended, and what the flasher printed after that (its
# "Update completed" included) never reaches the next update's reader.
scenario_stale_output() {
  install_program "$UPDATE_VIRTUAL_EXE" yes
  local firmware="$RUN/fw.bin"
  make_firmware "$firmware" 512
  start_keyboard --late-ms 450 --no-restart
  start_program
  check wait-window 60000
  check expect --within 5000 button.enabled=1
  begin_update "$firmware"
  check expect --within 10000 button.enabled=0
  # While the first flasher works, no second update can start, whatever comes.
  check post-click
  check no-box 2000
  # The reader gives up long before the flasher is done: the bar stops following it while
  # the keyboard still receives data. A click now must not start a second flasher run.
  local gave_up="" before after written
  for _ in $(seq 30); do
    before=$(progress_pos)
    written=$(requests $WRITE_DATA)
    sleep 1.5
    after=$(progress_pos)
    if [ "$before" = "$after" ] && [ "$(requests $WRITE_DATA)" -gt "$written" ]; then
      gave_up=1
      break
    fi
  done
  [ -n "$gave_up" ] || fail "the reader never gave up while the flasher wrote"
  [ "$(requests $FINISH_UPDATE)" = 0 ] || fail "the flasher finished too early for this check"
  check post-click
  check no-box 2000
  [ "$(requests $FINISH_UPDATE)" = 0 ] || fail "the flasher finished too early for this check"
  local done=""
  for _ in $(seq 600); do
    [ "$(requests $FINISH_UPDATE)" -ge 1 ] && { done=1; break; }
    sleep 0.1
  done
  [ -n "$done" ] || fail "the slow flasher never finished"
  check no-box 500
  check expect button.enabled=0 label.visible=0
  shot gave-up-while-flashing
  # Plugged in again, a keyboard that now refuses the image: the second update must not be
  # taken for a success by the first run's leftover output.
  stop_keyboard
  start_keyboard --refuse-verify
  check expect --within 10000 button.enabled=1
  begin_update "$firmware"
  check no-box 12000
  check expect button.enabled=0 label.visible=0
  close_program
}

# zapload4.exe missing beside update.exe: the version query finds nothing and gives up, the
# button is offered all the same, and an update ends silently with the button disabled.
scenario_no_flasher() {
  install_program "$UPDATE_VIRTUAL_EXE" no
  start_keyboard
  local firmware="$RUN/fw.bin"
  make_firmware "$firmware" 1024
  local started=$SECONDS
  start_program
  check wait-window 30000
  [ $((SECONDS - started)) -ge 5 ] || fail "window shown before the version query gave up"
  expect_opened 1
  check click
  check expect --within 5000 box=message "box.text=$T_NEW_FIRMWARE \\n"
  check answer ok 3000
  check file-open "$(winpath "$firmware")" 5000
  check expect --within 3000 button.enabled=0
  check no-box 8000
  check expect button.enabled=0 progress.pos=0 label.visible=0
  shot no-flasher
  close_program
}

# Closing the window during an update ends the program at once.
scenario_close_during_update() {
  install_program "$UPDATE_VIRTUAL_EXE" yes
  local firmware="$RUN/fw.bin"
  make_firmware "$firmware" 4096
  start_keyboard --late-ms 20 --no-restart
  start_program
  check wait-window 30000
  begin_update "$firmware"
  check expect --within 10000 button.enabled=0
  sleep 1
  check close
  check gone 3000
  for _ in $(seq 50); do
    kill -0 "$PROGRAM_PID" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$PROGRAM_PID" 2>/dev/null && fail "update.exe still running after its window closed"
  return 0
}

flashers_running() { drv processes zapload4.exe | sed -n 's/^ *processes=//p'; }

# A flasher that never ends nor prints: the version query gives up on it, and the update
# waits for it only as long as a working flasher can stay silent, then ends it, runs its own
# flasher (which hangs as well), gives up on that, ends it too, and is over: the keyboard's
# next arrival offers the button again and a click asks anew.
scenario_hung_flasher() {
  install_program "$UPDATE_VIRTUAL_EXE" no
  cp "$HUNG_FLASHER_EXE" "$APP_DIR/zapload4.exe"
  local starts="$APP_DIR/starts.log"
  local firmware="$RUN/fw.bin"
  make_firmware "$firmware" 1024
  start_keyboard
  start_program
  check wait-window 30000
  expect_opened 1
  [ "$(flashers_running)" = 1 ] || fail "the version query's flasher is not running: $(flashers_running)"
  begin_update "$firmware"
  check expect --within 3000 button.enabled=0
  # Over once the update's own flasher has started and no flasher runs any more.
  local ended="" count
  for _ in $(seq 80); do
    count=$(flashers_running)
    if [ "$count" = 0 ] && grep -q -- ' -f ' "$starts" 2>/dev/null; then ended=1; break; fi
    sleep 1
  done
  [ -n "$ended" ] || fail "hung flashers still running: $count"
  [ "$(grep -c . "$starts")" = 2 ] || fail "flasher starts: $(grep -c . "$starts"), wanted 2"
  check expect box=none button.enabled=0 progress.pos=0 label.visible=0
  shot hung-flashers-ended
  # The update is over: the keyboard's next arrival offers the button (after a version query
  # that gives up on a third hung flasher), and a click asks again.
  stop_keyboard
  start_keyboard
  check expect --within 15000 button.enabled=1
  check click
  check expect --within 5000 box=message "box.caption=$T_CAPTION"
  check answer cancel 3000
  check expect --within 3000 box=none button.enabled=1
  close_program
}

# The keyboard is unplugged and plugged in again while an update writes it: the run fails and
# its reader gives up. The keyboard's arrival came while the update ran; the update's end
# looks for it, so the button is offered again without another plug-in.
scenario_fails_while_replugged() {
  install_program "$UPDATE_VIRTUAL_EXE" yes
  local firmware="$RUN/fw.bin"
  make_firmware "$firmware" 4096
  start_keyboard --late-ms 25 --no-restart
  start_program
  check wait-window 30000
  check expect --within 5000 button.enabled=1
  begin_update "$firmware"
  check expect --within 10000 button.enabled=0
  local writing="" pos
  for _ in $(seq 100); do
    pos=$(progress_pos)
    [ "${pos:-0}" -ge 10 ] && { writing=1; break; }
    sleep 0.1
  done
  [ -n "$writing" ] || fail "the update never wrote"
  stop_keyboard
  start_keyboard --version V1.2.3
  # Meanwhile the reader gives up on the failed run; the window shows no message.
  check expect --within 20000 button.enabled=1
  check expect box=none label.visible=0
  shot offered-after-failed-run
  [ "$(requests $WRITE_DATA)" = 0 ] || fail "the failed run wrote to the keyboard that came back"
  [ "$(requests $GET_VERSION)" = 0 ] || fail "version queried again although known"
  check click
  check expect --within 5000 box=message "box.text=$T_NEW_FIRMWARE 1.00\\n\\n"
  check answer cancel 3000
  close_program
}

# A confirmation box that cannot be shown ends the update like any other end: the next click
# asks again.
scenario_box_fails() {
  install_program "$UPDATE_VIRTUAL_EXE" yes
  start_keyboard
  export UPDATE_VIRTUAL_FAILING_BOXES=1
  start_program
  unset UPDATE_VIRTUAL_FAILING_BOXES
  check wait-window 30000
  check expect --within 5000 button.enabled=1
  check click
  check no-box 2000
  check expect button.enabled=1 progress.pos=0 window.enabled=1
  check click
  check expect --within 5000 box=message "box.text=$T_NEW_FIRMWARE 1.00\\n\\n" box.buttons=ok,cancel
  shot confirm-after-failed-box
  check answer cancel 3000
  check expect --within 3000 box=none button.enabled=1 progress.pos=0
  [ "$(debug_lines 'MessageBox == IDCANCEL\n')" = 1 ] || fail "Cancel not written to the debugger output"
  close_program
}

# Started twice, the program keeps one window: the second start brings the first window to
# the front and ends without touching the keyboard.
scenario_second_start() {
  install_program "$UPDATE_VIRTUAL_EXE" yes
  start_keyboard
  # A double-click too many: two starts at the same moment.
  start_program
  local first=$PROGRAM_PID
  (cd "$RUN" && exec wine "$APP_DIR/update.exe" >"$RUN/update-2.out" 2>"$RUN/update-2.err") &
  local second=$!
  check wait-window 30000
  local one_left=""
  for _ in $(seq 150); do
    if ! kill -0 "$first" 2>/dev/null || ! kill -0 "$second" 2>/dev/null; then one_left=1; break; fi
    sleep 0.1
  done
  [ -n "$one_left" ] || fail "both starts still running"
  check expect --within 10000 windows=1 window=shown button.enabled=1
  [ "$(requests $GET_VERSION)" = 1 ] || fail "version queries: $(requests $GET_VERSION), wanted 1"
  kill -0 "$first" 2>/dev/null || PROGRAM_PID=$second
  # Later, with the window minimised: a third start brings it back to the front.
  check minimize
  check expect window.iconic=1
  (cd "$RUN" && exec wine "$APP_DIR/update.exe" >"$RUN/update-3.out" 2>"$RUN/update-3.err") &
  local third=$!
  local ended=""
  for _ in $(seq 150); do
    kill -0 "$third" 2>/dev/null || { ended=1; break; }
    sleep 0.1
  done
  [ -n "$ended" ] || fail "the third start did not end"
  check expect --within 5000 windows=1 window.iconic=0 window.foreground=1
  shot brought-to-front
  [ "$(requests $GET_VERSION)" = 1 ] || fail "a later start queried the keyboard"
  close_program
}
