# Build configuration of the firmware image for QEMU's q35 machine in
# hardware mode (the driver runs its full checks and waits, as on a board):
#   cmake -C cmake/boards/qemu-q35.cmake -S . -B build/board-qemu-q35
#   scripts/firmware-gop.sh --board qemu-q35
# The engine's start-up identifies the PCH at 0:31.0. On q35 that function is
# QEMU's ICH9 LPC bridge (8086:2918), so this board's table puts the bridge's
# 32-ID range (0x2900-0x291F) in the slot of the PCH type the simulated
# platform models; the other slots keep the default placeholders.
set(TAVIX_SIMULATION_SETTING "0" CACHE STRING "Simulation switch: hardware mode on this board")
set(TAVIX_PCH_DEVICE_ID_RANGES "0x7B00,0x7B20,0x2900,0x7B60" CACHE STRING
    "First device ID of each 32-ID PCH range: MPR LP, MPR H, JPT LP (q35's ICH9 LPC bridge), JPT H")
