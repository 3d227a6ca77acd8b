// The driver's face towards the UEFI driver model: entry point, driver
// binding (Supported, Start, Stop) and image unload.
#pragma once

#include "uefi/Protocol/DevicePath.h"
#include "uefi/Protocol/DriverBinding.h"
#include "uefi/UefiTables.h"

extern EFI_HANDLE gGopImageHandle;
extern EFI_DRIVER_BINDING_PROTOCOL gTavixGopDriverBinding;
// TRUE while Start runs for a controller this driver had already opened.
extern BOOLEAN mDriverAlreadyStarted;

EFI_STATUS TavixGopDriverEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

EFI_STATUS EFIAPI TavixGopDriverBindingSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                                 EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI TavixGopDriverBindingStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                             EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS TavixGopDriverBindingStartWorker(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                            EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI TavixGopDriverBindingStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                            UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer);
EFI_STATUS EFIAPI TavixGopDriverUnload(EFI_HANDLE ImageHandle);
