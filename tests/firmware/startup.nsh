# Run by the UEFI shell of the test VM. Loads the driver, lists it, lets it
# look at every controller of the VM, and then waits at the prompt: the test
# reads the driver's handle from the listing and types "finish.nsh <handle>".
# The TAVIX-CHECK lines mark where each step's output begins.
fs0:
echo TAVIX-CHECK: load
load TavixGopDriver.efi
echo TAVIX-CHECK: loaded
drivers
drivers -sfo
echo TAVIX-CHECK: connect
connect -r
echo TAVIX-CHECK: connected
drivers -sfo
echo TAVIX-CHECK: ready
