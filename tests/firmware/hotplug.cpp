// Checks of hotplug-padding-driver against the emulator's real PCI Express
// topology: the q35 MMCONFIG window is moved to 0xC0000000 (the host bridge's
// PCIEXBAR), where the driver reads configuration space; the configuration space
// of every function of the root ports' buses is printed in lspci -xxxx form for
// dxe-host; then GetRootHpcList, InitializeRootHpc and GetResourcePadding are
// asked about each root port, and the window goes back to where the firmware
// had it.
#include "common/uefi/pci_hot_plug_init.h"
#include "tests/firmware/app.h"
#include "tests/firmware/serial.h"

namespace fwtest {
namespace {

constexpr UINT16 kPciExBar = 0x60;
constexpr UINT64 kWindow = 0xC0000000;
constexpr UINT32 kWindowEnable = 1;  // 256 buses, enabled

UINT32 window_read32(UINT8 bus, UINT8 device, UINT8 function, UINT16 reg) {
  const UINT64 address = kWindow + (static_cast<UINT64>(bus) << 20) + (static_cast<UINT64>(device) << 15) +
                         (static_cast<UINT64>(function) << 12) + reg;
  return *reinterpret_cast<volatile const UINT32*>(address);
}

void dump_function(UINT8 bus, UINT8 device, UINT8 function) {
  put("pcidump ");
  put_hex(bus, 2);
  put_char(':');
  put_hex(device, 2);
  put_char('.');
  put_hex(function, 1);
  put(" configuration space");
  line_end();
  for (UINT16 line = 0; line < 4096; line += 16) {
    put("pcidump ");
    put_hex(line, line < 0x100 ? 2 : 3);
    put_char(':');
    for (UINT16 at = line; at < line + 16; at += 4) {
      const UINT32 value = window_read32(bus, device, function, at);
      for (int b = 0; b < 4; ++b) {
        put_char(' ');
        put_bytes(reinterpret_cast<const UINT8*>(&value) + b, 1);
      }
    }
    line_end();
  }
}

bool present(UINT8 bus, UINT8 device, UINT8 function) {
  return (window_read32(bus, device, function, 0) & 0xFFFF) != 0xFFFF;
}

// Bus numbers for the bridges, as a PCI bus driver would give them: this U-Boot
// leaves a switch behind a root port unreachable (the root port's subordinate bus
// below its secondary bus). 00:01.0 gets buses 2-4 (switch upstream port on 2,
// its downstream port on 3, the slot below on 4), 00:1C.0 bus 5.
void number_buses() {
  struct Bridge {
    UINT8 bus, device, primary, secondary, subordinate;
  };
  constexpr Bridge kBridges[] = {{0, 0x01, 0, 2, 4}, {0, 0x1C, 0, 5, 5}, {2, 0, 2, 3, 4}, {3, 0, 3, 4, 4}};
  for (const Bridge& b : kBridges) {
    const UINT32 old = pci_read32(b.bus, b.device, 0, 0x18);
    pci_write32(b.bus, b.device, 0, 0x18,
                (old & 0xFF000000u) | (UINT32{b.subordinate} << 16) | (UINT32{b.secondary} << 8) | b.primary);
  }
}

// Every function of bus 0 and of the buses behind its bridges (as the firmware
// numbered them).
void dump_configuration_space() {
  put("pcidump begin");
  line_end();
  UINT8 last_bus = 0;
  for (UINT8 bus = 0; bus <= last_bus; ++bus) {
    for (UINT8 device = 0; device < 32; ++device) {
      for (UINT8 function = 0; function < 8; ++function) {
        if (!present(bus, device, function)) {
          if (function == 0) break;
          continue;
        }
        dump_function(bus, device, function);
        const UINT32 header = window_read32(bus, device, function, 0x0C);
        if (((header >> 16) & 0x7F) == 1) {
          const UINT8 subordinate = static_cast<UINT8>(window_read32(bus, device, function, 0x18) >> 16);
          if (subordinate > last_bus && subordinate < 16) last_bus = subordinate;
        }
        if (function == 0 && (header & 0x00800000) == 0) break;
      }
    }
    if (bus == 255) break;
  }
  put("pcidump end");
  line_end();
}

// PciRoot(0x0)/Pci(device,function), as the driver builds its root list entries.
struct RootPortPath {
  UINT8 bytes[22];
};
RootPortPath root_port_path(UINT8 device, UINT8 function) {
  RootPortPath p = {{0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41,     0x03,   0x0A, 0x00, 0x00, 0x00,
                     0x00, 0x01, 0x01, 0x06, 0x00, function, device, 0x7F, 0xFF, 0x04, 0x00}};
  return p;
}

constinit UINTN initialize_notifications = 0;

void ask_port(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* hp, const char* name, UINT8 device, UINT8 function) {
  RootPortPath path = root_port_path(device, function);
  auto* dp = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.bytes);
  const UINT64 address = pci_address(0, 0, device, function);
  char key[64];
  auto make = [&](const char* field) {
    UINTN n = 0;
    for (const char* s = "hotplug."; *s != 0; ++s) key[n++] = *s;
    for (const char* s = name; *s != 0 && n < 40; ++s) key[n++] = *s;
    key[n++] = '.';
    for (const char* s = field; *s != 0 && n < 62; ++s) key[n++] = *s;
    key[n] = 0;
    return key;
  };

