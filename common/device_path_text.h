// Device path to its UEFI text form ("PciRoot(0x0)/Pci(0x1C,0x2)", ...).
//
// Nodes with a named form: PciRoot, PcieRoot, Floppy, Keyboard, Serial,
// ParallelPort and Acpi(HID,UID); AcpiAdr; Pci, PcCard, MemoryMapped, Ctrl, BMC;
// VenHw, VenMsg (VenPcAnsi, VenVt100, VenVt100Plus, VenUtf8), VenMedia; Ata, Scsi,
// USB, Sata, MAC; HD, CDROM, file path, Media, Fv, FvFile, Offset. Every other node,
// and a node too short or too long for its fields, prints as Path(type,subtype,hex).
// Numbers print as 0x plus upper-case hex digits (partition numbers and the
// generic form's type and subtype in decimal); GUIDs in upper case. Nodes are
// joined by "/", instances by ",".
//
// display_only: the shorter display form where the text form has one (Ata prints
//   only its LUN).
// allow_shortcuts: the short names of well-known nodes (PciRoot(0x0) for
//   Acpi(PNP0A03,0x0), VenPcAnsi() for the PC-ANSI VenMsg, ...); when false, the
//   general form of those nodes.
#pragma once

#include "common/device_path.h"
#include "common/uefi/base.h"
#include "common/uefi/device_path.h"

namespace device_path {

// A new boot-services pool string, freed by the caller with FreePool. NULL for a
// NULL path, an invalid one (read no further than `limit` bytes) or a failed
// allocation; an empty string for a path that holds only its end node.
CHAR16* to_text(const EFI_DEVICE_PATH_PROTOCOL* path, bool display_only, bool allow_shortcuts, UINTN limit = kNoLimit);

}  // namespace device_path
