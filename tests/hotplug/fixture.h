// A platform for the hot-plug driver: PCI model, setup variables, HOBs and port
// tables, and helpers that drive the driver through its published protocol.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "common/startup.h"
#include "common/uefi/pci_hot_plug_init.h"
#include "common/uefi/port_hobs.h"
#include "hotplug/entry.h"
#include "hotplug/state.h"
#include "sim/device_path_builder.h"
#include "sim/pci/acpi_decode.h"
#include "sim/pci/model.h"
#include "sim/platform.h"
#include "sim/ports/ports.h"

class HotplugTest : public ::testing::Test {
 protected:
  HotplugTest() {
    hotplug::state = {};
    p.hobs.add_guid(startup::kSettleSkipHobGuid, {});
  }

  // Publishes the platform and starts the driver; the protocol, or null.
  EFI_PCI_HOT_PLUG_INIT_PROTOCOL* start() {
    model.publish(p.hardware);
    setup.install(p.variables);
    tables.install(p.protocols);
    entry_status = p.start_driver(HotplugPaddingDriverEntry);
    void* interface = nullptr;
    p.protocols.locate_protocol(EFI_PCI_HOT_PLUG_INIT_PROTOCOL_GUID, nullptr, &interface);
    protocol = static_cast<EFI_PCI_HOT_PLUG_INIT_PROTOCOL*>(interface);
    return protocol;
  }

  std::vector<std::string> root_hpc_texts();

  struct Answer {
    EFI_STATUS status = 0;
    EFI_HPC_STATE state = 0;
    uint32_t attributes = 0xFF;
    std::vector<uint8_t> bytes;
    sim::pci::DecodedPadding decoded;
    sim::pci::PaddingSummary summary;
  };
  // GetResourcePadding for a path and address; frees the buffer as the caller must.
  Answer padding(const std::vector<uint8_t>& path, uint64_t address);
  Answer padding(sim::pci::Node node) { return padding(model.device_path(node), model.address(node) & 0xFFFFFFFF); }
  // Path PciRoot(uid)/Pci(device, function) for bus-0 ports.
  static std::vector<uint8_t> root_port_path(uint8_t device, uint8_t function, uint32_t uid = 0) {
    return sim::PathBuilder().pci_root(uid).pci(device, function).end();
  }

  // Only the root HPC list records and the driver record stay allocated.
  void expect_only_driver_blocks() {
    const size_t kept = hotplug::state.roots.count + (hotplug::state.driver != nullptr ? 1 : 0);
    EXPECT_EQ(p.pool.outstanding(), kept) << p.pool.report();
  }

  sim::Platform p;
  sim::pci::Model model;
  sim::ports::Setup setup;
  sim::ports::Tables tables;
  EFI_STATUS entry_status = 0;
  EFI_PCI_HOT_PLUG_INIT_PROTOCOL* protocol = nullptr;
};