  EFI_EVENT event = nullptr;
  constexpr EFI_EVENT_NOTIFY kCount = [](EFI_EVENT, void*) { ++initialize_notifications; };
  (void)app.bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, kCount, nullptr, &event);  // NULL: no event passed
  initialize_notifications = 0;
  EFI_HPC_STATE state = 0xFFFF;
  EFI_STATUS status = hp->InitializeRootHpc(hp, dp, address, event, &state);
  answer_status(make("initialize"), status);
  answer_number(make("initialize.state"), state);
  answer_number(make("initialize.notifications"), initialize_notifications);
  check(make("initialize"),
        status == EFI_SUCCESS && state == EFI_HPC_STATE_INITIALIZED &&
            (event == nullptr || initialize_notifications == 1),
        "status, state or event");
  if (event != nullptr) (void)app.bs->CloseEvent(event);  // ours, signalled once

  void* padding = nullptr;
  state = 0xFFFF;
  auto attributes = static_cast<EFI_HPC_PADDING_ATTRIBUTES>(0x55);
  status = hp->GetResourcePadding(hp, dp, address, &state, &padding, &attributes);
  answer_status(make("padding"), status);
  answer_number(make("padding.state"), state);
  answer_number(make("padding.attributes"), attributes);
  constexpr UINTN kPaddingSize = 186;
  answer_hex(make("padding.bytes"), padding, padding == nullptr ? 0 : kPaddingSize);
  const auto* p = static_cast<const UINT8*>(padding);
  check(make("padding"),
        status == EFI_SUCCESS && state == (EFI_HPC_STATE_INITIALIZED | EFI_HPC_STATE_ENABLED) &&
            attributes == EfiPaddingPciBus && p != nullptr && p[0] == 0x8A && p[184] == 0x79,
        "status, state, attributes or descriptors");
  release(padding);  // the caller owns the buffer
}

// The switch's downstream port 03:00.0 below root port 00:01.0: its padding is the
// root port's share.
void ask_downstream_port(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* hp) {
  const UINT8 path[] = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,
                        0x01, 0x01, 0x06, 0x00, 0x00, 0x01, 0x01, 0x01, 0x06, 0x00, 0x00, 0x00,
                        0x01, 0x01, 0x06, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  if ((window_read32(3, 0, 0, 0) & 0xFFFF) == 0xFFFF) {
    check("hotplug.03_00.0.present", false, "no switch downstream port at 03:00.0");
    return;
  }
  void* padding = nullptr;
  EFI_HPC_STATE state = 0xFFFF;
  auto attributes = static_cast<EFI_HPC_PADDING_ATTRIBUTES>(0x55);
  const EFI_STATUS status =
      hp->GetResourcePadding(hp, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<UINT8*>(path)),
                             pci_address(0, 3, 0, 0), &state, &padding, &attributes);
  answer_status("hotplug.03_00.0.padding", status);
  answer_number("hotplug.03_00.0.padding.state", state);
  answer_number("hotplug.03_00.0.padding.attributes", attributes);
  answer_hex("hotplug.03_00.0.padding.bytes", padding, padding == nullptr ? 0 : 186);
  check("hotplug.03_00.0.padding", status == EFI_SUCCESS && padding != nullptr, "no padding");
  release(padding);
}

}  // namespace

void check_hotplug() {
  const UINT32 original = pci_read32(0, 0, 0, kPciExBar);
  const UINT32 original_high = pci_read32(0, 0, 0, kPciExBar + 4);
  answer_number("platform.pciexbar.firmware", original);
  pci_write32(0, 0, 0, kPciExBar, 0);
  pci_write32(0, 0, 0, kPciExBar + 4, 0);
  pci_write32(0, 0, 0, kPciExBar, static_cast<UINT32>(kWindow) | kWindowEnable);
  const UINT32 host_bridge = window_read32(0, 0, 0, 0);
  answer_number("platform.window.host_bridge", host_bridge);
  if (check("platform.window_at_0xC0000000", host_bridge == pci_read32(0, 0, 0, 0), "the window reads another ID")) {
    number_buses();
    dump_configuration_space();
    EFI_PCI_HOT_PLUG_INIT_PROTOCOL* hp = nullptr;
    if (check("hotplug.protocol",
              !EFI_ERROR(
                  app.bs->LocateProtocol(&EFI_PCI_HOT_PLUG_INIT_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&hp))),
              "not installed")) {
      UINTN count = 0xFFFF;
      EFI_HPC_LOCATION* list = nullptr;
      const EFI_STATUS status = hp->GetRootHpcList(hp, &count, &list);
      answer_status("hotplug.root_list", status);
      answer_number("hotplug.root_list.count", count);
      for (UINTN i = 0; i < count && i < 32 && list != nullptr; ++i) {
        char key[40] = "hotplug.root_list.0";
        key[18] = static_cast<char>('0' + i % 10);
        if (i >= 10) {
          key[18] = static_cast<char>('0' + i / 10);
          key[19] = static_cast<char>('0' + i % 10);
          key[20] = 0;
        }
        answer_hex(key, list[i].HpcDevicePath, path_size(list[i].HpcDevicePath));
        check("hotplug.root_list.same_paths", list[i].HpcDevicePath == list[i].HpbDevicePath, "Hpc and Hpb differ");
      }
      // The chipset port switched on in PchSetup is not listed: the LPC bridge (ICH9,
      // 8086:2918) is not a chipset kind the driver knows, so it has no location.
      check("hotplug.root_list", status == EFI_SUCCESS && count == 1, "expected the processor port alone");
      ask_port(hp, "00_01.0", 1, 0);
      ask_port(hp, "00_1C.0", 0x1C, 0);
      ask_downstream_port(hp);
    }
  }
  pci_write32(0, 0, 0, kPciExBar, 0);
  pci_write32(0, 0, 0, kPciExBar + 4, original_high);
  pci_write32(0, 0, 0, kPciExBar, original);
  check("platform.window_restored", pci_read32(0, 0, 0, kPciExBar) == original, "PCIEXBAR not restored");
}

}  // namespace fwtest
