#!/usr/bin/env bash
# Boots the real TavixGopDriver.efi in OVMF under QEMU and checks, from the
# UEFI shell's console and the driver's debug log, that it
#   - runs its entry point and prints its entry lines;
#   - is listed by `drivers` with its name and driver-binding version;
#   - binds to nothing in the VM, so no Start line appears and it manages no
#     controller after `connect -r`. The VM has two VGA-class devices with
#     foreign vendor IDs: QEMU's standard VGA at 0:2.0, where the graphics
#     device is expected, which OVMF's video driver holds, and an ATI VGA
#     at 0:3.0 that no OVMF driver takes, so Supported itself must read its
#     PCI identity and refuse it;
#   - unloads cleanly.
# The shell runs startup.nsh (load, drivers, connect -r) and waits at its
# prompt; this script reads the driver's handle from the listing and types
# `finish.nsh <handle>` (unload, drivers, reset -s) on the serial console.
#
# usage: run-qemu-test.sh IMAGE.efi WORKDIR
# environment: TAVIX_EXPECTED_DRIVER_NAME, TAVIX_EXPECTED_VERSION (hex),
#   TAVIX_EXPECTED_VERSION_STRING (major.minor.build), TAVIX_EXPECTED_SIMULATION (enabled|disabled), TAVIX_DEBUG_PORT;
#   optional TAVIX_OVMF_CODE, TAVIX_OVMF_VARS, TAVIX_QEMU_TIMEOUT (seconds).
set -euo pipefail
image=${1:?usage: run-qemu-test.sh IMAGE.efi WORKDIR}
work=${2:?usage: run-qemu-test.sh IMAGE.efi WORKDIR}
here=$(cd "$(dirname "$0")" && pwd)
name=${TAVIX_EXPECTED_DRIVER_NAME:?}
version=${TAVIX_EXPECTED_VERSION:?}
version_string=${TAVIX_EXPECTED_VERSION_STRING:?}
simulation=${TAVIX_EXPECTED_SIMULATION:?}
debug_port=${TAVIX_DEBUG_PORT:-0x402}
ovmf_code=${TAVIX_OVMF_CODE:-/usr/share/OVMF/OVMF_CODE_4M.fd}
ovmf_vars=${TAVIX_OVMF_VARS:-/usr/share/OVMF/OVMF_VARS_4M.fd}
limit=${TAVIX_QEMU_TIMEOUT:-90}

# --- prerequisites -----------------------------------------------------------
missing=()
for tool in qemu-system-x86_64 mformat mcopy timeout; do
  command -v "$tool" >/dev/null || missing+=("program $tool")
done
for file in "$ovmf_code" "$ovmf_vars"; do
  [ -f "$file" ] || missing+=("file $file")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "FAIL: cannot boot the driver in firmware, missing: ${missing[*]}"
  echo "Install the Debian packages qemu-system-x86, ovmf and mtools (scripts/install-deps.sh does)."
  exit 1
fi
if [ ! -f "$image" ]; then
  echo "FAIL: $image was not built (the firmware image needs clang++ and lld-link; see the configure warning)"
  exit 1
fi
if ((debug_port == 0)); then
  echo "FAIL: the image was built without log output (TAVIX_EFI_DEBUG_PORT=0); the test reads the driver's log"
  exit 1
fi

# --- the VM's disk and variable store ------------------------------------------
rm -rf "$work"
mkdir -p "$work"
serial=$work/serial.log
console=$work/console.txt
debug=$work/debug.log
disk=$work/test-disk.img
cp "$ovmf_vars" "$work/OVMF_VARS_4M.fd"
chmod u+w "$work/OVMF_VARS_4M.fd"
# A 2.88 MB FAT volume without partition table; the firmware mounts it as FS0.
mformat -i "$disk" -C -f 2880 -v TAVIXTEST ::
mcopy -i "$disk" "$image" ::/TavixGopDriver.efi
mcopy -i "$disk" "$here/startup.nsh" "$here/finish.nsh" ::/
: >"$serial"
: >"$debug"

report_failure() {
  echo "FAIL: $1"
  echo "---- shell console ($serial, escape sequences removed) ----"
  clean_console
  cat "$console"
  echo "---- debug log ($debug) ----"
  cat "$debug"
  exit 1
}

# The shell draws on a terminal: drop its escape sequences and carriage
# returns so that each output line is a plain line.
clean_console() {
  sed -e 's/\x1b\[[0-9;?=]*[A-Za-z]//g' -e 's/\r//g' "$serial" >"$console"
}

# --- boot ----------------------------------------------------------------------
# The serial console is QEMU's stdin/stdout (logged to $serial); keys are
# written into a FIFO held open here, so QEMU never sees end of input.
keys_fifo=$work/keys
mkfifo "$keys_fifo"
exec {keys}<>"$keys_fifo"
timeout "$limit" qemu-system-x86_64 \
  -machine q35,accel=tcg -nographic -nodefaults -m 256 -no-reboot -monitor none \
  -drive if=pflash,format=raw,unit=0,readonly=on,file="$ovmf_code" \
  -drive if=pflash,format=raw,unit=1,file="$work/OVMF_VARS_4M.fd" \
  -drive if=none,id=testdisk,format=raw,file="$disk" -device virtio-blk-pci,drive=testdisk \
  -device VGA,addr=02.0 -device ati-vga,addr=03.0 \
  -chardev stdio,id=console,signal=off,logfile="$serial" -serial chardev:console \
  -debugcon file:"$debug" -global isa-debugcon.iobase="$debug_port" \
  <"$keys_fifo" >/dev/null 2>"$work/qemu-stderr.log" &
