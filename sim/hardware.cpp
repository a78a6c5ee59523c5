#include "sim/hardware.h"

namespace sim {

uint32_t Hardware::read_port32(uint16_t port) {
  port_reads.push_back(port);
  if (port != 0x1808) return 0xFFFFFFFF;
  const uint32_t value = timer_count & 0xFFFFFF;
  timer_count = (timer_count + timer_step) & 0xFFFFFF;
  return value;
}

void Hardware::map_physical(uint64_t address, std::vector<uint8_t> bytes) {
  regions_[address] = std::move(bytes);
  if (after_map) after_map();
}

uint64_t Hardware::read_physical(uint64_t address, unsigned width) {
  ++physical_reads;
  uint64_t value = 0;
  if (physical && physical(address, width, &value)) return value;
  auto it = regions_.upper_bound(address);
  if (it != regions_.begin()) {
    --it;
    const uint64_t offset = address - it->first;
    if (offset < it->second.size() && width <= it->second.size() - offset) {
      for (unsigned i = 0; i < width; ++i) value |= static_cast<uint64_t>(it->second[offset + i]) << (8 * i);
      return value;
    }
  }
  return width >= 8 ? ~0ull : ((1ull << (8 * width)) - 1);
}

}  // namespace sim
