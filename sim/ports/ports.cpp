#include "sim/ports/ports.h"

#include <cstring>

#include "common/uefi/config_block.h"
#include "common/uefi/port_hobs.h"
#include "common/uefi/port_protocols.h"
#include "common/uefi/setup_variables.h"
#include "sim/bytes.h"

namespace sim::ports {
namespace {

// Grows the buffer when the bytes reach past its end, zero-filling any gap; passing b.size() as
// the position appends.
void put_bytes(std::vector<uint8_t>& b, size_t at, const std::vector<uint8_t>& bytes) {
  if (b.size() < at + bytes.size()) b.resize(at + bytes.size());
  std::memcpy(b.data() + at, bytes.data(), bytes.size());
}

// A write to an absent variable or past its end is dropped silently, so the setters also work on a
// variable that was removed or shortened.
void set(std::optional<std::vector<uint8_t>>& variable, size_t at, uint8_t value) {
  if (variable && at < variable->size()) (*variable)[at] = value;
}

}  // namespace

// Bytes of the record that no field covers stay zero.
std::vector<uint8_t> override_bytes(const Override& o) {
  std::vector<uint8_t> r(port_protocol::kOverrideRecordSize, 0);
  r[port_protocol::kOverrideBusCount] = o.bus_count;
  r[port_protocol::kOverrideMemoryAlignment] = o.memory_alignment;
  put16(r, port_protocol::kOverrideMemorySize, o.memory_size);
  put16(r, port_protocol::kOverridePrefetchSize, o.prefetch_size);
  r[port_protocol::kOverridePrefetchAlignment] = o.prefetch_alignment;
  return r;
}

// Packs the blocks back to back after the table header, in the order given. Sizes are stored in 16
// bits, so the whole table has to stay below 64 KiB.
std::vector<uint8_t> config_block_table(const std::vector<Block>& blocks) {
  std::vector<uint8_t> table(config_block::kTableFirstBlock, 0);
  for (const Block& b : blocks) {
    std::vector<uint8_t> block(config_block::kBlockHeaderSize, 0);
    put_bytes(block, config_block::kBlockHeaderSize, b.contents);
    // The block size counts the header as well as the contents, so it is taken after the contents
    // are appended: 16 bytes of contents give kBlockHeaderSize + 16.
    put16(block, config_block::kBlockSize, static_cast<uint16_t>(block.size()));
    std::memcpy(block.data() + config_block::kBlockGuid, &b.guid, sizeof b.guid);
    put_bytes(table, table.size(), block);
  }
  // The total is known only once every block has been appended.
  put16(table, config_block::kTableTotalSize, static_cast<uint16_t>(table.size()));
  put16(table, config_block::kTableBlockCount, static_cast<uint16_t>(blocks.size()));
  return table;
}

Block processor_port_block(std::array<uint8_t, 4> switches) {
  Block b{port_protocol::kProcessorPortBlockGuid, std::vector<uint8_t>(16, 0)};
  // The contents are 16 bytes long, so kProcessorPortSwitches has to lie between 24 and 36 for all
  // four switches to land inside them.
  for (size_t k = 0; k < 4; ++k) b.contents[port_protocol::kProcessorPortSwitches - 24 + k] = switches[k];
  return b;
}

Block device7_padding_block(const std::array<Override, 4>& records) {
  // kDevice7PaddingRecords counts from the start of the block, header included, while contents
  // starts after the header. The zero filler is therefore shorter by the header size, and
  // config_block_table puts the header back in front.
  Block b{port_protocol::kDevice7PaddingBlockGuid,
          std::vector<uint8_t>(port_protocol::kDevice7PaddingRecords - config_block::kBlockHeaderSize, 0)};
  for (const Override& o : records) put_bytes(b.contents, b.contents.size(), override_bytes(o));
  return b;
}

// This table has no block header, so the records offset is used as it stands and the two records
// follow it directly.
std::vector<uint8_t> attached_padding_table(const std::array<Override, 2>& records) {
  std::vector<uint8_t> table(port_protocol::kAttachedPaddingRecords, 0);
  for (const Override& o : records) put_bytes(table, table.size(), override_bytes(o));
  return table;
}

std::vector<uint8_t> device7_port_hob(bool valid, std::array<uint8_t, 4> functions, std::array<uint8_t, 4> enabled) {
  std::vector<uint8_t> data(port_hob::kDevice7Enables + 4, 0);
  data[port_hob::kDevice7Flags] = valid ? port_hob::kDevice7Valid : 0;
  uint32_t packed = 0;
  // Packs four 3-bit function numbers, the first in the lowest bits: {1, 2, 3, 4} gives 1 + 16 +
  // 192 + 2048 = 0x8D1. Higher bits of an input are masked off so they cannot spill into the next
  // field.
  for (unsigned k = 0; k < 4; ++k) packed |= uint32_t{functions[k] & 7u} << (3 * k);
  std::memcpy(data.data() + port_hob::kDevice7Functions, &packed, 4);
  for (unsigned k = 0; k < 4; ++k) data[port_hob::kDevice7Enables + k] = enabled[k];
  return data;
}

std::vector<uint8_t> device7_listing_hob(std::array<uint8_t, 4> listed) {
  std::vector<uint8_t> data(16, 0);
  // The last entry sits at three strides, so the stride can be at most 5 for it to stay within the
  // 16 bytes.
  for (unsigned k = 0; k < 4; ++k) data[port_hob::kDevice7ListingStride * k] = listed[k];
  return data;
}

std::vector<uint8_t> attached_controller_hob(const std::array<AttachedController, 2>& records) {
  std::vector<uint8_t> data(port_hob::kAttachedFirstRecord + port_hob::kAttachedRecordSize * 2, 0);
  for (unsigned c = 0; c < 2; ++c) {
    const size_t at = port_hob::kAttachedFirstRecord + port_hob::kAttachedRecordSize * c;
    data[at + port_hob::kAttachedValid] = records[c].valid;
    data[at + port_hob::kAttachedKind] = records[c].kind;
    data[at + port_hob::kAttachedPortNumber] = records[c].port_number;
  }
  return data;
}

// All three variables start present and zeroed. Clearing one of the optionals makes the setters
// ignore it and install leave it out.
Setup::Setup()
    : setup(std::vector<uint8_t>(setup_var::kSetupBufferSize, 0)),
      sa_setup(std::vector<uint8_t>(setup_var::kSaSetupBufferSize, 0)),
      pch_setup(std::vector<uint8_t>(setup_var::kPchSetupBufferSize, 0)) {}

// index counts from 0, unlike the port number taken by chipset_padding.
Setup& Setup::chipset_hot_plug(unsigned index, uint8_t on) {
  set(pch_setup, setup_var::kPchHotPlug + index, on);
  return *this;
}

// port_number counts from 1 and must not be 0. Port 3 gives n = 2, so its bus count is at offset 2
// of that array and its memory size at offsets 4 and 5, low byte first: 0x0120 is stored as 0x20,
// 0x01.
Setup& Setup::chipset_padding(unsigned port_number, uint8_t buses, uint16_t memory_mb, uint8_t io_kb) {
  const unsigned n = port_number - 1;
  set(pch_setup, setup_var::kPchBusCount + n, buses);
  set(pch_setup, setup_var::kPchMemorySize + 2 * n, static_cast<uint8_t>(memory_mb));
  set(pch_setup, setup_var::kPchMemorySize + 2 * n + 1, static_cast<uint8_t>(memory_mb >> 8));
  set(pch_setup, setup_var::kPchIoSize + n, io_kb);
  return *this;
}

// Uses the same layout as chipset_padding but in the SaSetup buffer, and function counts from 0,
// so nothing is subtracted.
Setup& Setup::processor_padding(unsigned function, uint8_t buses, uint16_t memory_mb, uint8_t io_kb) {
  set(sa_setup, setup_var::kSaBusCount + function, buses);
  set(sa_setup, setup_var::kSaMemorySize + 2 * function, static_cast<uint8_t>(memory_mb));
  set(sa_setup, setup_var::kSaMemorySize + 2 * function + 1, static_cast<uint8_t>(memory_mb >> 8));
  set(sa_setup, setup_var::kSaIoSize + function, io_kb);
  return *this;
}

Setup& Setup::prefetch64(uint8_t value) {
  set(sa_setup, setup_var::kSaPrefetch64, value);
  return *this;
}
Setup& Setup::attached_overrides(uint8_t value) {
  set(setup, setup_var::kAttachedOverrides, value);
  return *this;
}
Setup& Setup::device7_overrides(uint8_t value) {
  set(setup, setup_var::kDevice7Overrides, value);
  return *this;
}
// c counts from 0 and selects one byte per controller; the value is stored unchecked.
Setup& Setup::attached_enabled(unsigned c, uint8_t value) {
  set(setup, setup_var::kAttachedEnabled + c, value);
  return *this;
}
Setup& Setup::device7_enabled(unsigned c, uint8_t value) {
  set(setup, setup_var::kDevice7Enabled + c, value);
  return *this;
}

void Setup::install(Variables& variables, bool keep_existing) const {
  constexpr uint32_t kAttributes =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  auto one = [&](const std::optional<std::vector<uint8_t>>& data, const char16_t* name, const EFI_GUID& guid) {
    if (!data || (keep_existing && variables.contains(name, guid))) return;
    variables.put(name, guid, kAttributes, *data);
  };
  one(setup, u"Setup", setup_var::kSetupGuid);
  one(sa_setup, u"SaSetup", setup_var::kSaSetupGuid);
  one(pch_setup, u"PchSetup", setup_var::kPchSetupGuid);
}

// The interfaces point straight into these vectors, so this object must outlive their use, and the
// vectors must not be resized or replaced after installation.
void Tables::install(Protocols& protocols) {
  auto one = [&](std::vector<uint8_t>& bytes, const EFI_GUID& guid) {
    // An empty vector means the protocol is not published at all.
    if (bytes.empty()) return;
    // A fresh null handle for each table puts each protocol on a handle of its own; the handle is
    // not kept.
    EFI_HANDLE handle = nullptr;
    protocols.install(&handle, guid, bytes.data());
  };
  one(processor_config, port_protocol::kProcessorPortConfigGuid);
  one(device7_config, port_protocol::kDevice7PortConfigGuid);
  one(attached_padding, port_protocol::kAttachedControllerPaddingGuid);
}

}  // namespace sim::ports
