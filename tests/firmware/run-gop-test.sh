#!/usr/bin/env bash
# Boots OVMF in QEMU with the graphics function served by tavix-sim
# (scripts/firmware-gop.sh) and checks that the real TavixGopDriver.efi drives
# the simulated display engine from inside real firmware:
#   - the shell's `drivers`, `devices` and `dh` show our driver managing the
#     graphics function, with one child that carries the GOP;
#   - the driver's log shows the Start chain of a lit display, and its first
#     mode set is the mode the monitor's EDID asks for;
#   - the pipe sends that mode, and after `cls` and an `echo` of a marker its
#     picture holds text-coloured pixels where the shell printed the marker,
#     background everywhere below: the firmware console drew through our GOP.
# The listings go to files on the VM's disk (read back with mtools), so the
# screen itself only shows the marker.
#
# usage: run-gop-test.sh BUILD_DIR WORKDIR
# environment: TAVIX_EXPECTED_DRIVER_NAME; optional TAVIX_GOP_TEST_TIMEOUT (seconds).
set -euo pipefail
build=${1:?usage: run-gop-test.sh BUILD_DIR WORKDIR}
work=${2:?usage: run-gop-test.sh BUILD_DIR WORKDIR}
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
name=${TAVIX_EXPECTED_DRIVER_NAME:?}
limit=${TAVIX_GOP_TEST_TIMEOUT:-300}
scenario=$top/scenarios/qemu-shell.yaml
marker=TAVIX-SHELL-MARKER

for tool in qemu-system-x86_64 mformat mcopy mtype timeout python3; do
  command -v "$tool" >/dev/null || { echo "FAIL: missing program $tool (scripts/install-deps.sh installs it)"; exit 1; }
done
rm -rf "$work"
mkdir -p "$work"
cat >"$work/commands.nsh" <<NSH
@echo -off
drivers > fs0:\\drivers.txt
devices > fs0:\\devices.txt
dh -p GraphicsOutput > fs0:\\gop.txt
cls
echo $marker
NSH

fail() {
  echo "FAIL: $1"
  for log in serial.log debug.log serve.log; do
    echo "---- $log ----"
    sed -e 's/\x1b\[[0-9;?=]*[A-Za-z]//g' -e 's/\r//g' "$work/$log" 2>/dev/null | tail -n 60
  done
  exit 1
}

status=0
TAVIX_BUILD_DIR=$build "$top/scripts/firmware-gop.sh" --no-build --work "$work" --scenario "$scenario" \
  --commands "$work/commands.nsh" --screenshot "$work/pictures" --timeout "$limit" || status=$?
[ "$status" = 0 ] || fail "the firmware run ended with status $status (124: it ran past ${limit} s)"

# --- the shell's listings -------------------------------------------------------
listing() { mtype -i "$work/disk.img" "::/$1" 2>/dev/null | tr -d '\r\000' | sed -e 's/\xff\xfe//'; }
drivers=$(listing drivers.txt)
devices=$(listing devices.txt)
gop=$(listing gop.txt)
# drivers: "DRV VERSION TYPE CFG DIAG #D #C DRIVER NAME IMAGE NAME" -- one
# controller, one child; the name column is cut at its width.
echo "$drivers" | awk -v name="${name:0:30}" 'index($0, name) && $6 == 1 && $7 == 1 { found = 1 } END { exit !found }' \
  || fail "drivers does not list \"$name\" managing one controller with one child:
$drivers"
# devices: the graphics function under our controller name with one child.
echo "$devices" | grep -E '^ *[0-9A-F]+ B .* 1 +Tavix\(R\) Graphics Controller' >/dev/null \
  || fail "devices does not show the graphics controller as a bus with one child:
$devices"
# dh: the child of the graphics function (its path shortened to the last
# nodes) carries the GOP, and the console took it (ConsoleOut).
echo "$gop" | grep -E '^ *[0-9A-F]+: .*ConsoleOut.*GraphicsOutput.*0x2,0x0\)/AcpiAdr\(0x[0-9A-F]+\)' >/dev/null \
  || fail "dh -p GraphicsOutput shows no console GOP on a child of the graphics function:
$gop"

# --- the driver's log: the Start chain of a lit display -----------------------------
edid=$(sed -n 's/^ *edid: *//p' "$scenario" | head -n 1)
read -r width height < <(python3 - "$(dirname "$scenario")/$edid" <<'PY'
import sys
d = open(sys.argv[1], "rb").read()[54:72]
print(d[2] | (d[4] >> 4) << 8, d[5] | (d[7] >> 4) << 8)
PY
)
debug=$(tr -d '\r' <"$work/debug.log")
previous=0
for line in "GOP Driver Start() called." "Driver is starting for the first time" \
            "Mode set called for mode number: ${width}x${height} with 4 bytes per pixel." \
            "Full set mode flag is set for display to activate" \
            "TavixGopDriverBindingStartWorker() call completed successfully."; do
  at=$(echo "$debug" | tail -n +$((previous + 1)) | grep -n -F -- "$line" | head -n 1 | cut -d: -f1)
  [ -n "$at" ] || fail "the driver's log lacks, after the lines before it in the chain: \"$line\""
  previous=$((previous + at))
done
echo "$debug" | grep -q '\[ERROR\]:\[Gal' && fail "the engine library logged an error:
$(echo "$debug" | grep '\[ERROR\]:\[Gal')"
# The console asked for its own mode after the driver's first one; the pipe
# keeps the monitor's timing and scales the console's frame to it.
console=$(echo "$debug" | sed -n 's/.*Mode set called for mode number: \([0-9]*x[0-9]*\) .*/\1/p' | tail -n 1)

# --- the picture ---------------------------------------------------------------------
picture=$(ls "$work"/pictures/pipe-*.png 2>/dev/null | head -n 1)
[ -n "$picture" ] || fail "tavix-sim wrote no picture of a lit pipe"
python3 "$here/check-shell-picture.py" "$picture" "$width" "$height" "${console%x*}" "${console#*x}" "${#marker}" \
  || fail "the picture $picture does not show the shell's marker"
echo "PASS: the shell drew through our GOP (${width}x${height} pipe, console ${console}); $picture"
