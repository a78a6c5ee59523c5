#include "hotplug/root_policy.h"

#include "common/efi/byte_view.h"
#include "common/efi/protocol.h"
#include "common/hob.h"
#include "common/platform.h"
#include "common/uefi/pci.h"
#include "common/uefi/pci_hot_plug_init.h"
#include "common/uefi/port_hobs.h"
#include "common/uefi/port_protocols.h"
#include "common/uefi/setup_variables.h"
#include "hotplug/config_block.h"
#include "hotplug/config_space.h"
#include "hotplug/device7.h"
#include "hotplug/state.h"

namespace hotplug {
namespace {

// The platform tables that can override the setup values.
struct Overrides {
  const UINT8* attached;  // attached controller padding table, or null
  ConfigBlock device7;    // device-7 padding block
  bool device7_found;
};

Overrides locate_overrides() {
  Overrides o = {};
  o.attached = reinterpret_cast<const UINT8*>(efi::locate<port_protocol::AttachedControllerPadding>());
  // A missing protocol (or one without a table) has no device-7 padding block.
  if (const auto* device7 = efi::locate<port_protocol::Device7PortConfig>()) {
    o.device7_found =
        !EFI_ERROR(find_config_block(device7, kNoTableLimit, port_protocol::kDevice7PaddingBlockGuid, &o.device7));
  }
  return o;
}

// Takes bus count, alignments and sizes from an override record (all of its
// bytes lie inside the table).
void apply_override(const UINT8* bytes, Padding* values) {
  const efi::ByteView record(bytes, port_protocol::kOverrideRecordSize);
  values->io_size = 0;
  values->bus_count = record.u8_or_zero(port_protocol::kOverrideBusCount);
  values->memory_alignment = record.u8_or_zero(port_protocol::kOverrideMemoryAlignment);
  values->memory_size = record.u16_or_zero(port_protocol::kOverrideMemorySize);
  values->prefetch_size = record.u16_or_zero(port_protocol::kOverridePrefetchSize);
  values->prefetch_alignment = record.u8_or_zero(port_protocol::kOverridePrefetchAlignment);
}

// Root port number of a chipset root port (1-based), from register 0x4C.
UINT8 chipset_port_number(UINT8 device, UINT8 function) {
  const PciFunction port = {0, 0, device, function};
  return static_cast<UINT8>(config_read32(port, pci::kRootPortNumberRegister) >> 24);
}

struct Port {
  PortKind kind;
  UINT8 index;
};

// Where a setup variable keeps the values of its root ports: the offsets of the
// bus count (UINT8), memory size (UINT16, MB) and I/O size (UINT8, KB) of port
// index 0, and how many ports its fields cover.
struct SetupFields {
  UINTN bus_count;
  UINTN memory_size;
  UINTN io_size;
  UINT8 ports;
};
constexpr SetupFields kProcessorFields = {setup_var::kSaBusCount, setup_var::kSaMemorySize, setup_var::kSaIoSize,
                                          setup_var::kSaPorts};
constexpr SetupFields kChipsetFields = {setup_var::kPchBusCount, setup_var::kPchMemorySize, setup_var::kPchIoSize,
                                        setup_var::kPchPorts};

// Takes the setup values of port `index` when the variable was read and its
// fields cover the port.
void read_setup_values(const SetupVariable& variable, const SetupFields& at, UINT8 index, Padding* values) {
  if (!variable.was_read || index >= at.ports) return;
  values->bus_count = variable.fields.u8_or_zero(at.bus_count + index);
  values->memory_size = variable.fields.u16_or_zero(at.memory_size + 2u * index);
  values->io_size = variable.fields.u8_or_zero(at.io_size + index);
}

// Kind and index of the port, with the setup values filled in. A port the rules
// do not know gets kind none.
Port classify_port(UINT8 device, UINT8 function, const Overrides& o, const SetupVariable& sa, const SetupVariable& pch,
                   Padding* values) {
  switch (root_port_kind(device)) {
    case kPortKindProcessor:
      // The processor root port index is the function number alone.
      read_setup_values(sa, kProcessorFields, function, values);
      return {kPortKindProcessor, function};
    case kPortKindChipset: {
      // Port numbers outside 1..28 name no fields: such a port is not known.
      const UINT8 number = chipset_port_number(device, function);
      if (number == 0 || number > kChipsetFields.ports) return {kPortKindNone, 0};
      const UINT8 index = static_cast<UINT8>(number - 1);
      read_setup_values(pch, kChipsetFields, index, values);
      return {kPortKindChipset, index};
    }
    case kPortKindDevice7: {
      if (!o.device7_found) return {kPortKindNone, 0};
      UINT8 index = 0;
      if (EFI_ERROR(device7_port_index(0, device, function, &index))) index = 0;
      return {kPortKindDevice7, index};
    }
    default: return {kPortKindNone, 0};
  }
}

// Override record m of a table, or null when it lies outside the table.
const UINT8* override_record(const ConfigBlock& block, unsigned m) {
  const UINTN at = port_protocol::kDevice7PaddingRecords + port_protocol::kOverrideRecordSize * m;
  if (!block.fits(at, port_protocol::kOverrideRecordSize)) return nullptr;
  return block.data() + at;
}

UINT8 match_attached(UINT8 index, PortKind kind, const SetupVariable& setup) {
  UINTN size = 0;
  const UINT8* data = hob::find_guid_data(port_hob::kAttachedControllerGuid, &size);
  if (data == nullptr) return kNoMatch;
  const efi::ByteView hob(data, size);
  UINT8 remembered = 0;
  for (UINT8 c = 0; c < port_hob::kAttachedRecords; ++c) {
    const UINTN record = port_hob::kAttachedFirstRecord + port_hob::kAttachedRecordSize * c;
    UINT8 valid = 0;
    UINT8 record_kind = 0;
    UINT8 number = 0;
    // A record cut short by the HOB's end is not there.
    if (!hob.read_u8(record + port_hob::kAttachedValid, &valid) ||
        !hob.read_u8(record + port_hob::kAttachedKind, &record_kind) ||
        !hob.read_u8(record + port_hob::kAttachedPortNumber, &number))
      continue;
    if (valid != 1 || record_kind != kind) continue;
    if (setup.fields.u8_or_zero(setup_var::kAttachedEnabled + c) == 1) remembered = static_cast<UINT8>(number - 1);
    if (remembered == index) return c;
  }
  return kNoMatch;
}

UINT8 match_device7(UINT8 index, const SetupVariable& setup) {
  UINT8 remembered = 0;
  for (UINT8 c = 0; c < port_protocol::kDevice7PaddingRecordCount; ++c) {
    if (setup.fields.u8_or_zero(setup_var::kDevice7Enabled + c) == 1) remembered = c;
    if (remembered == index) return c;
  }
  return kNoMatch;
}

// The override record m for a port of `kind`, or null: device-7 ports take it
// from the device-7 padding block, chipset and processor root ports from the
// attached controller padding table, each only while its "Setup" switch is 1.
const UINT8* override_for(PortKind kind, UINT8 m, const SetupVariable& setup, const Overrides& o) {
  if (kind == kPortKindDevice7) {
    if (setup.fields.u8_or_zero(setup_var::kDevice7Overrides) != 1 || m >= port_protocol::kDevice7PaddingRecordCount)
      return nullptr;
    return override_record(o.device7, m);
  }
  if (setup.fields.u8_or_zero(setup_var::kAttachedOverrides) != 1 || m >= port_protocol::kAttachedPaddingRecordCount ||
      o.attached == nullptr)
    return nullptr;
  return o.attached + port_protocol::kAttachedPaddingRecords + port_protocol::kOverrideRecordSize * m;
}

}  // namespace

UINT8 controller_match(UINT8 index, PortKind kind, const SetupVariable& setup) {
  if (kind == kPortKindChipset || kind == kPortKindProcessor) return match_attached(index, kind, setup);
  if (kind == kPortKindDevice7) return match_device7(index, setup);
  return kNoMatch;
}

void root_port_policy(UINT64 address, Padding* values) {
  const Overrides overrides = locate_overrides();
  Scratch& scratch = state.scratch;
  const SetupVariable setup(u"Setup", setup_var::kSetupGuid, scratch.setup, sizeof scratch.setup);
  const SetupVariable sa(u"SaSetup", setup_var::kSaSetupGuid, scratch.sa_setup, sizeof scratch.sa_setup);
  const SetupVariable pch(u"PchSetup", setup_var::kPchSetupGuid, scratch.pch_setup, sizeof scratch.pch_setup);

  const Port port =
      classify_port(pci_address_device(address), pci_address_function(address), overrides, sa, pch, values);
  if (port.kind == kPortKindNone) {
    values->io_size = 0;
    return;
  }
  if (!setup.was_read) return;
  const UINT8 m = controller_match(port.index, port.kind, setup);
  if (const UINT8* record = override_for(port.kind, m, setup, overrides)) apply_override(record, values);
}

}  // namespace hotplug
