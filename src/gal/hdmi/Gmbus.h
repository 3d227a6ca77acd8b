// GMBUS: the display engine's I2C master on the DDC wires of HDMI and DVI
// connectors. Every transaction claims the controller, selects the pins, runs
// one command, polls for its completion and releases the controller. No state
// is kept between transactions.
#pragma once

#include "uefi/UefiBaseType.h"

#define GMBUS0 0xC5100U  // pin-pair select
#define GMBUS1 0xC5104U  // command
#define GMBUS2 0xC5108U  // status
#define GMBUS3 0xC510CU  // data, first byte in bits 7:0

// GMBUS1 fields.
#define GMBUS1_SW_CLR_INT 0x80000000U
#define GMBUS1_SW_RDY 0x40000000U
#define GMBUS1_ENABLE_TIMEOUT 0x20000000U
#define GMBUS1_CYCLE_STOP 0x08000000U
#define GMBUS1_CYCLE_INDEX 0x04000000U
#define GMBUS1_CYCLE_WAIT 0x02000000U
#define GMBUS1_BYTE_COUNT_SHIFT 16U
#define GMBUS1_BYTE_COUNT_MAX 0x1FFU
#define GMBUS1_INDEX_SHIFT 8U
#define GMBUS1_INDEX_MAX 0xFFU
#define GMBUS1_DIRECTION_READ 0x1U
// Indexed read with stop: software ready, time-out, STOP, INDEX and WAIT cycles.
#define GMBUS1_READ_COMMAND 0x6E000000U
// The only write: two bytes (register offset, value) to the SCDC slave 0x54.
#define GMBUS1_SCDC_WRITE_COMMAND 0x6A0200A8U

// GMBUS2 bits.
#define GMBUS2_IN_USE 0x8000U
#define GMBUS2_SLAVE_STALL_TIMEOUT 0x2000U
#define GMBUS2_HW_RDY 0x0800U
#define GMBUS2_NAK 0x0400U
#define GMBUS2_ACTIVE 0x0200U

#define GMBUS_PIN_PAIR_MASK 0x1FU
#define GMBUS_WAIT_READS 150000U
#define GMBUS_MAX_RETRIES 3U

// 8-bit (shifted) slave addresses of the devices the driver talks to.
#define GMBUS_EDID_SLAVE 0xA0U
#define GMBUS_SCDC_SLAVE_WRITE 0xA8U
#define GMBUS_SCDC_SLAVE_READ 0xA9U
#define GMBUS_DUAL_MODE_SLAVE 0x80U

// Outcome of one command for the retry wrappers.
#define GMBUS_OUTCOME_SUCCESS 0U
#define GMBUS_OUTCOME_FAILED 1U
#define GMBUS_OUTCOME_NOT_READY 2U  // hardware ready never came and no NAK: not retried

// Indexed read of Length bytes from slave register Index. Up to four
// attempts; the first Length bytes of Buffer are zeroed before each retry.
EFI_STATUS GmbusRead(UINT8 SlaveAddress, UINT8 PinPair, UINT32 Index, UINT32 Length, UINT8* Buffer);

// Writes *Value to register Offset of the SCDC slave (0x54).
EFI_STATUS GmBusI2CWrite(UINT8 PinPair, UINT8 Offset, const UINT8* Value);

// One controller transaction each; they return a GMBUS_OUTCOME_*.
UINT32 CommandRead(UINT8 SlaveAddress, UINT8 PinPair, UINT32 Index, UINT32 Length, UINT8* Buffer);
UINT32 CommandWrite(UINT8 PinPair, const UINT8* Data);

// Claims the controller and selects the pins. EFI_NOT_READY: the controller
// could not be claimed (another agent holds it), so there is nothing to
// release; any other error leaves it claimed.
EFI_STATUS GmbusInitialize(UINT8 PinPair);
EFI_STATUS GmbusErrorRecover(VOID);
EFI_STATUS GmbusWaitForDeassertion(UINT32 Mask);
EFI_STATUS GmbusWaitForAssertion(VOID);
VOID GmbusRelease(VOID);
