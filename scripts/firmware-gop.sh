#!/usr/bin/env bash
# Runs the real TavixGopDriver.efi in real firmware: QEMU boots Debian's OVMF
# to the UEFI shell, with the graphics function at 0:2.0 served by tavix-sim
# through QEMU's multi-process proxy device (`tavix-sim serve`), so every
# configuration and BAR access of the firmware reaches the simulated display
# engine of the scenario.
#
# The driver goes in as a platform would ship it: the board's GOP policy
# (TavixBoardPolicy.efi, which carries the board's VBT) and the driver are
# Driver#### load options, so the boot manager loads them before it connects
# the consoles, finds our GOP on the graphics function, and the firmware's
# console -- the boot screen and the UEFI shell -- draws through it. The first
# run adds the two options in a short boot of its own (the variable store is
# kept in the work directory, so later runs skip it).
#
# usage: scripts/firmware-gop.sh [options]
#   --scenario FILE   the platform served (default scenarios/qemu-shell.yaml;
#                     its VBT must be the one TavixBoardPolicy.efi was built with)
#   --screenshot DIR  write DIR/pipe-<X>.png at exit (and on `kill -USR1 PID`
#                     of the tavix-sim process, which this script prints)
#   --work DIR        where the disk image, logs and variable store go
#                     (default build/firmware-gop, or build/firmware-gop-NAME)
#   --commands FILE   shell commands to run once the shell is up, then power
#                     off (default: an interactive shell on this terminal)
#   --cpu N           the CPU QEMU and the simulator are pinned to (default 0):
#                     one CPU for both makes each access a fast round trip
#   --timeout S       stop QEMU after S seconds (default: none when interactive)
#   --board NAME      the driver image built with cmake/boards/NAME.cmake (in
#                     BUILD/board-NAME), e.g. qemu-q35 for hardware mode
#   --no-build        use the build directory as it is (the tests do)
# environment: TAVIX_OVMF_CODE, TAVIX_OVMF_VARS, TAVIX_BUILD_DIR.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIX_BUILD_DIR:-$top/build}
scenario=$top/scenarios/qemu-shell.yaml
screenshots=
work=
commands=
cpu=0
limit=
rebuild=1
board=
while [ $# -gt 0 ]; do
  case "$1" in
    --scenario) scenario=$(realpath "$2"); shift 2 ;;
    --screenshot) screenshots=$(realpath -m "$2"); shift 2 ;;
    --work) work=$(realpath -m "$2"); shift 2 ;;
    --commands) commands=$(realpath "$2"); shift 2 ;;
    --cpu) cpu=$2; shift 2 ;;
    --timeout) limit=$2; shift 2 ;;
    --board) board=$2; shift 2 ;;
    --no-build) rebuild=0; shift ;;
    -h|--help) sed -n '16,31p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "firmware-gop.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
work=${work:-$build/firmware-gop${board:+-$board}}
ovmf_code=${TAVIX_OVMF_CODE:-/usr/share/OVMF/OVMF_CODE_4M.fd}
ovmf_vars=${TAVIX_OVMF_VARS:-/usr/share/OVMF/OVMF_VARS_4M.fd}

[ "$rebuild" = 1 ] && "$top/scripts/build.sh" >/dev/null
driver=$build/TavixGopDriver.efi
if [ -n "$board" ]; then
  config=$top/cmake/boards/$board.cmake
  [ -f "$config" ] || { echo "firmware-gop.sh: no board configuration $config" >&2; exit 2; }
  cmake -C "$config" -S "$top" -B "$build/board-$board" -G Ninja -DTAVIX_WERROR=ON >/dev/null
  cmake --build "$build/board-$board" --target tavix_efi >/dev/null
  driver=$build/board-$board/TavixGopDriver.efi
fi
for file in "$driver" "$build/TavixBoardPolicy.efi" "$build/tools/tavix-sim" \
            "$ovmf_code" "$ovmf_vars"; do
  [ -f "$file" ] || { echo "firmware-gop.sh: missing $file" >&2; exit 1; }
done

# --- the VM's disk: a FAT volume the firmware mounts as FS0 --------------------
mkdir -p "$work"
disk=$work/disk.img
vars=$work/OVMF_VARS_4M.fd
rm -f "$disk" "$work/serial.log" "$work/debug.log"
mformat -i "$disk" -C -f 2880 -v TAVIXGOP ::
mcopy -i "$disk" "$build/TavixBoardPolicy.efi" "$driver" ::/

# Writes the shell script the firmware runs at start-up onto the disk.
write_startup() {
  sed 's/$/\r/' >"$work/startup.nsh"
  mcopy -o -i "$disk" "$work/startup.nsh" ::/startup.nsh
}

