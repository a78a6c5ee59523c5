// The platform data the hot-plug driver reads, laid out byte for byte: the setup
// variables "Setup", "SaSetup" and "PchSetup" with their fields, the device-7 port,
// device-7 listing and attached controller HOBs, and the tables behind the
// processor port and device-7 port configuration protocols and the attached
// controller padding protocol.
//
//   sim::ports::Setup setup;
//   setup.chipset_hot_plug(4).chipset_padding(5, 2, 10, 4);
//   setup.install(p.variables);
//   sim::ports::Tables tables;
//   tables.processor_config = sim::ports::config_block_table({sim::ports::processor_port_block({1, 0, 0, 1})});
//   tables.install(p.protocols);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/uefi/base.h"
#include "sim/protocols.h"
#include "sim/variables.h"

namespace sim::ports {

// A padding override record.
struct Override {
  uint8_t bus_count = 0;
  uint8_t memory_alignment = 0;
  uint16_t memory_size = 0;    // MB
  uint16_t prefetch_size = 0;  // MB
  uint8_t prefetch_alignment = 0;
};
std::vector<uint8_t> override_bytes(const Override& o);

// A configuration block: its GUID and the bytes after its 24-byte header.
struct Block {
  EFI_GUID guid;
  std::vector<uint8_t> contents;
};
// A table with the blocks one after another; total size and block count set.
std::vector<uint8_t> config_block_table(const std::vector<Block>& blocks);
Block processor_port_block(std::array<uint8_t, 4> switches);
Block device7_padding_block(const std::array<Override, 4>& records);
std::vector<uint8_t> attached_padding_table(const std::array<Override, 2>& records);

std::vector<uint8_t> device7_port_hob(bool valid, std::array<uint8_t, 4> functions, std::array<uint8_t, 4> enabled);
std::vector<uint8_t> device7_listing_hob(std::array<uint8_t, 4> listed);
struct AttachedController {
  uint8_t valid = 0;
  uint8_t kind = 0;         // 1 chipset, 2 processor root port
  uint8_t port_number = 0;  // 1-based
};
std::vector<uint8_t> attached_controller_hob(const std::array<AttachedController, 2>& records);

// The three setup variables, each present with its buffer's full size until
// dropped (reset) or resized.
class Setup {
 public:
  Setup();
  Setup& chipset_hot_plug(unsigned index, uint8_t on = 1);  // "PchSetup" 591 + index
  Setup& chipset_padding(unsigned port_number, uint8_t buses, uint16_t memory_mb, uint8_t io_kb);
  Setup& processor_padding(unsigned function, uint8_t buses, uint16_t memory_mb, uint8_t io_kb);
  Setup& prefetch64(uint8_t value = 1);                    // "SaSetup" 126
  Setup& attached_overrides(uint8_t value = 1);            // "Setup" 1947
  Setup& device7_overrides(uint8_t value = 1);             // "Setup" 1948
  Setup& attached_enabled(unsigned c, uint8_t value = 1);  // "Setup" 1960 + c
  Setup& device7_enabled(unsigned c, uint8_t value = 1);   // "Setup" 1998 + c
  // Puts the present variables into the store (boot-service and runtime access).
  // With keep_existing, a variable the store already holds (given raw by a
  // scenario) stays as it is.
  void install(Variables& variables, bool keep_existing = false) const;

  std::optional<std::vector<uint8_t>> setup, sa_setup, pch_setup;
};

// Protocol tables; each nonempty one is installed on a new handle. The object
// must outlive the driver's use of them.
struct Tables {
  std::vector<uint8_t> processor_config;  // configuration block table
  std::vector<uint8_t> device7_config;    // configuration block table
  std::vector<uint8_t> attached_padding;  // attached controller padding table
  void install(Protocols& protocols);
};

}  // namespace sim::ports
