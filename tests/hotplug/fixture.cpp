/*
 * Asks the driver through its published protocol and copies each answer into plain values, so that
 * tests can compare them after the pool buffers are freed. Both helpers use the protocol pointer
 * that start() stores, so start() must have succeeded first.
 */
#include "tests/hotplug/fixture.h"

#include "common/device_path_text.h"
#include "sim/text.h"

std::vector<std::string> HotplugTest::root_hpc_texts() {
  UINTN count = 0;
  EFI_HPC_LOCATION* list = nullptr;
  EXPECT_EQ(protocol->GetRootHpcList(protocol, &count, &list), EFI_SUCCESS);
  std::vector<std::string> out;
  for (UINTN i = 0; i < count; ++i) {
    EXPECT_EQ(list[i].HpcDevicePath, list[i].HpbDevicePath);
    CHAR16* text = device_path::to_text(list[i].HpcDevicePath, true, true);
    out.push_back(text ? sim::to_utf8(text) : "(null)");
    p.boot_services()->FreePool(text);
  }
  return out;
}

HotplugTest::Answer HotplugTest::padding(const std::vector<uint8_t>& path, uint64_t address) {
  Answer a;
  void* buffer = nullptr;
  // Differs from the expected EfiPaddingPciBus, so an answer the driver did not write shows up.
  EFI_HPC_PADDING_ATTRIBUTES attributes = EfiPaddingPciRootBridge;
  std::vector<uint8_t> copy = path;
  a.status = protocol->GetResourcePadding(protocol, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(copy.data()), address,
                                          &a.state, &buffer, &attributes);
  a.attributes = attributes;
  if (a.status == EFI_SUCCESS) {
    // The protocol returns no length, so the size comes from the pool's record of the block, which
    // has to be looked up before FreePool.
    const sim::Pool::Block* block = p.pool.find(buffer);
    EXPECT_NE(block, nullptr);
    if (block != nullptr) {
      EXPECT_EQ(block->type, EfiBootServicesData);
      a.bytes.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + block->size);
    }
    a.decoded = sim::pci::decode_padding(a.bytes.data(), a.bytes.size());
    a.summary = sim::pci::summarize(a.decoded);
    p.boot_services()->FreePool(buffer);
  }
  return a;
}
