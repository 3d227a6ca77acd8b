// Display voltage levels through the GT driver mailbox of the platform's
// power controller.
#pragma once

#include "uefi/UefiBaseType.h"

#define GT_MAILBOX_INTERFACE_REG 0x138124U
#define GT_MAILBOX_DATA0_REG 0x138128U
#define GT_MAILBOX_DATA1_REG 0x13812CU
#define GT_MAILBOX_RUN_BUSY_BIT 0x80000000U

#define GT_MAILBOX_CMD_READ_MEMORY_LATENCY 6U
#define GT_MAILBOX_CMD_SET_VOLTAGE_LEVEL 7U

#define VOLTAGE_LEVEL_MAX 3U

// Sends Command with Data0/Data1 and waits up to *TimeOut µs for the answer,
// which comes back in Data0/Data1. FALSE only when the mailbox was busy before
// the request; an answer that never comes is reported and taken as a status
// word of 1. The remaining time-out is left in *TimeOut.
BOOLEAN ReadValueFromGTDriverMailbox(UINT32* Data0, UINT32* Data1, UINT32 Command, UINT32 AddressControl,
                                     UINT32* TimeOut);

EFI_STATUS SetMaxVoltageLevel(VOID);
VOID SetRequiredVoltageLevel(UINT32 Level);
// The level the current CD clock and the running port PLLs need.
UINT32 GetReqVoltageLvlforCdClk(VOID);
