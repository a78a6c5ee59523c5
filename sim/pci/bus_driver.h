// A stand-in for the PCI bus driver's use of EFI_PCI_HOT_PLUG_INIT_PROTOCOL: it
// asks for the root hot-plug controllers, initialises each, then asks for the
// resource padding of every root port and every hot-plug downstream port of a
// model, parents before children (the order enumeration meets them), and decodes
// each answer. Works the same for the native driver and a loaded image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/uefi/pci_hot_plug_init.h"
#include "sim/pci/acpi_decode.h"
#include "sim/pci/model.h"

namespace sim::pci {

struct RootHpc {
  std::string path;  // text form of the model's root port with exactly these bytes
  bool same_paths;   // HpcDevicePath == HpbDevicePath
  Node node;         // the model's root port with that path, -1 when none
  EFI_STATUS init_status;
  EFI_HPC_STATE init_state;
};

struct PaddingAnswer {
  Node node;
  int depth;  // 0 for root ports
  std::string path;
  uint64_t address;
  EFI_STATUS status;
  EFI_HPC_STATE state;
  uint32_t attributes;
  std::vector<uint8_t> bytes;
  DecodedPadding decoded;
  PaddingSummary summary;
};

struct Enumeration {
  EFI_STATUS list_status = 0;
  std::vector<RootHpc> root_hpcs;
  std::vector<PaddingAnswer> answers;
  const PaddingAnswer* find(Node node) const;
};

Enumeration enumerate(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* protocol, Model& model);

// The answers as a tree a person can read:
//   PciRoot(0x0)/Pci(0x1C,0x0) 00:1C.0 hot-plug: buses 32, mem 1000 MB, pref 0 MB, io 0 KB
//     switch 02:00.0
//       downstream port 03:01.0 hot-plug: buses 9, mem 333 MB, pref 0 MB, io 0 KB
std::string padding_tree(const Enumeration& e, Model& model);

}  // namespace sim::pci
