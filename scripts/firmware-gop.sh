#!/usr/bin/env bash
# Runs the real TavixGopDriver.efi in real firmware: QEMU boots Debian's OVMF
# to the UEFI shell, with the graphics function at 0:2.0 served by tavix-sim
# through QEMU's multi-process proxy device (`tavix-sim serve`), so every
# configuration and BAR access of the firmware reaches the simulated display
# engine of the scenario. The shell loads the board's GOP policy
# (TavixBoardPolicy.efi, which carries the board's VBT) and the driver,
# connects it, and the firmware's console then draws through our GOP.
#
# usage: scripts/firmware-gop.sh [options]
#   --scenario FILE   the platform served (default scenarios/qemu-shell.yaml;
#                     its VBT must be the one TavixBoardPolicy.efi was built with)
#   --screenshot DIR  write DIR/pipe-<X>.png at exit (and on `kill -USR1 PID`
#                     of the tavix-sim process, which this script prints)
#   --work DIR        where the disk image, logs and variable store go
#                     (default build/firmware-gop)
#   --commands FILE   shell commands to run after the driver is connected
#                     (default: an interactive shell on this terminal)
#   --cpu N           the CPU QEMU and the simulator are pinned to (default 0):
#                     one CPU for both makes each access a fast round trip
#   --timeout S       stop QEMU after S seconds (default: none when interactive)
# environment: TAVIX_OVMF_CODE, TAVIX_OVMF_VARS, TAVIX_BUILD_DIR.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIX_BUILD_DIR:-$top/build}
scenario=$top/scenarios/qemu-shell.yaml
screenshots=
work=$build/firmware-gop
commands=
cpu=0
limit=
while [ $# -gt 0 ]; do
  case "$1" in
    --scenario) scenario=$(realpath "$2"); shift 2 ;;
    --screenshot) screenshots=$(realpath -m "$2"); shift 2 ;;
    --work) work=$(realpath -m "$2"); shift 2 ;;
    --commands) commands=$(realpath "$2"); shift 2 ;;
    --cpu) cpu=$2; shift 2 ;;
    --timeout) limit=$2; shift 2 ;;
    -h|--help) sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "firmware-gop.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
ovmf_code=${TAVIX_OVMF_CODE:-/usr/share/OVMF/OVMF_CODE_4M.fd}
ovmf_vars=${TAVIX_OVMF_VARS:-/usr/share/OVMF/OVMF_VARS_4M.fd}

"$top/scripts/build.sh" >/dev/null
for file in "$build/TavixGopDriver.efi" "$build/TavixBoardPolicy.efi" "$build/tools/tavix-sim" \
            "$ovmf_code" "$ovmf_vars"; do
  [ -f "$file" ] || { echo "firmware-gop.sh: missing $file" >&2; exit 1; }
done

# --- the VM's disk: a FAT volume the firmware mounts as FS0 --------------------
mkdir -p "$work"
disk=$work/disk.img
rm -f "$disk"
cp "$ovmf_vars" "$work/OVMF_VARS_4M.fd"
chmod u+w "$work/OVMF_VARS_4M.fd"
mformat -i "$disk" -C -f 2880 -v TAVIXGOP ::
mcopy -i "$disk" "$build/TavixBoardPolicy.efi" "$build/TavixGopDriver.efi" ::/
{
  printf 'fs0:\r\n'
  printf 'echo TAVIX-GOP: load\r\n'
  printf 'load TavixBoardPolicy.efi\r\n'
  printf 'load TavixGopDriver.efi\r\n'
  printf 'echo TAVIX-GOP: connect\r\n'
  printf 'connect -r\r\n'
  printf 'echo TAVIX-GOP: connected\r\n'
  if [ -n "$commands" ]; then
    sed 's/$/\r/' "$commands"
  fi
} >"$work/startup.nsh"
mcopy -i "$disk" "$work/startup.nsh" ::/
: >"$work/debug.log"

serve_args=(serve "$scenario")
[ -n "$screenshots" ] && serve_args+=(--screenshot "$screenshots")
qemu=(qemu-system-x86_64 -machine q35,accel=tcg -m 512 -smp 1 -nodefaults -no-reboot -monitor none
      -drive "if=pflash,format=raw,unit=0,readonly=on,file=$ovmf_code"
      -drive "if=pflash,format=raw,unit=1,file=$work/OVMF_VARS_4M.fd"
      -debugcon "file:$work/debug.log" -global isa-debugcon.iobase=0x402
      -object memory-backend-memfd,id=mem0,size=512M,share=on -machine memory-backend=mem0
      -cpu qemu64,phys-bits=32 -fw_cfg name=opt/ovmf/X-PciMmio64Mb,string=0
      -drive "if=none,id=disk0,format=raw,file=$disk" -device virtio-blk-pci,drive=disk0,addr=04.0
      -device x-pci-proxy-dev,id=gfx0,fd=4,addr=02.0 -nographic)
if [ -z "$commands" ]; then
  qemu+=(-chardev stdio,id=console,signal=off,logfile="$work/serial.log" -serial chardev:console)
  echo "firmware-gop.sh: the UEFI shell follows on this terminal; 'reset -s' powers the VM off." >&2
else
  qemu+=(-chardev "file,id=console,path=$work/serial.log" -serial chardev:console)
fi
timeout_cmd=()
[ -n "$limit" ] && timeout_cmd=(timeout "$limit")
"${timeout_cmd[@]}" taskset -c "$cpu" "$build/tools/tavix-sim" "${serve_args[@]}" --spawn 4 -- "${qemu[@]}" \
  2> >(tee "$work/serve.log" >&2) &
serve=$!
echo "firmware-gop.sh: tavix-sim serving as PID $serve (kill -USR1 $serve writes the pictures)" >&2
status=0
wait "$serve" || status=$?
echo "firmware-gop.sh: logs in $work (serial.log: the shell, debug.log: the driver, serve.log: the device)" >&2
exit $status
