// The simulated platform: firmware emulator, machine and driver image wired together.
