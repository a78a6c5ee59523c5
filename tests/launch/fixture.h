// A simulated platform for quillon-boot-driver: firmware tables cached, the
// settle delay skipped, a configuration database installed, the driver's module
// state reset; helpers to build and inspect option variables.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/startup.h"
#include "common/uefi/load_option.h"
#include "launch/state.h"
#include "sim/bytes.h"
#include "sim/device_path_builder.h"
#include "sim/launch/load_option.h"
#include "sim/launch/pcd_database.h"
#include "sim/platform.h"
#include "sim/text.h"

namespace launch_test {

inline std::vector<uint8_t> order_bytes(std::initializer_list<uint16_t> numbers) {
  std::vector<uint8_t> out;
  for (uint16_t n : numbers) sim::append_u16(out, n);
  return out;
}

inline std::vector<uint16_t> as_numbers(const std::vector<uint8_t>& bytes) {
  std::vector<uint16_t> out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) out.push_back(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return out;
}

using sim::load_option_bytes;

inline std::vector<uint8_t> some_disk_path() { return sim::PathBuilder().pci_root(0).pci(0x17, 0).end(); }

class LaunchTest : public ::testing::Test {
 protected:
  LaunchTest() {
    launch::state = {};
    p.hobs.add_guid(startup::kSettleSkipHobGuid, {});
    startup::cache_firmware_tables(p.protocols.new_handle(), p.system_table());
    pcd_handle = pcd.install(p.protocols);
  }
  ~LaunchTest() override { launch::state = {}; }

  void put_option(uint16_t number, const std::u16string& description, std::vector<uint8_t> path = some_disk_path(),
                  uint32_t attributes = LOAD_OPTION_ACTIVE) {
    p.variables.put(option_name(number), EFI_GLOBAL_VARIABLE, 7, load_option_bytes(attributes, description, path));
  }
  void put_order(std::initializer_list<uint16_t> numbers) {
    p.variables.put(u"SysPrepOrder", EFI_GLOBAL_VARIABLE, 7, order_bytes(numbers));
  }
  std::vector<uint16_t> order(const std::u16string& name = u"SysPrepOrder") const {
    auto v = p.variables.find(name, EFI_GLOBAL_VARIABLE);
    return v ? as_numbers(v->data) : std::vector<uint16_t>{};
  }
  bool has_order(const std::u16string& name = u"SysPrepOrder") const {
    return p.variables.contains(name, EFI_GLOBAL_VARIABLE);
  }
  bool has_option(uint16_t number) const { return p.variables.contains(option_name(number), EFI_GLOBAL_VARIABLE); }
  static std::u16string option_name(uint16_t number) {
    static const char16_t digits[] = u"0123456789ABCDEF";
    std::u16string name = u"SysPrep";
    for (int shift = 12; shift >= 0; shift -= 4) name += digits[(number >> shift) & 0xF];
    return name;
  }
  // Only FreePool calls on live blocks.
  void expect_clean_frees() const {
    for (const sim::Call& c : p.calls.entries)
      if (c.service == "FreePool") EXPECT_EQ(c.status, EFI_SUCCESS) << "FreePool of a block that is not live";
  }

  void remove_pcd() { p.protocols.uninstall(pcd_handle, PCD_PROTOCOL_GUID, pcd.protocol()); }

  sim::Platform p;
  sim::PcdDatabase pcd;
  EFI_HANDLE pcd_handle = nullptr;
};

}  // namespace launch_test
