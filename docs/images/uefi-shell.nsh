@echo -off
cls
ver
echo " "
mode
dh -p GraphicsOutput