qemu=$!

# Waits until the cleaned console matches the awk condition, or QEMU ends.
wait_for_console() {
  while :; do
    clean_console
    awk "$1 { found = 1 } END { exit !found }" "$console" && return 0
    kill -0 "$qemu" 2>/dev/null || return 1
    sleep 0.2
  done
}

# Any key but ESC starts startup.nsh without the five-second countdown.
if wait_for_console '/Press ESC in [0-9]+ seconds/'; then
  printf '\r' >&"$keys"
fi
# The prompt after the last marker of startup.nsh: the shell reads input.
ready=0
if wait_for_console '/^TAVIX-CHECK: ready$/ { ready = 1 } ready && /FS0:\\>/'; then
  ready=1
fi

# Field N (1-based) of our driver's line in the `drivers -sfo` output of the
# console section that starts at marker FROM and ends at marker TO. Lines
# look like: DriversInfo,"HANDLE","VERSION","TYPE","CFG","DIAG","#D","#C","NAME","IMAGE"
driver_field() {
  awk -v from="TAVIX-CHECK: $1" -v to="TAVIX-CHECK: $2" -v field="$3" '
    $0 == from { inside = 1; next }
    $0 == to { inside = 0 }
    inside && /^DriversInfo,/ && index($0, "\\TavixGopDriver.efi\"") {
      line = substr($0, length("DriversInfo,\"") + 1)
      sub(/"$/, "", line)
      split(line, fields, "\",\"")
      print fields[field]
      exit
    }' "$console"
}

handle=
if ((ready)); then
  handle=$(driver_field loaded connect 1)
fi
if [ -n "$handle" ]; then
  printf 'finish.nsh %s\r' "$handle" >&"$keys"
elif ((ready)); then
  printf 'reset -s\r' >&"$keys"
fi
qemu_status=0
wait "$qemu" || qemu_status=$?
exec {keys}>&-
clean_console

# --- checks --------------------------------------------------------------------
if ((qemu_status == 124)); then
  report_failure "the VM did not power off within ${limit} s"
elif ((qemu_status != 0)); then
  report_failure "QEMU exited with status $qemu_status: $(cat "$work/qemu-stderr.log")"
fi
((ready)) || report_failure "the shell never finished startup.nsh"
grep -q "^Image 'FS0:\\\\TavixGopDriver.efi' loaded at .* - Success$" "$console" ||
  report_failure "the shell did not load the image"
[ -n "$handle" ] || report_failure "drivers -sfo does not list TavixGopDriver.efi after load"

# The driver's own log lines (level tag, function name) must be exactly the
# entry point's, in order: nothing accepted a controller, so neither
# Supported's acceptance line nor any Start line may follow.
expected_log=$(printf '%s\n' \
  "[INFO]:[TavixGopDriverEntryPoint()]:[Tavix Gop Driver EntryPoint]" \
  "[INFO]:[TavixGopDriverEntryPoint()]:[Simulation mode is ${simulation}.]" \
  "[INFO]:[SetupComponentNameStrings()]:[GOP Driver Version: ${version_string}]" \
  "[INFO]:[TavixGopDriverEntryPoint()]:[TavixGopDriverEntryPoint() exited with Success]")
driver_log=$(tr -d '\r' <"$debug" | grep -E '^\[(INFO|WARN|WARNING|ERROR|EXCEPTION)\]:\[[A-Za-z0-9_]+\(\)\]:\[' || true)
if [ "$driver_log" != "$expected_log" ]; then
  report_failure "the driver's log lines differ from the entry point's:
expected:
$expected_log
got:
$driver_log"
fi

for section in "loaded connect" "connected ready"; do
  read -r from to <<<"$section"
  listed_name=$(driver_field "$from" "$to" 8)
  listed_version=$(driver_field "$from" "$to" 2)
  devices=$(driver_field "$from" "$to" 6)
  children=$(driver_field "$from" "$to" 7)
  [ "$listed_name" = "$name" ] ||
    report_failure "after '$from' drivers lists the name '$listed_name', expected '$name'"
  [ -n "$listed_version" ] && ((16#$listed_version == 16#$version)) ||
    report_failure "after '$from' drivers lists version '$listed_version', expected $version"
  [ "$devices" = 0 ] && [ "$children" = 0 ] ||
    report_failure "after '$from' the driver manages $devices controller(s) and $children child(ren), expected none"
done
# QEMU's display device was there to be refused: OVMF's own video driver
# manages it.
awk '$0 == "TAVIX-CHECK: connected" { inside = 1 } inside && /^DriversInfo,/ && /"QEMU Video Driver"/' "$console" |
  grep -q '^DriversInfo,"[^"]*","[^"]*","[^"]*","[^"]*","[^"]*","[1-9]' ||
  report_failure "the VM's VGA device is not managed by OVMF's video driver, so the refusal proves nothing"

# The shell reports the unloaded handle by address, not by index.
awk '$0 == "TAVIX-CHECK: unload" { inside = 1 } $0 == "TAVIX-CHECK: unloaded" { inside = 0 } inside' "$console" |
  grep -Eqx 'Unload - Handle \[[0-9A-F]+\] Result Success\.' ||
  report_failure "unload of handle $handle did not succeed"
grep -qx "TAVIX-CHECK: done" "$console" || report_failure "finish.nsh did not run to its end"
[ -z "$(driver_field unloaded done 1)" ] || report_failure "drivers still lists the driver after unload"

echo "PASS: TavixGopDriver.efi loaded as handle $handle, listed as '$name' version $version," \
  "bound to nothing, unloaded"
