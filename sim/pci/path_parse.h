// Device path bytes from the UEFI text form of the paths a PCI bus driver hands
// the hot-plug driver: "PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)". Nodes known:
// PciRoot(UID), PcieRoot(UID), Acpi(HID,UID) (HID as PNP0A03 or a number),
// Pci(Device,Function); numbers in hexadecimal with 0x or decimal. An empty text
// is the path that holds only its end node. Anything else is refused with the
// reason, so a scenario names the path it means; other paths go in as bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::pci {

bool path_from_text(const std::string& text, std::vector<uint8_t>* path, std::string* error);

}  // namespace sim::pci
