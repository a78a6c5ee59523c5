// Platform protocols consumed by the hot-plug driver: the processor port and
// device-7 port configuration protocols (whose interface is a configuration block
// table, see config_block.h) and the attached controller padding protocol (whose
// interface is a table of two padding override records).
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/protocol_guid.h"

namespace port_protocol {

constexpr EFI_GUID kProcessorPortConfigGuid = {
    0xC6AA1F27, 0x5597, 0x4802, {0x9F, 0x63, 0xD6, 0x28, 0x36, 0x59, 0x86, 0x35}};
constexpr EFI_GUID kDevice7PortConfigGuid = {
    0xB0563C42, 0x28EA, 0x40E6, {0x99, 0x84, 0xD5, 0xBF, 0xF8, 0xB0, 0x40, 0x56}};
constexpr EFI_GUID kAttachedControllerPaddingGuid = {
    0x714AEDBD, 0xFBF6, 0x4CF9, {0xB5, 0xC7, 0xB9, 0x3A, 0xBD, 0x21, 0xE0, 0xCD}};

// The interfaces as lookups see them: the two port configuration protocols
// designate a configuration block table, the padding protocol its record table.
// Their sizes come from their own headers, so the types stay opaque.
struct ProcessorPortConfig;
struct Device7PortConfig;
struct AttachedControllerPadding;

// Processor port block: byte 32 + k switches processor root port k into the list.
constexpr EFI_GUID kProcessorPortBlockGuid = {
    0x1ED2D6F1, 0xA9D2, 0x476E, {0x8E, 0x74, 0xAD, 0xD9, 0x5B, 0x05, 0x10, 0x82}};
constexpr UINTN kProcessorPortSwitches = 32;

// Device-7 padding block: four override records from block offset 36.
constexpr EFI_GUID kDevice7PaddingBlockGuid = {
    0x196BF9E3, 0x20D7, 0x4B7B, {0x89, 0xF9, 0x31, 0xC2, 0x72, 0x08, 0xC9, 0xB9}};
constexpr UINTN kDevice7PaddingRecords = 36;
constexpr unsigned kDevice7PaddingRecordCount = 4;

// Attached controller padding table: two override records from offset 16.
constexpr UINTN kAttachedPaddingRecords = 16;
constexpr unsigned kAttachedPaddingRecordCount = 2;
constexpr UINTN kAttachedPaddingTableSize = kAttachedPaddingRecords + 8 * kAttachedPaddingRecordCount;

// Padding override record (8 bytes).
constexpr UINTN kOverrideBusCount = 0;           // UINT8
constexpr UINTN kOverrideMemoryAlignment = 1;    // UINT8, power of two
constexpr UINTN kOverrideMemorySize = 2;         // UINT16, MB
constexpr UINTN kOverridePrefetchSize = 4;       // UINT16, MB
constexpr UINTN kOverridePrefetchAlignment = 6;  // UINT8, power of two
constexpr UINTN kOverrideRecordSize = 8;

}  // namespace port_protocol

EFI_PROTOCOL_GUID_OF(port_protocol::ProcessorPortConfig, port_protocol::kProcessorPortConfigGuid)
EFI_PROTOCOL_GUID_OF(port_protocol::Device7PortConfig, port_protocol::kDevice7PortConfigGuid)
EFI_PROTOCOL_GUID_OF(port_protocol::AttachedControllerPadding, port_protocol::kAttachedControllerPaddingGuid)
