// The trust check of a volume without a descriptor, walking a HOB list made of
// any bytes (behind a hand-off HOB that bounds it): no crash, no read outside the
// list, no endless recursion however the HOBs name the volumes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/platform.h"
#include "common/startup.h"
#include "common/uefi/hob.h"
#include "security/state.h"
#include "security/trusted_volumes.h"
#include "sim/firmware_volume.h"
#include "sim/platform.h"

namespace {

constexpr EFI_GUID kChild = {0xC0C0C0C0, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr EFI_GUID kOther = {0xD0D0D0D0, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr uint64_t kChildBase = 0xF8000000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x10000) return 0;
  sim::Platform p;
  startup::cache_firmware_tables(nullptr, p.system_table());
  security::state = {};
  sim::FirmwareVolumeOptions child;
  child.base = kChildBase;
  EFI_HANDLE child_handle = sim::FirmwareVolume::install(p, kChild, {}, child);
  sim::FirmwareVolume::install(p, kOther, {});

  // Hand-off HOB, the input, an end HOB.
  std::vector<uint8_t> list(sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 0);
  list.insert(list.end(), data, data + size);
  const size_t end = list.size();
  list.insert(list.end(), {0xFF, 0xFF, 8, 0, 0, 0, 0, 0});
  EFI_HOB_HANDOFF_INFO_TABLE phit = {};
  phit.Header = {EFI_HOB_TYPE_HANDOFF, sizeof phit, 0};
  phit.EfiEndOfHobList = reinterpret_cast<uint64_t>(list.data() + end);
  std::memcpy(list.data(), &phit, sizeof phit);
  platform::firmware.hob_list = list.data();

  security::volume_trust_check(child_handle);
  security::find_volume_by_name(kOther);
  if (p.pool.outstanding() != 0) __builtin_trap();
  return 0;
}
