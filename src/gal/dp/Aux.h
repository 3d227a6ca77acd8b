// DisplayPort AUX channel: native DPCD reads and writes and I2C-over-AUX.
//
// Each channel has one control register and five data registers right after
// it. A request is packed big-endian into the data registers (header first),
// the size and the send bit are written to the control register, and the
// reply comes back in the same data registers, its command byte first. No
// state is kept between calls.
#pragma once

#include "gal/core/AuxChannelCodes.h"
#include "uefi/UefiBaseType.h"

// Control registers of channels A to F (each followed by its data registers).
#define DP_AUX_CH_CTL_A 0x64010U
#define DP_AUX_CH_CTL_B 0x64110U
#define DP_AUX_CH_CTL_C 0x64210U
#define DP_AUX_CH_CTL_D 0x64310U
#define DP_AUX_CH_CTL_E 0x64410U
#define DP_AUX_CH_CTL_F 0x64510U
#define DP_AUX_CH_DATA_COUNT 5U
#define DP_AUX_CH_DATA(Ctl, Index) ((Ctl) + 4U + 4U * (Index))

// Control register fields.
#define DP_AUX_CTL_SEND_BUSY 0x80000000U
#define DP_AUX_CTL_DONE 0x40000000U
#define DP_AUX_CTL_TIME_OUT_ERROR 0x10000000U
#define DP_AUX_CTL_RECEIVE_ERROR 0x02000000U
#define DP_AUX_CTL_ERRORS (DP_AUX_CTL_TIME_OUT_ERROR | DP_AUX_CTL_RECEIVE_ERROR)
#define DP_AUX_CTL_TIME_OUT_SELECT_SHIFT 26U
#define DP_AUX_CTL_TIME_OUT_SELECT_MASK 0x0C000000U
#define DP_AUX_CTL_MESSAGE_SIZE_SHIFT 20U
#define DP_AUX_CTL_MESSAGE_SIZE_MASK 0x01F00000U
#define DP_AUX_CTL_FLX_IO_SELECT 0x00000800U
#define DP_AUX_CTL_SYNC_PULSE_MASK 0x0000001FU

// Port-state set-up of the control register (one AND-then-OR), by the port's
// TypeCPortState (TC_PORT_STATE_*).
#define DP_AUX_CTL_PORT_STATE_AND_MASK 0xF3FFF7E0U
#define DP_AUX_CTL_PORT_STATE_NONE_OR 0x0400001FU
#define DP_AUX_CTL_PORT_STATE_FLX_OR 0x0C00081FU
#define DP_AUX_CTL_PORT_STATE_TYPEC_OR 0x0C00001FU

// Request commands (bits 7:4 of the first header byte).
#define AUX_NATIVE_WRITE 0x8U
#define AUX_NATIVE_READ 0x9U
#define AUX_I2C_WRITE 0x0U
#define AUX_I2C_READ 0x1U
#define AUX_I2C_WRITE_MOT 0x4U
#define AUX_I2C_READ_MOT 0x5U
#define AUX_NATIVE_BIT 0x8U

// Reply command fields (of the reply's first byte).
#define AUX_REPLY_NATIVE(Reply) (((Reply) >> 4) & 3U)
#define AUX_REPLY_I2C(Reply) (((Reply) >> 6) & 3U)
#define AUX_REPLY_ACK 0U
#define AUX_REPLY_NACK 1U
#define AUX_REPLY_DEFER 2U
#define AUX_REPLY_INVALID 3U

#define MAX_AUX_READ_BYTE_COUNT 16U
#define AUX_MAX_ADDRESS 0xFFFFFU
#define AUX_EDID_I2C_ADDRESS 0x50U

// Waits: 100 us per poll of the busy and done bits, at most 20 polls each;
// 500 us between attempts; 10 attempts per message, 30 per read or write.
#define AUX_POLL_DELAY_US 100U
#define AUX_POLL_COUNT 20U
#define AUX_RETRY_DELAY_US 500U
#define AUX_SEND_ATTEMPTS 10U
#define AUX_TRANSACTION_ATTEMPTS 30U

// Control register of a channel; 0 (with an EXCEPTION line) for an unknown code.
UINT32 GetAuxCtrlReg(UINT8 AuxChannel);

// Sends one packed message (RequestWords: the five data-register words) of
// MessageSize bytes and waits for its reply. On success *ReplyDataCount is the
// number of reply bytes after the reply command.
EFI_STATUS AuxSendMessage(UINT8 AuxChannel, UINT32 MessageSize, UINT32* ReplyDataCount, const UINT32* RequestWords);

// Copies the first Count reply data bytes (those after the reply command) to
// Buffer. At most the 19 bytes the data registers can hold are copied.
VOID AuxReadReplyData(UINT8 AuxChannel, UINT32 Count, UINT8* Buffer);

// Native read (Command 0x8/0x9) or I2C-over-AUX read (0x0/0x4) of up to 16
// bytes; bit 0 of Command is forced to 1. ByteCount 0 with an I2C command is
// an address-only request (I2C start, repeated start, stop).
EFI_STATUS AuxRead(UINT8 AuxChannel, UINT32 Address, UINT8 Command, UINT32 ByteCount, UINT32 PortState, UINT8* Buffer);

// Native write (0x8) or I2C-over-AUX write (0x0/0x4) of up to 16 bytes; the
// command is sent as given. ByteCount 0 with an I2C command is address-only.
EFI_STATUS AuxWrite(UINT8 AuxChannel, UINT32 Address, UINT8 Command, UINT32 ByteCount, UINT32 PortState,
                    const UINT8* Buffer);

// Reads ByteCount bytes from offset 0 of the EDID device (I2C 0x50) over AUX.
EFI_STATUS I2CReadOverAux(UINT8 AuxChannel, UINT32 ByteCount, UINT32 PortState, UINT8* Buffer);
