# Typed by the test at the shell prompt with the driver's handle as %1:
# show the handle, unload the driver, list the drivers again, power off.
echo TAVIX-CHECK: finish
dh -d %1
echo TAVIX-CHECK: unload
unload -n %1
echo TAVIX-CHECK: unloaded
drivers -sfo
echo TAVIX-CHECK: done
reset -s
