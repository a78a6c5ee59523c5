// PCI configuration space registers and PCI Express capability fields (PCI Local
// Bus and PCI Express Base specifications) that the hot-plug driver reads.
#pragma once

#include "common/uefi/base.h"

namespace pci {

constexpr UINT16 kVendorId = 0x00;
constexpr UINT16 kDeviceId = 0x02;
constexpr UINT16 kStatus = 0x06;
constexpr UINT16 kClassProgIf = 0x09;
constexpr UINT16 kSubClass = 0x0A;
constexpr UINT16 kBaseClass = 0x0B;
constexpr UINT16 kHeaderType = 0x0E;
constexpr UINT16 kCardBusCapabilitiesPointer = 0x14;
constexpr UINT16 kPrimaryBus = 0x18;
constexpr UINT16 kSecondaryBus = 0x19;
constexpr UINT16 kSubordinateBus = 0x1A;
constexpr UINT16 kCapabilitiesPointer = 0x34;
// Chipset root ports: bits 31-24 of this register hold the root port number.
constexpr UINT16 kRootPortNumberRegister = 0x4C;

constexpr UINT16 kNoFunction = 0xFFFF;              // Device ID of an absent function
constexpr UINT8 kStatusCapabilitiesList = 1u << 4;  // Status, low byte
constexpr UINT8 kHeaderTypeMask = 0x7F;
constexpr UINT8 kHeaderTypeMultiFunction = 0x80;
constexpr UINT8 kHeaderTypeDevice = 0;
constexpr UINT8 kHeaderTypeBridge = 1;
constexpr UINT8 kHeaderTypeCardBus = 2;
constexpr UINT8 kClassBridge = 0x06;
constexpr UINT8 kSubClassPciToPci = 0x04;

// Capability list.
constexpr UINT8 kCapabilityIdPciExpress = 0x10;
constexpr UINT8 kCapabilityIdPowerManagement = 0x01;
constexpr UINT8 kCapabilityListEnd = 0xFF;  // an ID of all ones ends the walk
constexpr UINT16 kFirstCapabilityOffset = 0x40;
// At most this many capabilities fit between 0x40 and 0x100 (4-byte aligned).
constexpr unsigned kMaxCapabilities = 48;

// PCI Express capability structure, offsets from the capability.
constexpr UINT16 kExpressCapabilities = 0x02;  // bits 7-4: Device/Port Type
constexpr UINT16 kExpressLinkCapabilities = 0x0C;
constexpr UINT16 kExpressSlotCapabilities = 0x14;  // low half read
constexpr UINT16 kSlotHotPlugCapable = 1u << 6;
constexpr UINT16 kExpressSlotImplemented = 1u << 8;  // in the capabilities register

// Device/Port Type values.
constexpr UINT8 kPortTypeEndpoint = 0;
constexpr UINT8 kPortTypeLegacyEndpoint = 1;
constexpr UINT8 kPortTypeRootPort = 4;
constexpr UINT8 kPortTypeUpstream = 5;
constexpr UINT8 kPortTypeDownstream = 6;
constexpr UINT8 kPortTypeExpressToPci = 7;

constexpr unsigned kDevicesPerBus = 32;
constexpr unsigned kFunctionsPerDevice = 8;
constexpr unsigned kBuses = 256;

// Memory-mapped configuration windows: one per root bridge.
constexpr UINT64 kConfigWindowBase = 0xC0000000;
constexpr UINT64 kConfigWindowStride = 0x10000000;  // root bridge 1 at 0xD0000000
constexpr UINT64 kFunctionConfigSize = 0x1000;

constexpr UINT64 config_address(UINT64 root_bridge, UINT64 bus, UINT64 device, UINT64 function, UINT64 reg) {
  return kConfigWindowBase + root_bridge * kConfigWindowStride + (bus << 20) + (device << 15) + (function << 12) + reg;
}
static_assert(config_address(0, 0, 31, 0, kDeviceId) == 0xC00F8002);
static_assert(config_address(1, 0, 0, 0, 0) == 0xD0000000);

}  // namespace pci
