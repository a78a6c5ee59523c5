#pragma once

#include "common/uefi/system_table.h"

extern "C" EFI_STATUS EFIAPI QuillonBootDriverEntry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table);
