/*
 * Converts a device path to text and sets or clears the address bit by the root bridge it begins
 * with; other roots keep the caller's bit.
 */
#include "hotplug/root_bridge.h"

#include "common/device_path_text.h"
#include "common/platform.h"
#include "common/ucs2.h"
#include "common/uefi/pci_hot_plug_init.h"

namespace hotplug {
namespace {

constexpr CHAR16 kRootBridge0[] = u"PciRoot(0x0)";
constexpr CHAR16 kRootBridge1[] = u"PciRoot(0x1)";
// Length without the terminator: 13 - 1 = 12 characters. It serves both names, which must stay
// equally long.
constexpr UINTN kPrefixLength = sizeof kRootBridge0 / sizeof(CHAR16) - 1;

}  // namespace

EFI_STATUS apply_root_bridge_bit(const EFI_DEVICE_PATH_PROTOCOL* path, UINT64* address) {
  CHAR16* text = device_path::to_text(path, true, true);
  if (text == nullptr) return EFI_OUT_OF_RESOURCES;
  if (ucs2::compare_n(text, kRootBridge0, kPrefixLength) == 0) {
    *address &= ~kPciAddressRootBridgeBit;
  } else if (ucs2::compare_n(text, kRootBridge1, kPrefixLength) == 0) {
    *address |= kPciAddressRootBridgeBit;
  }
  platform::free_pool(text);
  return EFI_SUCCESS;
}

}  // namespace hotplug
