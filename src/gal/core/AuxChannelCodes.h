// AUX channel codes as the VBT's child device entries give them. The AUX
// controller and the AUX IO power wells are both addressed by these codes.
#pragma once

#define AUX_CHANNEL_A 0x40U
#define AUX_CHANNEL_B 0x10U
#define AUX_CHANNEL_C 0x20U
#define AUX_CHANNEL_D 0x30U
#define AUX_CHANNEL_E 0x50U
#define AUX_CHANNEL_F 0x60U
