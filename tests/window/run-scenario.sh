#!/usr/bin/env bash
# Runs one window scenario in one language: run-scenario.sh SCENARIO en|zh
#
# The update window runs under Wine on an Xvfb display of its own and is driven from outside
# by window_driver.exe; with the simulated keyboard, update-virtual.exe runs as update.exe
# beside zapload4-virtual.exe as zapload4.exe. Screenshots of the main steps go to $SHOTS.
#
# Environment (set by CTest): WORK SHOTS DRIVER_EXE UPDATE_EXE UPDATE_VIRTUAL_EXE
# FLASHER_VIRTUAL_EXE VIRTUAL_KEYBOARD
set -u
SCENARIO=$1
LANG_TAG=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/session.sh"
source "$here/scenarios.sh"

declare -F "scenario_$SCENARIO" >/dev/null || { echo "no scenario $SCENARIO" >&2; exit 2; }
begin_session
"scenario_$SCENARIO"
log "scenario $SCENARIO ($LANG_TAG) passed"