qemu=(qemu-system-x86_64 -machine q35,accel=tcg -m 512 -smp 1 -nodefaults -no-reboot -monitor none -nographic
      -drive "if=pflash,format=raw,unit=0,readonly=on,file=$ovmf_code"
      -drive "if=pflash,format=raw,unit=1,file=$vars"
      -object memory-backend-memfd,id=mem0,size=512M,share=on -machine memory-backend=mem0
      -cpu qemu64,phys-bits=32 -fw_cfg name=opt/ovmf/X-PciMmio64Mb,string=0
      -drive "if=none,id=disk0,format=raw,file=$disk" -device virtio-blk-pci,drive=disk0,addr=04.0)

# Runs QEMU (the command given) with its serial console in serial.log and its
# keys from a FIFO; a key skips the shell's five-second wait for startup.nsh.
keys=$work/keys
console_unattended=(-chardev "stdio,id=console,signal=off,logfile=$work/serial.log" -serial chardev:console)
boot_unattended() {
  rm -f "$keys"
  mkfifo "$keys"
  exec {keys_fd}<>"$keys"
  "$@" <"$keys" >/dev/null &
  local vm=$!
  # The key may come before the shell listens: press it again while the
  # countdown still runs.
  local seen=0
  while kill -0 "$vm" 2>/dev/null; do
    local count
    count=$(grep -o 'Press .\{0,20\}ESC' "$work/serial.log" 2>/dev/null | wc -l)
    if [ "$count" -gt "$seen" ]; then
      printf '\r' >&"$keys_fd"
      seen=$count
    elif grep -q 'Shell>' "$work/serial.log" 2>/dev/null; then
      break
    fi
    sleep 0.2
  done
  local status=0
  wait "$vm" || status=$?
  exec {keys_fd}>&-
  rm -f "$keys"
  return $status
}

# --- first run: the driver and its policy become Driver#### load options -------
stamp=$work/driver-options.installed
if [ ! -f "$stamp" ] || [ ! -f "$vars" ]; then
  cp "$ovmf_vars" "$vars"
  chmod u+w "$vars"
  write_startup <<'NSH'
fs0:
bcfg driver add 0 TavixBoardPolicy.efi "Tavix board GOP policy"
bcfg driver add 1 TavixGopDriver.efi "TavixGopDriver"
reset -s
NSH
  echo "firmware-gop.sh: adding the driver and the board's policy to the boot manager's driver options" >&2
  boot_unattended timeout 120 "${qemu[@]}" "${console_unattended[@]}" \
    || { echo "firmware-gop.sh: the set-up boot failed; see $work/serial.log" >&2; exit 1; }
  cp "$work/serial.log" "$work/setup-serial.log"
  touch "$stamp"
fi

# --- the run itself ---------------------------------------------------------------
{
  echo 'fs0:'
  echo 'echo TAVIX-GOP: shell'
  [ -n "$commands" ] && cat "$commands" && echo 'reset -s'
} | write_startup
: >"$work/debug.log"
qemu+=(-debugcon "file:$work/debug.log" -global isa-debugcon.iobase=0x402
       -device x-pci-proxy-dev,id=gfx0,fd=4,addr=02.0)
serve=("$build/tools/tavix-sim" serve "$scenario")
[ -n "$screenshots" ] && serve+=(--screenshot "$screenshots")
timeout_cmd=()
[ -n "$limit" ] && timeout_cmd=(timeout "$limit")
echo "firmware-gop.sh: serving $scenario; kill -USR1 \$(pgrep -f 'tavix-sim serve') writes the pictures" >&2
status=0
if [ -z "$commands" ]; then
  echo "firmware-gop.sh: the UEFI shell follows on this terminal; 'reset -s' powers the VM off." >&2
  "${timeout_cmd[@]}" taskset -c "$cpu" "${serve[@]}" --spawn 4 -- "${qemu[@]}" \
    -chardev "stdio,id=console,signal=off,logfile=$work/serial.log" -serial chardev:console \
    2> >(tee "$work/serve.log" >&2) || status=$?
else
  boot_unattended "${timeout_cmd[@]}" taskset -c "$cpu" "${serve[@]}" --spawn 4 -- "${qemu[@]}" \
    "${console_unattended[@]}" 2>"$work/serve.log" || status=$?
  tail -n 3 "$work/serve.log" >&2
fi
echo "firmware-gop.sh: logs in $work (serial.log: the shell, debug.log: the driver, serve.log: the device)" >&2
exit $status
